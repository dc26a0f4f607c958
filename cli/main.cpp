// neocast: the command line. Parses the arguments (CLI11), picks the command and hands it on:
// sprite and fix to host/convert.h, the preview of tile files to host/preview.h, that of a map
// to assets/map_preview.h, build and init to assets/.
#include <CLI/CLI.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "../assets/build.h"
#include "../assets/init.h"
#include "../assets/map_preview.h"
#include "../host/convert.h"
#include "../host/files.h"
#include "../host/plugin_choice.h"
#include "../host/png_io.h"
#include "../host/preview.h"
#include "../host/report.h"
#include "../host/usage.h"
#include "help.h"

namespace {

using namespace neocast::host;
using namespace neocast::cli;

constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct ConvertArguments {
    std::vector<std::string> inputs;
    std::string output;
    std::string plugin;
    bool pad = false;
    bool verify = false;
    bool quiet = false;
};

CLI::App* addConvertCommand(CLI::App& app, Kind kind, ConvertArguments& a) {
    const FormatFacts& f = facts(kind);
    const std::string what = kind == Kind::Sprite
                                 ? "Writes each PNG as a .spr file of 16x16 sprite tiles and a "
                                   ".pal file of its 16 colours, through planecast."
                                 : "Writes each PNG as a .fix file of 8x8 fix-layer tiles, "
                                   "through glyphcast.";
    CLI::App* command = app.add_subcommand(f.command, what);
    command->add_option("inputs", a.inputs, "PNG files to convert")->required();
    command->add_option("-o,--output", a.output,
                        std::string("The .") + f.extension +
                            " file to write (one input), or the directory to write into; by "
                            "default each output goes beside its input");
    command->add_option("--plugin", a.plugin, std::string("The ") + f.plugin + " library to drive");
    command->add_flag("--pad", a.pad,
                      "Pad a size that is not whole tiles with index 0 up to whole tiles, "
                      "instead of dropping the rest with a warning");
    command->add_flag("--verify", a.verify,
                      "Read what was written back and compare it with the input before "
                      "replacing the outputs");
    command->add_flag("-q,--quiet", a.quiet, "No progress bar");
    command->footer(colourFooter());
    return command;
}

Outcome runConvert(Kind kind, const ConvertArguments& a, const char* argv0) {
    Reporter reporter(a.quiet);
    Plan plan;
    std::string error;
    if (planJobs(kind, a.inputs, a.output, plan, error) != Outcome::Done) {
        reporter.error(error, Reporter::usageHint(facts(kind).command));
        return Outcome::Usage;
    }
    if (!createOutputDirectory(plan.directory, error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    fs::path pluginPath = defaultPluginPath(kind, argv0);
    if (!a.plugin.empty() && !findPlugin(kind, a.plugin, argv0, pluginPath, error)) {
        reporter.error(error);
        return Outcome::Failed;
    }
    std::unique_ptr<Plugin> plugin = openPlugin(kind, pluginPath, error);
    if (!plugin) {
        reporter.error(error);
        return Outcome::Failed;
    }
    ConvertOptions options;
    options.pad = a.pad;
    options.verify = a.verify;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        reporter.beginFile(i, plan.jobs.size(), utf8(plan.jobs[i].input.filename()));
        if (convert(*plugin, kind, plan.jobs[i], options, reporter) != Outcome::Done) {
            ++failed;
        }
    }
    reporter.clearBar();
    if (failed > 0 && plan.jobs.size() > 1) {
        reporter.error(std::to_string(failed) + " of " + std::to_string(plan.jobs.size()) +
                       " conversions failed");
    }
    return failed > 0 ? Outcome::Failed : Outcome::Done;
}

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

int exitStatus(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return kExitConverted;
        case Outcome::Failed:
            return kExitFailed;
        case Outcome::Usage:
            break;
    }
    return kExitUsage;
}

// "FIRST-LAST" with two whole numbers, FIRST not past LAST.
bool parseRange(const std::string& text, std::uint64_t& first, std::uint64_t& last) {
    const std::size_t dash = text.find('-');
    auto number = [](const std::string& digits, std::uint64_t& out) {
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        out = std::stoull(digits);
        return true;
    };
    return dash != std::string::npos && number(text.substr(0, dash), first) &&
           number(text.substr(dash + 1), last) && first <= last;
}

// A usage error in the tool's form, with the pointer to the help of the command concerned;
// `path` is "neocast" or "neocast COMMAND".
int usageError(const std::string& path, const std::string& text) {
    Reporter reporter(true);
    const std::size_t space = path.find(' ');
    reporter.error(text,
                   Reporter::usageHint(space == std::string::npos ? "" : path.substr(space + 1)));
    return kExitUsage;
}

std::string quotedName(const std::string& name) {
    return Reporter::quoted(name);
}

// The words CLI11 is given: argv, but for a "--" that follows the values of a list option
// (init's --fix), which CLI11 takes as the end of that list alone; a second one after it ends the
// options, as "--" does after any other word.
std::vector<const char*> wordsToParse(int argc, char** argv,
                                      const std::vector<std::string>& lists) {
    std::vector<const char*> words(argv, argv + argc);
    const auto mark = std::find_if(words.begin() + std::min(argc, 2), words.end(),
                                   [](const char* w) { return std::strcmp(w, "--") == 0; });
    if (mark == words.end()) {
        return words;
    }
    // The word that opens the values standing just before the mark: an option, or the command.
    auto opening = mark - 1;
    while (opening > words.begin() + 1 && (*opening)[0] != '-') {
        --opening;
    }
    const std::string name(*opening);
    const bool hasValues = opening + 1 != mark || name.find('=') != std::string::npos;
    if (name[0] == '-' && hasValues &&
        std::find(lists.begin(), lists.end(), name.substr(0, name.find('='))) != lists.end()) {
        words.insert(mark, "--");
    }
    return words;
}

constexpr const char* kNoCommand = "the commands are sprite, fix, preview, build and init";

std::vector<std::string> optionNames(const CLI::App* command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command->get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

// The first word of `command` that parsing left over, if any, and whether it is an option: a
// word that starts with '-', unless it comes after the "--" that ends the options (which CLI11
// keeps among the words left over, before those after it that nothing took). `afterMark`: every
// word is past it.
struct LeftOver {
    std::string word;
    bool option = false;
};
std::optional<LeftOver> firstLeftOver(const CLI::App& command, bool afterMark) {
    bool options = !afterMark;
    for (const std::string& word : command.remaining()) {
        if (options && word == "--") {
            options = false;
            continue;
        }
        return LeftOver{word, options && word.size() > 1 && word[0] == '-'};
    }
    return std::nullopt;
}

// A word left over after parsing: an unknown option (with the nearest known one) or an argument
// that no command takes.
int leftOverError(const CLI::App* command, const std::string& path, const LeftOver& rest) {
    const std::string& word = rest.word;
    if (rest.option) {
        const std::string name = word.substr(0, word.find('='));
        const std::string nearest = nearestName(name, optionNames(command));
        return usageError(
            path,
            "unknown option " + quotedName(name) +
                (nearest.empty() ? std::string() : " (did you mean " + quotedName(nearest) + "?)"));
    }
    return usageError(path, "unexpected argument " + quotedName(word) + ": " + path + " takes " +
                                takesText(command->get_name()));
}

// CLI11's own errors, in the tool's words.
int parseError(const CLI::App* command, const std::string& path, const CLI::ParseError& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        if (command == nullptr) {
            return usageError(path, std::string("no command given; ") + kNoCommand);
        }
        return usageError(path, command->get_name() == "preview"
                                    ? "no file to preview: give a tile file (.spr, .fix, a C ROM "
                                      "chip, .s1, .SPR or .FIX) or a built game's map (.json)"
                                    : "no PNG files given");
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && command != nullptr) {
        // CLI11 starts the text with the option's name.
        const std::string name = what.substr(0, what.find(':'));
        for (const CLI::Option* option : command->get_options()) {
            if (option->check_name(name)) {
                const std::string shown = option->get_name(false, true);
                return usageError(
                    path, quotedName(shown.substr(0, shown.find(','))) +
                              (option->get_type_size() == 0 ? " is a switch and takes no value"
                                                            : " needs a value"));
            }
        }
    }
    return usageError(path, "the arguments cannot be read (" + what + ")");
}

int run(int argc, char** argv) {
    CLI::App app{
        "neocast turns indexed PNG pixel art into NEOGEO graphics files, driving the "
        "planecast (.spr + .pal) and glyphcast (.fix) plug-ins as the editor does, "
        "and decodes such files back into PNGs.",
        "neocast"};
    app.formatter(helpFormatter());
    app.set_version_flag("--version", "neocast " NEOCAST_VERSION);
    app.require_subcommand(1, 1);
    app.footer(footer());

    ConvertArguments sprite;
    ConvertArguments fix;
    CLI::App* spriteCommand = addConvertCommand(app, Kind::Sprite, sprite);
    CLI::App* fixCommand = addConvertCommand(app, Kind::Fix, fix);

    PreviewRequest request;
    std::string size;
    std::string tiles;
    bool quiet = false;
    CLI::App* previewCommand = app.add_subcommand(
        "preview",
        "Decodes a tile file back into an indexed PNG: a .spr or .fix file as the image it was "
        "made from (with --size), or any tile file as a sheet of its tiles, including a cart's C "
        "ROM chips and S ROM and a CD's .SPR and .FIX files; or draws a sprite's frames or a fix "
        "image from a built game's map (NAME.json) as the hardware shows them, in RGBA.");
    previewCommand
        ->add_option("file", request.input,
                     "The .spr or .fix file, a C ROM chip (NAME-c1.c1; every chip of the set "
                     "beside it is read, tiles numbered across the pairs), an S ROM (.s1), a "
                     "CD .SPR or .FIX file, or the map (NAME.json) that neocast build wrote")
        ->required();
    previewCommand->add_option("--palette", request.palette,
                               "The .pal file of the colours; by default the .pal beside a "
                               ".spr file, or else a grey ramp");
    CLI::Option* paletteNumberOption = previewCommand->add_option(
        "--palette-number", request.paletteNumber,
        "Palette N of a .pal written by neocast build (which holds "
        "palettes from first_palette, read from the NAME.json beside it, "
        "else 1)");
    previewCommand->add_option("--size", size,
                               "WxH, the size of the image a .spr or .fix file was made from; "
                               "without it the file is drawn as a sheet of tiles");
    CLI::Option* columnsOption =
        previewCommand->add_option("--columns", request.columns,
                                   "Tiles a row of a sheet (default 16): tile n at column n mod "
                                   "N, row n div N");
    previewCommand->add_option("--tiles", tiles,
                               "FIRST-LAST, the tile numbers a sheet shows (default all), FIRST "
                               "at the top left");
    previewCommand->add_flag("--grid", request.grid,
                             "Outline a sheet's tiles and number them (off by default, so "
                             "that the sheet's pixels are the tiles' own)");
    std::string colours = "documented";
    previewCommand->add_option(
        "--colours", colours,
        "How colour words become RGB: documented (the default), each channel's five bits "
        "widened to eight, the dark bit not drawn; or hardware, as the video output's resistor "
        "network makes them, the dark bit included");
    std::string frame;
    previewCommand->add_option("--sprite", request.sprite,
                               "With a map (NAME.json): draw this sprite as the hardware shows "
                               "it, in RGBA (index 0 transparent), from the map's tile files and "
                               "NAME.pal");
    previewCommand->add_option("--frame", frame,
                               "N or all (the default): the sprite's frame N, or every frame "
                               "left to right in one row");
    previewCommand->add_option("--fix", request.fix,
                               "With a map (NAME.json): draw this fix image, as --sprite does");
    previewCommand->add_option(
        "-o,--output", request.output,
        "The PNG to write, or - for standard output; by default NAME.preview.png "
        "beside the file (from a map: NAME-SPRITE-FRAME.preview.png or "
        "NAME-FIX.preview.png)");
    previewCommand->add_flag("-q,--quiet", quiet, "Accepted for symmetry; preview shows no bar");
    previewCommand->footer(previewFooter());
    std::string manifest = "neocast.toml";
    neocast::assets::BuildOptions buildOptions;
    CLI::App* buildCommand = app.add_subcommand(
        "build",
        "Builds a whole game's graphics from a manifest: the C ROMs and S ROM of a cart, or the "
        "CD's .SPR and .FIX files, with the palettes, a map (JSON, C header, 68000 include), a "
        "Make depfile and the lock that keeps tile numbers stable. See neocast(1) for the "
        "manifest's keys.");
    buildCommand->add_option("manifest", manifest,
                             "The manifest, or a folder holding neocast.toml (default "
                             "neocast.toml)");
    buildCommand->add_flag("--verify", buildOptions.verify,
                           "Read the ROMs back with the hardware's layout and compare every "
                           "frame with the art before replacing the outputs");
    buildCommand->add_flag("--relock", buildOptions.relock,
                           "Number every tile anew instead of keeping the lock's numbers");
    buildCommand->add_flag("-q,--quiet", buildOptions.quiet, "No progress bar and no summary");
    buildCommand->footer(buildFooter());
    std::vector<std::string> initSprites;
    std::vector<std::string> initFixes;
    std::string initSystem = "cart";
    CLI::App* initCommand = app.add_subcommand(
        "init",
        "Writes a starter neocast.toml in the current folder: one sprite entry per image (the "
        "whole image, cut to whole tiles, as one frame) and a fix entry per --fix image, for a "
        "cart unless --system cd. An image the build would refuse is written commented out, with "
        "the reason. An existing manifest is never written over.");
    initCommand->add_option("images", initSprites, "PNG files, one sprite entry each");
    initCommand->add_option("--fix", initFixes, "PNG files, one fix entry each");
    initCommand->add_option("--system", initSystem, "cart (the default) or cd");
    initCommand->footer(initFooter());
    const std::vector<CLI::App*> allCommands{spriteCommand, fixCommand, previewCommand,
                                             buildCommand, initCommand};
    // Words left over are told in the tool's words below, those after a command's "--" that it
    // does not take too, which CLI11 hands back to neocast itself.
    app.allow_extras();
    for (CLI::App* command : allCommands) {
        command->allow_extras();
    }

    // A first word that is not an option must name a command.
    std::vector<std::string> commands;
    for (const CLI::App* command : app.get_subcommands({})) {
        commands.push_back(command->get_name());
    }
    if (argc > 1 && argv[1][0] == '-' && std::strcmp(argv[1], "-h") != 0 &&
        std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "--version") != 0) {
        const std::string name = std::string(argv[1]).substr(0, std::string(argv[1]).find('='));
        const std::string nearest = nearestName(name, {"--help", "--version"});
        return usageError("neocast",
                          "unknown option " + quotedName(name) +
                              (nearest.empty() ? "; give a command first"
                                               : " (did you mean " + quotedName(nearest) + "?)"));
    }
    if (argc > 1 && argv[1][0] != '-' &&
        std::find(commands.begin(), commands.end(), argv[1]) == commands.end()) {
        const std::string nearest = nearestName(argv[1], commands);
        return usageError("neocast",
                          "unknown command " + quotedName(argv[1]) +
                              (nearest.empty() ? std::string("; ") + kNoCommand
                                               : " (did you mean " + quotedName(nearest) + "?)"));
    }

