#include "build_outputs.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "../host/files.h"
#include "game_map.h"
#include "parallel.h"
#include "rom_image.h"

namespace neocast::assets {
namespace {

using host::Reporter;

// A path as the directory neocast runs in reaches it, for the depfile.
std::string fromHere(const fs::path& path) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    return host::utf8(ec ? path : absolute.lexically_proximate(here));
}

// A file the build reads from the project, with the entry that names it (none for the manifest
// itself): the depfile's prerequisites, and what no output may write over.
struct Input {
    fs::path path;
    std::string what;     // "the image of sprite \"hero\""
    const Origin* origin; // nullptr for the manifest
};

std::vector<Input> projectInputs(const Manifest& m) {
    std::vector<Input> inputs{{m.path, "the manifest", nullptr}};
    if (!m.target.palettesImage.empty()) {
        inputs.push_back(
            {m.target.palettesImage, "the palettes image of [target]", &m.targetOrigin});
    }
    for (const SpriteItem& s : m.sprites) {
        inputs.push_back({s.image, "the image of " + s.origin.what, &s.origin});
        for (const fs::path& alternate : s.alternates) {
            inputs.push_back({alternate, "an alternate of " + s.origin.what, &s.origin});
        }
    }
    for (const FixItem& f : m.fixes) {
        inputs.push_back({f.image, "the image of " + f.origin.what, &f.origin});
    }
    return inputs;
}

// A path for the depfile (`word`, as fromHere gives it), refused at `origin` when Make cannot be
// given it.
void refuseUnnamedByMake(const std::string& word, const Origin* origin, const fs::path& depfile) {
    const std::string why = whyMakeCannotName(word);
    if (why.empty()) {
        return;
    }
    const std::string text = Reporter::quoted(word) + " " + why + ": Make cannot read it in " +
                             q(depfile) + ", which names every input and output; rename it";
    if (origin != nullptr) {
        refuse(*origin, text);
    }
    throw Refusal{text};
}

} // namespace

std::vector<Output> outputs(const Project& p, Layout& layout) {
    const Manifest& m = p.manifest;
    const Target& t = m.target;
    const fs::path dir = t.output;
    std::vector<Output> out;
    std::vector<RomFile> sprites = spriteRoms(t, layout.spriteTiles);
    RomFile fix = fixRom(t, layout.fixTiles);
    for (const RomFile& f : sprites) {
        layout.map.spriteFiles.push_back(
            {f.name, f.firstTile, f.tiles, static_cast<std::uint64_t>(f.bytes.size())});
    }
    layout.map.fixFile = {fix.name, fix.firstTile, fix.tiles, fix.bytes.size()};
    // The commit renames the set from its end (host/files.h): the map first, renamed last, so
    // that a program or `make` that sees the new map sees the whole set; the lock just after it,
    // renamed once all else is in, so that it is never new beside the earlier ROMs.
    out.push_back({dir / (t.name + ".json"), {}, {}});
    out.push_back({lockPath(m), {}, {}});
    for (RomFile& f : sprites) {
        out.push_back({dir / f.name, {}, std::move(f.bytes)});
    }
    out.push_back({dir / fix.name, {}, std::move(fix.bytes)});
    std::string pal;
    for (const PaletteWords& words : layout.map.palettes) {
        for (const std::uint16_t w : words) {
            pal += static_cast<char>(w >> 8);
            pal += static_cast<char>(w & 0xFF);
        }
    }
    out.push_back({dir / (t.name + ".pal"), pal, {}});
    out.push_back({dir / (t.name + ".h"), {}, {}});
    out.push_back({dir / (t.name + ".inc"), {}, {}});
    // The texts of the map and the lock are independent of each other: one core each.
    const std::size_t json = 0;
    const std::size_t lock = 1;
    const std::size_t header = out.size() - 2;
    parallelFor(4, [&](std::size_t i, bool) {
        switch (i) {
            case 0:
                out[json].text = jsonMap(layout.map);
                break;
            case 1:
                out[header].text = cHeader(layout.map);
                break;
            case 2:
                out[header + 1].text = asmInclude(layout.map);
                break;
            default:
                out[lock].text =
                    lockText(layout.sprites.stored, layout.fixes.stored, layout.paletteLock);
                break;
        }
    });
    const fs::path depfilePath = dir / (t.name + ".d");
    std::vector<std::string> prerequisites;
    for (const Input& input : projectInputs(m)) {
        std::string word = fromHere(input.path);
        refuseUnnamedByMake(word, input.origin, depfilePath);
        if (std::find(prerequisites.begin(), prerequisites.end(), word) == prerequisites.end()) {
            prerequisites.push_back(std::move(word));
        }
    }
    std::vector<std::string> targets;
    targets.reserve(out.size() + 1);
    for (const Output& o : out) {
        targets.push_back(fromHere(o.final));
    }
    targets.push_back(fromHere(depfilePath));
    for (const std::string& word : targets) {
        // The lock is named after the manifest, the rest are in [target]'s "output".
        refuseUnnamedByMake(word, word == fromHere(lockPath(m)) ? nullptr : &m.targetOrigin,
                            depfilePath);
    }
    out.push_back({depfilePath, depfile(targets, prerequisites), {}});
    return out;
}

void refuseOverwritingInputs(const Project& p, const std::vector<Output>& files) {
    const std::vector<Input> inputs = projectInputs(p.manifest);
    for (const Output& o : files) {
        for (const Input& input : inputs) {
            std::error_code ec;
            if (fs::equivalent(o.final, input.path, ec) && !ec) {
                throw Refusal{q(o.final) + ": the build would write over " + input.what +
                              "; give [target] another \"output\" or \"name\""};
            }
        }
    }
}

std::vector<fs::path> staleOutputs(const Manifest& m, const std::vector<Output>& files) {
    const Target& t = m.target;
    std::vector<std::string> names;
    if (t.system == System::Cd) {
        for (std::uint64_t bank = 1; bank < kCdSpriteTiles / kCdBankTiles; ++bank) {
            names.push_back(cdSpriteFileName(t.name, bank));
        }
    } else {
        for (int chip = 2 * t.cromPairs + 1; chip <= 128; ++chip) {
            names.push_back(cromFileName(t.name, chip));
        }
    }
    std::vector<fs::path> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) {
        paths.push_back(t.output / name);
    }
    // The reject images of refused builds, known from their record alone, and the record.
    for (fs::path& reject : recordedRejects(m)) {
        paths.push_back(std::move(reject));
    }
    paths.push_back(rejectRecordPath(m));
    std::vector<fs::path> stale;
    for (const fs::path& path : paths) {
        const bool written = std::any_of(files.begin(), files.end(),
                                         [&](const Output& o) { return o.final == path; });
        if (!written) {
            stale.push_back(path);
        }
    }
    return stale;
}

} // namespace neocast::assets
