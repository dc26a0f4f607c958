/*
 * Builds the text that --help prints, in two ways. The footers are finished strings, put together
 * from wrapped paragraphs and a shared exit status section, and handed to CLI11 while the commands
 * are being set up. The formatter works later, when help is asked for: CLI11 calls its overrides,
 * which wrap each description to the room left beside the names. Both rely on wrapText and
 * kTextColumns, so a change of width reaches all of them.
 */
#include "help.h"

#include <sstream>

#include "../host/png_io.h"

namespace neocast::cli {

namespace {

// A paragraph of a help text: indented by two under its heading.
std::string wrap(const std::string& text) {
    return wrapText(text, kTextColumns, 2);
}

// The exit statuses, with what 0 and 1 mean for the command.
std::string exitFooter(const std::string& done, const std::string& failed) {
    // Both arguments are clauses set inside one sentence, so they start in lower case and carry no
    // full stop: "0 when the preview was written (warnings allowed), 1 when it failed". An
    // interrupt, signal 2, gives 130.
    return "Exit status:\n" + wrap("0 " + done + " (warnings allowed), 1 " + failed +
                                   ", 2 for wrong usage, 128 + N when ended by signal N.");
}

// Help text kept to 80 columns: option and command descriptions wrap beside their names.
class Formatter : public CLI::Formatter {
public:
    // CLI11 must start descriptions at the same column that wrapped() allows for, or the lines
    // would run past the limit.
    Formatter() { column_width(kNameColumn); }

    std::string make_option_desc(const CLI::Option* option) const override {
        return wrapped(CLI::Formatter::make_option_desc(option));
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        // The line is laid out here rather than by the base class, so that the description can be
        // wrapped before it is placed beside the name.
        CLI::detail::format_help(out, sub->get_display_name(true), wrapped(sub->get_description()),
                                 column_width_);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string text = app->get_description();
        // This text stands beside no name, so it gets the full width. An empty description gives
        // nothing at all, not a stray blank line.
        return text.empty() ? std::string() : wrapText(text) + "\n";
    }

private:
    // With 80 text columns this leaves 80 - 26 = 54 for each description.
    static constexpr std::size_t kNameColumn = 26;
    // Lines for the description column; CLI11 indents each line after the first.
    static std::string wrapped(const std::string& text) {
        std::string lines = wrapText(text, kTextColumns - kNameColumn);
        // A final newline would make CLI11 begin one more indented line with nothing on it. The
        // empty test comes first because back() on an empty string is undefined.
        if (!lines.empty() && lines.back() == '\n') {
            lines.pop_back();
        }
        return lines;
    }
};

} // namespace

std::string colourFooter() {
    // The paragraphs are joined with nothing between them, so each wrapped text has to end its own
    // last line.
    return "Colours:\n" +
           wrap(
               "Indexed PNGs (1, 2, 4 or 8 bits) keep their indices, which must be 0-15, and "
               "their palette (padded with black to 16 entries).") +
           wrap(host::kColourIndexRule);
}

std::string footer() {
    return colourFooter() + "\n" +
           exitFooter("when every file was converted", "when a conversion or preview failed") +
           "\n" +
           wrapText(
               "The plug-ins are looked for beside the neocast executable, then in its "
               "installed plug-in directory; --plugin names one (a file, or a bare name to "
               "look for there and on the library path). See neocast(1).");
}

// The build's own rules: its art is not bound by the plug-ins' 16 colours.
std::string buildFooter() {
    return "Art:\n" +
           wrap(
               "An indexed PNG of at most 16 palette entries keeps its indices and its palette "
               "(index 0 transparent). Any other PNG is true-colour art, of any number of "
               "colours: each tile shows at most 15 of them and transparency, from one of the "
               "palettes the build packs; reduce = true changes the fewest colours it can where "
               "tiles show more or the palettes run out. Alpha other than 0 and 255 is refused "
               "unless [target] gives alpha_threshold.") +
           "\n" +
           exitFooter("when the graphics were built", "when the build was refused or failed") +
           "\n" + wrapText("The manifest's keys, the layouts and the limits: see neocast(1).");
}

std::string initFooter() {
    return exitFooter("when neocast.toml was written",
                      "when it was not (a manifest is there already, it cannot be written, or "
                      "the build would refuse every image given)") +
           "\n" + wrapText("Then run neocast build. The manifest's keys: see neocast(1).");
}

std::string previewFooter() {
    return "Colours:\n" +
           wrap(
               "A .spr file is drawn in the colours of the .pal beside it (or --palette), other "
               "tile files through a grey ramp unless --palette is given; a map's sprites and "
               "fix images in RGBA, index 0 transparent.") +
           "\n" + exitFooter("when the preview was written", "when it failed");
}

// Completes leftOverError()'s sentence in main.cpp, as in "neocast preview takes one file". The
// name must match the one the command was registered under; any other falls through to the last
// text, which sprite, fix and init share.
std::string takesText(const std::string& command) {
    if (command == "preview") {
        return "one file";
    }
    if (command == "build") {
        return "one manifest, or a folder holding neocast.toml";
    }
    return "PNG files and the options listed";
}

// CLI11 subcommands take their parent's formatter when they are added, so main sets this one on
// the app before it creates the commands.
std::shared_ptr<CLI::FormatterBase> helpFormatter() {
    return std::make_shared<Formatter>();
}

} // namespace neocast::cli
