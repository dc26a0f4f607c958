// neocast: the command line. Parses the arguments (CLI11) and hands each command to its part:
// convert.cpp for sprite and fix, preview.cpp for preview.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "convert.h"
#include "files.h"
#include "plugin_choice.h"
#include "png_io.h"
#include "preview.h"
#include "report.h"

namespace {

using namespace neocast::host;

// footer() spells these three numbers out for the user, so a status changed here has to be changed
// in that text as well.
constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Breaks a paragraph into lines of at most `width` characters, each indented by `indent`.
std::string wrap(const std::string& text, std::size_t width = 78, std::size_t indent = 2) {
    // Lines are filled greedily: words gather in `line`, which moves to `out` when the next word
    // would not fit. Every finished line ends in a newline, so results can be joined directly.
    std::string out;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        // The last word has no space after it and runs to the end of the text; `start` then lands
        // one past the end, which stops the loop.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(start, end - start);
        // The 1 is the joining space. With indent 2 and a line of 70 characters, a 5-letter word
        // makes 2 + 70 + 1 + 5 = 78 and still fits, while a 6-letter one starts a new line. The
        // test for an empty line lets a word longer than the width stand alone, unbroken.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) {
        out += std::string(indent, ' ') + line + "\n";
    }
    return out;
}

std::string colourFooter() {
    return "Colours:\n" +
           wrap(
               "Indexed PNGs (1, 2, 4 or 8 bits) keep their indices, which must be 0-15, and "
               "their palette (padded with black to 16 entries).") +
           wrap(kColourIndexRule);
}

std::string footer() {
    return colourFooter() + "\nExit status:\n" +
           wrap(
               "0 when every file was converted (warnings allowed), 1 when a conversion or "
               "preview failed, 2 for wrong usage.") +
           "\nThe plug-ins are looked for beside the neocast executable, then in its installed "
           "plug-in\ndirectory; --plugin names one. See neocast(1).\n";
}

// What one conversion subcommand was given. CLI11 fills the fields while parsing, and runConvert
// reads them afterwards.
struct ConvertArguments {
    std::vector<std::string> inputs;
    std::string output;
    std::string plugin;
    bool pad = false;
    bool verify = false;
    bool quiet = false;
};

// Registers a subcommand whose options are bound to `a` by reference, so `a` must stay alive and
// in place until parsing has finished. The sprite and fix commands share this code and differ in
// their FormatFacts and description.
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

// Goes from planning to output directory to plug-in to the files. A failure in the first three
// ends the run before any file is converted; a bad plan counts as wrong usage, the other two as
// failures.
int runConvert(Kind kind, const ConvertArguments& a, const char* argv0) {
    Reporter reporter(a.quiet);
    Plan plan;
    std::string error;
    if (!planJobs(kind, a.inputs, a.output, plan, error)) {
        reporter.error(error);
        return kExitUsage;
    }
    // An empty directory in the plan means there is none to create. One that already exists is no
    // error to create_directories.
    if (!plan.directory.empty()) {
        std::error_code ec;
        fs::create_directories(plan.directory, ec);
        if (ec) {
            reporter.error("cannot create the directory " + Reporter::quoted(utf8(plan.directory)) +
                           ": " + ec.message());
            return kExitFailed;
        }
    }
    const fs::path pluginPath =
        a.plugin.empty() ? defaultPluginPath(kind, argv0) : pathFromUtf8(a.plugin);
    std::unique_ptr<Plugin> plugin = openPlugin(kind, pluginPath, error);
    if (!plugin) {
        reporter.error(error);
        return kExitFailed;
    }
    ConvertOptions options;
    options.pad = a.pad;
    options.verify = a.verify;
    std::size_t failed = 0;
    // A failed file is counted and the loop goes on, so one bad PNG does not keep the rest from
    // being converted.
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        reporter.beginFile(i, plan.jobs.size(), utf8(plan.jobs[i].input.filename()));
        if (!convert(*plugin, kind, plan.jobs[i], options, reporter)) {
            ++failed;
        }
    }
    reporter.clearBar();
    // The tally is left out for a single job, where "1 of 1" would add nothing.
    if (failed > 0 && plan.jobs.size() > 1) {
        reporter.error(std::to_string(failed) + " of " + std::to_string(plan.jobs.size()) +
                       " conversions failed");
    }
    return failed > 0 ? kExitFailed : kExitConverted;
}

