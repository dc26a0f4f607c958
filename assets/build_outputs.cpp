#include "build_outputs.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "../host/files.h"
#include "../host/png_io.h"
#include "build_records.h"
#include "game_map.h"
#include "parallel.h"
#include "rom_image.h"

namespace neocast::assets {
namespace {

using host::Reporter;

// The files named after the target beside its ROMs, by how their names end: the map, the
// palettes, the C header, the assembler include and the depfile.
constexpr const char* kMapSuffix = ".json";
constexpr const char* kPalettesSuffix = ".pal";
constexpr const char* kHeaderSuffix = ".h";
constexpr const char* kIncludeSuffix = ".inc";
constexpr const char* kDepfileSuffix = ".d";
constexpr std::array<const char*, 5> kNamedSuffixes{kMapSuffix, kPalettesSuffix, kHeaderSuffix,
                                                    kIncludeSuffix, kDepfileSuffix};

// Whether `file` is a name the build gives a file of its output folder under some target name:
// one of the names of a build named by its stem (the name up to its first '.' or '-', which no
// target name holds), whatever its system and pairs. A CD bank's NAME_1.SPR is the first bank's
// name under the stem NAME_1.
bool isOutputName(const std::string& file) {
    const std::string stem = file.substr(0, file.find_first_of(".-"));
    if (!isIdentifier(stem)) {
        return false;
    }
    std::vector<std::string> names{cdSpriteFileName(stem, 0), fixFileName(stem, System::Cart),
                                   fixFileName(stem, System::Cd)};
    for (int chip = 1; chip <= 2 * kMaxCromPairs; ++chip) {
        names.push_back(cromFileName(stem, chip));
    }
    for (const char* suffix : kNamedSuffixes) {
        names.push_back(stem + suffix);
    }
    return std::find(names.begin(), names.end(), file) != names.end();
}

// Whether `file` is named as the build names its reject images.
bool isRejectName(const std::string& file) {
    return file.size() > kRejectSuffix.size() &&
           file.compare(file.size() - kRejectSuffix.size(), kRejectSuffix.size(), kRejectSuffix) ==
               0 &&
           isIdentifier(file.substr(0, file.size() - kRejectSuffix.size()));
}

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

// The project's input that `path` is, compared as files (by name or through a link, and a name
// that differs only in case on a file system that ignores case is the same); none when it is
// none of them.
const Input* inputAt(const std::vector<Input>& inputs, const fs::path& path) {
    const auto found = std::find_if(inputs.begin(), inputs.end(), [&](const Input& input) {
        std::error_code ec;
        return fs::equivalent(path, input.path, ec) && !ec;
    });
    return found == inputs.end() ? nullptr : &*found;
}

// Refuses the first of `finals` that is one of the project's inputs: writing it would destroy
// the project's own sources. `remedy` ends the message.
void refuseOver(const Manifest& m, const std::vector<fs::path>& finals, const std::string& remedy) {
    const std::vector<Input> inputs = projectInputs(m);
    for (const fs::path& final : finals) {
        if (const Input* input = inputAt(inputs, final)) {
            throw Refusal{q(final) + ": the build would write over " + input->what + "; " + remedy};
        }
    }
}

// `image` as ENTRY.reject.png and the record that names it, committed together: the words for
// the entry's refusal that say where it is, or why it could not be written. The record keeps
// what it held (an earlier drawing of this entry replaced), and the digest of this drawing as
// the file holds it.
std::string drawReject(const Manifest& m, const std::string& entry, const host::RgbaImage& image) {
    const fs::path path = rejectImagePath(m, entry);
    std::vector<RecordedFile> recorded = readRecord(rejectRecordPath(m));
    std::erase_if(recorded, [&](const RecordedFile& file) {
        return file.path.lexically_normal() == path.lexically_normal();
    });
    RecordedFile drawn{path, {}, true};
    host::StagedOutput staged;
    std::string error;
    if (!host::createOutputDirectory(m.target.output, error) ||
        !staged.reserve({path, rejectRecordPath(m)}, error) ||
        !host::savePng(staged.temporary(0), image, error)) {
        return "; " + q(path) + " could not be written: " + error;
    }
    if (!digestOfFile(staged.temporary(0), drawn.digest)) {
        return "; " + q(path) + " could not be written: it could not be read back";
    }
    recorded.push_back(drawn);
    if (!host::writeExistingFile(staged.temporary(1),
                                 recordText(rejectRecordPath(m), kRejectRecordHeader, recorded),
                                 error) ||
        !staged.commit(error)) {
        return "; " + q(path) + " could not be written: " + error;
    }
    return "; " + q(path) + " shows them outlined";
}

} // namespace

void drawRejects(Project& p) {
    for (const RejectImage& reject : p.rejects) {
        p.refused[reject.refusal].second.insert(reject.at,
                                                drawReject(p.manifest, reject.entry, reject.image));
    }
}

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
    out.push_back({dir / (t.name + kMapSuffix), {}, {}});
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
    out.push_back({dir / (t.name + kPalettesSuffix), pal, {}});
    out.push_back({dir / (t.name + kHeaderSuffix), {}, {}});
    out.push_back({dir / (t.name + kIncludeSuffix), {}, {}});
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
    const fs::path depfilePath = dir / (t.name + kDepfileSuffix);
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
    // The record of the output folder's files, with the digest of each, last: the commit renames
    // it first, so that once any file of the set is in, the record names it. It is the build's
    // own, not a target of the depfile.
    std::vector<RecordedFile> written(out.size());
    parallelFor(out.size(), [&](std::size_t i, bool) {
        written[i] = {out[i].final, digestOfBytes(out[i].content()), true};
    });
    written.erase(written.begin() + static_cast<std::ptrdiff_t>(lock));
    const fs::path record = outputRecordPath(m);
    out.push_back({record, recordText(record, kOutputRecordHeader, written), {}});
    return out;
}

