// neocast: the command line. Reads the arguments (CLI11), tells the words it cannot take in the
// tool's own words, and hands them to the command named first, each in its own file
// (command.h): sprite and fix to host/convert.h, the preview of tile files to host/preview.h,
// that of a map to assets/map_preview.h, build and init to assets/.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "../host/files.h"
#include "../host/report.h"
#include "../host/usage.h"
#include "command.h"
#include "help.h"

namespace {

using namespace neocast::host;
using namespace neocast::cli;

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
            path, "unknown option " + Reporter::quoted(name) +
                      (nearest.empty() ? std::string()
                                       : " (did you mean " + Reporter::quoted(nearest) + "?)"));
    }
    return usageError(path, "unexpected argument " + Reporter::quoted(word) + ": " + path +
                                " takes " + takesText(command->get_name()));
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
                    path, Reporter::quoted(shown.substr(0, shown.find(','))) +
                              (option->get_type_size() == 0 ? " is a switch and takes no value"
                                                            : " needs a value"));
            }
        }
    }
    return usageError(path, "the arguments cannot be read (" + what + ")");
}

// A first word that is not an option must name a command, and the only options before one
// are --help and --version.
std::optional<int> firstWordError(const CLI::App& app, int argc, char** argv) {
    if (argc <= 1) {
        return std::nullopt;
    }
    std::vector<std::string> commands;
    for (const CLI::App* command : app.get_subcommands({})) {
        commands.push_back(command->get_name());
    }
    if (argv[1][0] == '-' && std::strcmp(argv[1], "-h") != 0 &&
        std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "--version") != 0) {
        const std::string name = std::string(argv[1]).substr(0, std::string(argv[1]).find('='));
        const std::string nearest = nearestName(name, {"--help", "--version"});
        return usageError("neocast", "unknown option " + Reporter::quoted(name) +
                                         (nearest.empty() ? "; give a command first"
                                                          : " (did you mean " +
                                                                Reporter::quoted(nearest) + "?)"));
    }
    if (argv[1][0] != '-' &&
        std::find(commands.begin(), commands.end(), argv[1]) == commands.end()) {
        const std::string nearest = nearestName(argv[1], commands);
        return usageError("neocast", "unknown command " + Reporter::quoted(argv[1]) +
                                         (nearest.empty() ? std::string("; ") + kNoCommand
                                                          : " (did you mean " +
                                                                Reporter::quoted(nearest) + "?)"));
    }
    return std::nullopt;
}

using Commands = std::vector<std::unique_ptr<Command>>;

// A parse that failed, told for the command it reached (or the one named first), if any.
int parseFailure(const Commands& commands, int argc, char** argv, const CLI::ParseError& e) {
    const CLI::App* command = nullptr;
    for (const std::unique_ptr<Command>& sub : commands) {
        command = sub->options()->parsed() ? sub->options() : command;
    }
    if (command == nullptr && argc > 1) {
        for (const std::unique_ptr<Command>& sub : commands) {
            command = sub->options()->get_name() == argv[1] ? sub->options() : command;
        }
    }
    return parseError(command, command != nullptr ? "neocast " + command->get_name() : "neocast",
                      e);
}

// The command that was parsed, handed its words: a word it left over is a usage error.
int runParsed(const CLI::App& app, const Commands& commands) {
    for (const std::unique_ptr<Command>& command : commands) {
        const CLI::App* options = command->options();
        if (!options->parsed()) {
            continue;
        }
        const std::string path = "neocast " + options->get_name();
        if (const std::optional<LeftOver> rest = firstLeftOver(*options, false)) {
            return leftOverError(options, path, *rest);
        }
        // A command hands neocast the words after its "--" once its own arguments are full.
        if (const std::optional<LeftOver> rest = firstLeftOver(app, true)) {
            return leftOverError(options, path, *rest);
        }
        return command->run();
    }
    return kExitUsage;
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

    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    Commands commands;
    commands.push_back(addConvertCommand(app, Kind::Sprite, argv0));
    commands.push_back(addConvertCommand(app, Kind::Fix, argv0));
    commands.push_back(addPreviewCommand(app));
    commands.push_back(addBuildCommand(app));
    commands.push_back(addInitCommand(app));
    // Words left over are told in the tool's words (runParsed), those after a command's "--"
    // that it does not take too, which CLI11 hands back to neocast itself.
    app.allow_extras();
    for (const std::unique_ptr<Command>& command : commands) {
        command->options()->allow_extras();
    }

    if (const std::optional<int> status = firstWordError(app, argc, argv)) {
        return *status;
    }
    try {
        const std::vector<const char*> words = wordsToParse(argc, argv, {"--fix"});
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return parseFailure(commands, argc, argv, e);
    }
    return runParsed(app, commands);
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