    try {
        const std::vector<const char*> words = wordsToParse(argc, argv, {"--fix"});
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const CLI::App* command = nullptr;
        for (const CLI::App* sub : allCommands) {
            command = sub->parsed() ? sub : command;
        }
        if (command == nullptr && argc > 1) {
            for (const CLI::App* sub : allCommands) {
                command = sub->get_name() == argv[1] ? sub : command;
            }
        }
        return parseError(command,
                          command != nullptr ? "neocast " + command->get_name() : "neocast", e);
    }
    for (const CLI::App* command : allCommands) {
        if (!command->parsed()) {
            continue;
        }
        const std::string path = "neocast " + command->get_name();
        if (const std::optional<LeftOver> rest = firstLeftOver(*command, false)) {
            return leftOverError(command, path, *rest);
        }
        // A command hands neocast the words after its "--" once its own arguments are full.
        if (const std::optional<LeftOver> rest = firstLeftOver(app, true)) {
            return leftOverError(command, path, *rest);
        }
    }

    if (spriteCommand->parsed()) {
        return exitStatus(runConvert(Kind::Sprite, sprite, argc > 0 ? argv[0] : nullptr));
    }
    if (fixCommand->parsed()) {
        return exitStatus(runConvert(Kind::Fix, fix, argc > 0 ? argv[0] : nullptr));
    }
    if (initCommand->parsed()) {
        if (initSystem != "cart" && initSystem != "cd") {
            return usageError("neocast init", "--system " + quotedName(initSystem) +
                                                  " is neither \"cart\" nor \"cd\"");
        }
        if (initSprites.empty() && initFixes.empty()) {
            return usageError("neocast init",
                              "no images given: name the sprite PNGs, and fix ones after --fix");
        }
        neocast::assets::InitRequest starter;
        for (const std::string& image : initSprites) {
            starter.sprites.push_back(pathFromUtf8(image));
        }
        for (const std::string& image : initFixes) {
            starter.fixes.push_back(pathFromUtf8(image));
        }
        starter.system =
            initSystem == "cd" ? neocast::assets::System::Cd : neocast::assets::System::Cart;
        Reporter reporter(true);
        return exitStatus(neocast::assets::init(starter, reporter));
    }
    if (buildCommand->parsed()) {
        growHeapsInLargeSteps();
        Reporter reporter(buildOptions.quiet);
        const fs::path manifestPath = manifestToBuild(manifest);
        std::error_code ec;
        if (fs::symlink_status(manifestPath, ec).type() == fs::file_type::not_found) {
            reporter.error(quotedName(utf8(manifestPath)) + ": there is no manifest",
                           "Run \"neocast init IMAGES...\" to write a starter neocast.toml in "
                           "the current folder.");
            return kExitFailed;
        }
        return exitStatus(neocast::assets::build(manifestPath, buildOptions, reporter));
    }
    if (!size.empty() && !readPixelSize(size, "xX", 7, request.width, request.height)) {
        return usageError("neocast preview", "--size \"" + size +
                                                 "\" is not WxH with two positive whole numbers, "
                                                 "such as --size 128x32");
    }
    if (!frame.empty()) {
        request.frameGiven = true;
        if (frame != "all") {
            request.allFrames = false;
            if (frame.size() > 6 || frame.find_first_not_of("0123456789") != std::string::npos) {
                return usageError("neocast preview", "--frame \"" + frame +
                                                         "\" is neither a frame number (0, 1, "
                                                         "...) nor \"all\"");
            }
            request.frame = std::stoi(frame);
        }
    }
    if (colours == "hardware") {
        request.colours = ColourModel::Hardware;
    } else if (colours != "documented") {
        return usageError("neocast preview", "--colours \"" + colours +
                                                 "\" is neither \"documented\" nor \"hardware\"");
    }
    request.columnsGiven = columnsOption->count() > 0;
    request.paletteNumberGiven = paletteNumberOption->count() > 0;
    if (!tiles.empty()) {
        if (!parseRange(tiles, request.firstTile, request.lastTile)) {
            return usageError("neocast preview",
                              "--tiles \"" + tiles +
                                  "\" is not FIRST-LAST with two whole numbers, FIRST not past "
                                  "LAST, such as --tiles 0-63");
        }
        request.rangeGiven = true;
    }
    Reporter reporter(quiet);
    return exitStatus(neocast::assets::namesAMap(pathFromUtf8(request.input))
                          ? neocast::assets::previewMap(request, reporter)
                          : previewTiles(request, reporter));
}

} // namespace

// An exception that escapes (a failed allocation, a file-system error) ends the run with a
// message and the failure status instead of an abort.
int main(int argc, char** argv) {
    installSignalCleanup();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        static_cast<void>(std::fprintf(stderr, "error: out of memory\n"));
    } catch (const std::exception& e) {
        static_cast<void>(std::fprintf(stderr, "error: %s\n", e.what()));
    } catch (...) {
        static_cast<void>(std::fprintf(stderr, "error: an unexpected failure\n"));
    }
    return kExitFailed;
}