void refuseOverwritingInputs(const Manifest& m, const std::vector<Output>& files) {
    std::vector<fs::path> finals;
    finals.reserve(files.size());
    for (const Output& o : files) {
        finals.push_back(o.final);
    }
    refuseOver(m, finals, "give [target] another \"output\" or \"name\"");
}

void refuseDrawingOverInputs(const Manifest& m) {
    std::vector<fs::path> finals{rejectRecordPath(m)};
    for (const SpriteItem& s : m.sprites) {
        finals.push_back(rejectImagePath(m, s.name));
    }
    for (const FixItem& f : m.fixes) {
        finals.push_back(rejectImagePath(m, f.name));
    }
    refuseOver(m, finals, "move the image, or give [target] another \"output\"");
}

std::vector<fs::path> staleOutputs(const Manifest& m, const std::vector<Output>& files,
                                   std::vector<std::pair<std::string, std::string>>& warnings) {
    const fs::path& dir = m.target.output;
    const std::vector<Input> inputs = projectInputs(m);
    // The names the records give that are the build's to remove: in the output folder itself,
    // named as the build names that record's files, and not written by this build nor read by it.
    std::vector<std::pair<RecordedFile, fs::path>> candidates; // with the record that names it
    for (const auto& [record, named] : {std::make_pair(outputRecordPath(m), &isOutputName),
                                        std::make_pair(rejectRecordPath(m), &isRejectName)}) {
        for (RecordedFile& file : readRecord(record)) {
            std::error_code ec;
            const fs::path parent = file.path.parent_path();
            const bool inFolder =
                fs::equivalent(parent.empty() ? fs::path(".") : parent, dir, ec) && !ec;
            const bool seen = std::any_of(candidates.begin(), candidates.end(),
                                          [&](const auto& c) { return c.first.path == file.path; });
            if (inFolder && !seen && named(host::utf8(file.path.filename())) &&
                std::none_of(
                    files.begin(), files.end(),
                    [&](const Output& o) { return o.final == dir / file.path.filename(); }) &&
                inputAt(inputs, file.path) == nullptr) {
                candidates.emplace_back(std::move(file), record);
            }
        }
    }
    std::vector<fs::path> stale;
    for (const auto& [file, record] : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(file.path, ec))) {
            continue; // gone, or a link: not a file the build wrote
        }
        Digest digest{};
        const std::string kept = q(file.path) + ": kept, though this build does not write it: ";
        if (!file.digested) {
            warnings.emplace_back(kept + q(record) +
                                      " gives no digest to tell that it is still as neocast "
                                      "wrote it",
                                  "An earlier neocast wrote the record; remove the file if it "
                                  "is not needed.");
        } else if (!digestOfFile(file.path, digest) || digest != file.digest) {
            warnings.emplace_back(kept + "it changed since neocast wrote it",
                                  "Remove it if it is not needed.");
        } else {
            stale.push_back(file.path);
        }
    }
    // The record of reject images goes once they are dealt with.
    stale.push_back(rejectRecordPath(m));
    return stale;
}

} // namespace neocast::assets
