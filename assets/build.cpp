// neocast build's pipeline: the project read (build_project), its palettes given
// (build_palettes; a refused entry's reject image drawn by build_outputs), its tiles numbered and
// the map drawn (build_numbering), its outputs made (build_outputs), staged, read back
// (build_verify), committed as one set and summarised.
#include "build.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../host/files.h"
#include "../host/usage.h"
#include "build_numbering.h"
#include "build_outputs.h"
#include "build_palettes.h"
#include "build_project.h"
#include "build_verify.h"
#include "parallel.h"
#include "rom_image.h"

namespace neocast::assets {
namespace {

using host::Outcome;
using host::Reporter;

// What the build made; with `tilesVerified`, what --verify read back.
void summarise(const Project& p, const Layout& layout, double seconds,
               std::optional<std::size_t> tilesVerified) {
    const Target& t = p.manifest.target;
    const std::uint64_t spriteRoom =
        freeNumbers(NumberRules{spriteCapacity(t), t.firstSpriteTile, t.reservedSpriteTiles, {}});
    const std::size_t fixUsed = layout.fixTiles.size();
    std::printf("built %s (%s) in %.2f s\n", q(t.output / t.name).c_str(),
                t.system == System::Cart ? "cart" : "cd", seconds);
    std::printf("  sprite tiles: %zu stored for %zu drawn (dedup saved %zu); %llu free of %llu\n",
                layout.sprites.storedTiles, layout.sprites.requestedTiles,
                layout.sprites.requestedTiles - layout.sprites.storedTiles,
                static_cast<unsigned long long>(spriteRoom - layout.sprites.storedTiles),
                static_cast<unsigned long long>(spriteCapacity(t)));
    std::printf(
        "  fix tiles: %zu stored for %zu drawn; %llu free of %llu\n", fixUsed,
        layout.fixes.requestedTiles + layout.fixedFix.size(),
        static_cast<unsigned long long>(fixCapacity(t) - t.reservedFixTiles.size() - fixUsed),
        static_cast<unsigned long long>(fixCapacity(t)));
    std::printf("  palettes: %zu, numbered from %d\n", layout.map.palettes.size(), t.firstPalette);
    // Each entry whose pixels the colour reduction changed, in the manifest's order.
    std::vector<std::pair<const Origin*, const Reduction*>> reduced;
    for (const FixArt& art : p.fixes) {
        reduced.emplace_back(&art.item->origin, &art.source.reduced);
    }
    for (const SpriteArt& art : p.sprites) {
        reduced.emplace_back(&art.item->origin, &art.source.reduced);
    }
    std::stable_sort(reduced.begin(), reduced.end(),
                     [](const auto& a, const auto& b) { return a.first->line < b.first->line; });
    for (const auto& [origin, r] : reduced) {
        if (r->changedTiles == 0) {
            continue;
        }
        std::printf(
            "  reduced %s: %zu of %s changed; colour difference (CIEDE2000) %.1f on "
            "average over their pixels, %.1f at worst\n",
            origin->what.c_str(), r->changedTiles, host::counted(r->tiles, "tile").c_str(),
            r->difference / static_cast<double>(r->pixels), r->worst);
    }
    if (tilesVerified) {
        std::size_t frames = 0;
        for (const SpriteArt& art : p.sprites) {
            frames += static_cast<std::size_t>(art.frames);
        }
        std::printf("  verified: %s of %s and %s\n", host::counted(*tilesVerified, "tile").c_str(),
                    host::counted(frames, "frame").c_str(),
                    host::counted(p.fixes.size(), "fix image").c_str());
    }
    static_cast<void>(std::fflush(stdout));
}

} // namespace

Outcome build(const fs::path& manifestPath, const BuildOptions& options, Reporter& reporter) {
    const auto start = std::chrono::steady_clock::now();
    // What the build is doing, for a failure to allocate, and whether the finals are as they
    // were (until the commit).
    const char* step = "reading the project";
    bool untouched = true;
    try {
        // The lock is read while the images are decoded: a large image keeps one core busy.
        // Where no thread can be started for it, it is read when it is needed.
        std::future<Lock> lockRead = std::async(std::launch::async | std::launch::deferred, [&] {
            return readLock(lockPath(manifestPath), options.relock);
        });
        Project project = readProject(manifestPath, reporter, options.quiet);
        const Lock lock = lockRead.get();
        refuseDrawingOverInputs(project.manifest);
        step = "giving palettes and numbering the tiles";
        GivenPalettes palettes = assignPalettes(project, lock);
        drawRejects(project);
        stopIfRefused(project);
        Layout layout = place(project, lock, std::move(palettes));
        for (const std::string& note : layout.notes) {
            reporter.warning(note);
        }
        step = "making the outputs";
        const std::vector<Output> files = outputs(project, layout);
        refuseOverwritingInputs(project.manifest, files);

        std::string error;
        if (!host::createOutputDirectory(project.manifest.target.output, error)) {
            reporter.error(error);
            return Outcome::Failed;
        }
        std::vector<fs::path> finals;
        finals.reserve(files.size());
        for (const Output& o : files) {
            finals.push_back(o.final);
        }
        std::vector<std::pair<std::string, std::string>> kept;
        const std::vector<fs::path> stale = staleOutputs(project.manifest, files, kept);
        for (const auto& [text, hint] : kept) {
            reporter.warning(text, hint);
        }
        host::StagedOutput staged;
        if (!staged.reserve(finals, stale, error)) {
            reporter.error(error);
            return Outcome::Failed;
        }
        // Each file on a core of its own; the first failure in the outputs' order is reported.
        step = "writing the outputs";
        std::vector<std::string> writeErrors(files.size());
        parallelFor(files.size(), [&](std::size_t i, bool) {
            static_cast<void>(
                host::writeExistingFile(staged.temporary(i), files[i].content(), writeErrors[i]));
        });
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!writeErrors[i].empty()) {
                reporter.error(q(files[i].final) + ": cannot write it: " + writeErrors[i]);
                return Outcome::Failed;
            }
        }
        std::size_t tilesRead = 0;
        step = "verifying the outputs";
        if (options.verify && !verify(project, layout, files, staged, tilesRead, error)) {
            reporter.error("verify: " + error, "nothing was replaced");
            return Outcome::Failed;
        }

        step = "replacing the outputs";
        untouched = false;
        if (!staged.commit(error)) {
            reporter.error(error);
            return Outcome::Failed;
        }
        if (!options.quiet) {
            summarise(
                project, layout,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                options.verify ? std::optional<std::size_t>(tilesRead) : std::nullopt);
        }
        return Outcome::Done;
    } catch (const Refusal& r) {
        reporter.clearBar();
        reporter.error(r.text);
        return Outcome::Failed;
    } catch (const Refusals& all) {
        reporter.clearBar();
        for (const std::string& text : all.texts) {
            reporter.error(text);
        }
        reporter.error(std::to_string(all.texts.size()) + " of " +
                       host::counted(all.entries, "entry", "entries") + " refused");
        return Outcome::Failed;
    } catch (const std::bad_alloc&) {
        // Everything the build held is released by now, and what it staged is removed.
        reporter.clearBar();
        reporter.error(q(manifestPath) + ": out of memory while " + step +
                           (untouched ? "; nothing was written" : ""),
                       "The build holds every image and its tiles in memory: raise the limit "
                       "(ulimit -v) or build smaller images.");
        return Outcome::Failed;
    }
}

} // namespace neocast::assets