// "WxH" with two positive whole numbers.
bool parseSize(const std::string& text, int& width, int& height) {
    // Splits at the first x, so "128x32" gives 128 and 32. A second x, as in "1x2x3", stays in the
    // height part and is refused there as a non-digit.
    const std::size_t x = text.find_first_of("xX");
    auto number = [](const std::string& digits, int& out) {
        // Checking for digits alone and at most 7 of them first means std::stoi cannot throw: the
        // largest value, 9999999, fits an int. Signs and spaces are refused here, and zero by the
        // return below.
        if (digits.empty() || digits.size() > 7 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        out = std::stoi(digits);
        return out > 0;
    };
    return x != std::string::npos && number(text.substr(0, x), width) &&
           number(text.substr(x + 1), height);
}

int run(int argc, char** argv) {
    CLI::App app{
        "neocast turns indexed PNG pixel art into NEOGEO graphics files, driving the "
        "planecast (.spr + .pal) and glyphcast (.fix) plug-ins as the editor does, "
        "and decodes such files back into PNGs.",
        "neocast"};
    app.set_version_flag("--version", "neocast " NEOCAST_VERSION);
    // Exactly one subcommand must be given. The code after parsing relies on this: when neither
    // sprite nor fix was parsed, it must be preview.
    app.require_subcommand(1, 1);
    app.footer(footer());
    // get_subcommands() without arguments lists the subcommands that were parsed, so a mistake in
    // the sprite options points to "neocast sprite --help" rather than to the general help.
    app.failure_message([](const CLI::App* top, const CLI::Error& e) {
        std::string command = top->get_name();
        for (const CLI::App* sub : top->get_subcommands()) {
            command += " " + sub->get_name();
        }
        std::string text = "error: ";
        text += e.what();
        text += "\n       (Run \"" + command + " --help\" for the usage.)\n";
        return text;
    });

    // These, like the preview variables below, are the targets CLI11 writes to, so they are
    // declared in the scope that also calls parse.
    ConvertArguments sprite;
    ConvertArguments fix;
    CLI::App* spriteCommand = addConvertCommand(app, Kind::Sprite, sprite);
    CLI::App* fixCommand = addConvertCommand(app, Kind::Fix, fix);

    PreviewRequest request;
    std::string size;
    bool quiet = false;
    CLI::App* previewCommand =
        app.add_subcommand("preview", "Decodes a .spr or .fix file back into an indexed PNG.");
    previewCommand->add_option("file", request.input, "The .spr or .fix file")->required();
    previewCommand->add_option("--palette", request.palette,
                               "The .pal file of the colours; by default the .pal beside a "
                               ".spr file, or else a grey ramp");
    previewCommand->add_option("--size", size,
                               "WxH, the size of the image the file was made from (needed for "
                               ".spr, whose tiles are in column order; a .fix without it is "
                               "shown 16 tiles a row)");
    previewCommand->add_option("-o,--output", request.output, "The PNG to write")->required();
    previewCommand->add_flag("-q,--quiet", quiet, "Accepted for symmetry; preview shows no bar");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version. app.exit prints the fitting text and returns
        // 0 for those two; its various error codes are all folded into the usage status.
        const int code = app.exit(e);
        return code == 0 ? kExitConverted : kExitUsage;
    }

    if (spriteCommand->parsed()) {
        return runConvert(Kind::Sprite, sprite, argc > 0 ? argv[0] : nullptr);
    }
    if (fixCommand->parsed()) {
        return runConvert(Kind::Fix, fix, argc > 0 ? argv[0] : nullptr);
    }
    Reporter reporter(quiet);
    // An absent --size leaves the request's width and height as they were; parseSize sets them
    // when the text is given.
    if (!size.empty() && !parseSize(size, request.width, request.height)) {
        reporter.error("--size \"" + size + "\" is not WxH with two positive whole numbers",
                       "For example --size 128x32.");
        return kExitUsage;
    }
    switch (preview(request, reporter)) {
        case Outcome::Done:
            return kExitConverted;
        case Outcome::Failed:
            return kExitFailed;
        case Outcome::Usage:
            break;
    }
    return kExitUsage;
}

} // namespace

// An exception that escapes (a failed allocation, a file-system error) ends the run with a
// message and the failure status instead of an abort.
int main(int argc, char** argv) {
    // Installed before run() so that it is in place by the time files are written.
    installSignalCleanup();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        static_cast<void>(std::fprintf(stderr, "error: %s\n", e.what()));
    } catch (...) {
        static_cast<void>(std::fprintf(stderr, "error: an unexpected failure\n"));
    }
    return kExitFailed;
}
