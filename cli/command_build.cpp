// `neocast build`: a whole game's graphics from its manifest (assets/build.h).
#include <memory>
#include <string>
#include <system_error>

// After a standard header, which says whether the C library is glibc.
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

#include "../assets/build.h"
#include "../host/files.h"
#include "../host/report.h"
#include "command.h"
#include "help.h"

namespace neocast::cli {

namespace {

using namespace host;

// The asset build's threads allocate many small blocks at once. Heaps grown in steps of 64 MiB
// of address space (pages are still only taken when touched) spare them most of the calls that
// change the address map, each of which stalls every thread's page faults. Not under a limit on
// address space, where those steps would use it up.
void growHeapsInLargeSteps() {
#if defined(__GLIBC__)
    constexpr int kStep = 64 << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) {
        static_cast<void>(mallopt(M_TOP_PAD, kStep));
    }
#endif
}

// The manifest `neocast build NAME` reads: NAME, or NAME/neocast.toml when NAME is a folder.
fs::path manifestToBuild(const std::string& name) {
    fs::path path = pathFromUtf8(name);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        path /= "neocast.toml";
    }
    return path;
}

class BuildCommand : public Command {
public:
    explicit BuildCommand(CLI::App& app);
    int run() override;

private:
    std::string manifest_ = "neocast.toml";
    assets::BuildOptions options_;
};

BuildCommand::BuildCommand(CLI::App& app)
    : Command(app.add_subcommand(
          "build",
          "Builds a whole game's graphics from a manifest: the C ROMs and S ROM of a cart, or "
          "the CD's .SPR and .FIX files, with the palettes, a map (JSON, C header, 68000 "
          "include), a Make depfile and the lock that keeps tile numbers stable. See neocast(1) "
          "for the manifest's keys.")) {
    CLI::App* command = options();
    command->add_option("manifest", manifest_,
                        "The manifest, or a folder holding neocast.toml (default "
                        "neocast.toml)");
    command->add_flag("--verify", options_.verify,
                      "Read the ROMs back with the hardware's layout and compare every "
                      "frame with the art before replacing the outputs");
    command->add_flag("--relock", options_.relock,
                      "Number every tile anew instead of keeping the lock's numbers");
    command->add_flag("-q,--quiet", options_.quiet, "No progress bar and no summary");
    command->footer(buildFooter());
}

int BuildCommand::run() {
    growHeapsInLargeSteps();
    Reporter reporter(options_.quiet);
    const fs::path manifestPath = manifestToBuild(manifest_);
    std::error_code ec;
    if (fs::symlink_status(manifestPath, ec).type() == fs::file_type::not_found) {
        reporter.error(Reporter::quoted(utf8(manifestPath)) + ": there is no manifest",
                       "Run \"neocast init IMAGES...\" to write a starter neocast.toml in "
                       "the current folder.");
        return kExitFailed;
    }
    return exitStatus(assets::build(manifestPath, options_, reporter));
}

} // namespace

std::unique_ptr<Command> addBuildCommand(CLI::App& app) {
    return std::make_unique<BuildCommand>(app);
}

} // namespace neocast::cli
