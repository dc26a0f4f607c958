// `neocast preview`: a tile file decoded into a PNG (host/preview.h), or a sprite or fix image
// drawn from a built game's map (assets/map_preview.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "../assets/map_preview.h"
#include "../host/files.h"
#include "../host/preview.h"
#include "../host/report.h"
#include "../host/usage.h"
#include "command.h"
#include "help.h"

namespace neocast::cli {

namespace {

using namespace host;

// "FIRST-LAST" with two whole numbers, FIRST not past LAST.
bool parseRange(const std::string& text, std::uint64_t& first, std::uint64_t& last) {
    // The split is at the first dash, so "0-63" gives "0" and "63". "-5" fails on its empty first
    // half, and "1-2-3" fails because "2-3" is not all digits.
    const std::size_t dash = text.find('-');
    auto number = [](const std::string& digits, std::uint64_t& out) {
        // Nine digits at most keep the value below 1,000,000,000, so std::stoull cannot throw for
        // range. The digit test comes first because std::stoull would itself accept a sign,
        // leading spaces or trailing text.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        out = std::stoull(digits);
        return true;
    };
    // The dash test must stay first: the halves are cut only once a dash is known. A false result
    // may still leave numbers written, as "7-3" sets both and "5-x" sets first alone, so callers
    // must not use them after a failure. Equal ends such as "5-5" pass.
    return dash != std::string::npos && number(text.substr(0, dash), first) &&
           number(text.substr(dash + 1), last) && first <= last;
}

// Parsing and running are two steps joined by the members: CLI11 writes the option values into
// them while main parses, then run() completes the request and draws. The options hold references
// to these members, so the object must stay at one address and outlive the parse.
class PreviewCommand : public Command {
public:
    explicit PreviewCommand(CLI::App& app);
    int run() override;

private:
    void addOptions();
    // The request completed from the options' words; a usage error's status when they cannot
    // be one.
    std::optional<int> completeRequest();

    // Filled in two stages: plain options are bound to its fields directly, and those that need
    // checking or a "given" flag are set by completeRequest().
    PreviewRequest request_;
    // The words below are kept as typed, so that an error can quote them. An empty one counts as
    // an option not given.
    std::string size_;
    std::string tiles_;
    // Starts as a valid word, so completeRequest() passes it when the option is absent.
    std::string colours_ = "documented";
    std::string frame_;
    bool quiet_ = false;
    // CLI11 owns the options; these pointers are kept only to ask after the parse whether the user
    // gave them, which the bound value cannot tell.
    CLI::Option* paletteNumberOption_ = nullptr;
    CLI::Option* columnsOption_ = nullptr;
};

PreviewCommand::PreviewCommand(CLI::App& app)
    : Command(app.add_subcommand(
          "preview",
          "Decodes a tile file back into an indexed PNG: a .spr or .fix file as the image it was "
          "made from (with --size), or any tile file as a sheet of its tiles, including a cart's "
          "C ROM chips and S ROM and a CD's .SPR and .FIX files; or draws a sprite's frames or a "
          "fix image from a built game's map (NAME.json) as the hardware shows them, in RGBA.")) {
    // The base class is built by now, so options() has the new subcommand to add to.
    addOptions();
    options()->footer(previewFooter());
}

void PreviewCommand::addOptions() {
    CLI::App* command = options();
    // When the file is missing CLI11 throws a RequiredError, which main's parseError() turns into
    // the "no file to preview" message.
    command
        ->add_option("file", request_.input,
                     "The .spr or .fix file, a C ROM chip (NAME-c1.c1; every chip of the set "
                     "beside it is read, tiles numbered across the pairs), an S ROM (.s1), a "
                     "CD .SPR or .FIX file, or the map (NAME.json) that neocast build wrote")
        ->required();
    command->add_option("--palette", request_.palette,
                        "The .pal file of the colours; by default the .pal beside a "
                        ".spr file, or else a grey ramp");
    paletteNumberOption_ =
        command->add_option("--palette-number", request_.paletteNumber,
                            "Palette N of a .pal written by neocast build (which holds "
                            "palettes from first_palette, read from the NAME.json beside it, "
                            "else 1)");
    command->add_option("--size", size_,
                        "WxH, the size of the image a .spr or .fix file was made from; "
                        "without it the file is drawn as a sheet of tiles");
    columnsOption_ = command->add_option("--columns", request_.columns,
                                         "Tiles a row of a sheet (default 16): tile n at column "
                                         "n mod N, row n div N");
    command->add_option("--tiles", tiles_,
                        "FIRST-LAST, the tile numbers a sheet shows (default all), FIRST "
                        "at the top left");
    command->add_flag("--grid", request_.grid,
                      "Outline a sheet's tiles and number them (off by default, so "
                      "that the sheet's pixels are the tiles' own)");
    command->add_option(
        "--colours", colours_,
        "How colour words become RGB: documented (the default), each channel's five bits "
        "widened to eight, the dark bit not drawn; or hardware, as the video output's resistor "
        "network makes them, the dark bit included");
    command->add_option("--sprite", request_.sprite,
                        "With a map (NAME.json): draw this sprite as the hardware shows "
                        "it, in RGBA (index 0 transparent), from the map's tile files and "
                        "NAME.pal");
    command->add_option("--frame", frame_,
                        "N or all (the default): the sprite's frame N, or every frame "
                        "left to right in one row");
    command->add_option("--fix", request_.fix,
                        "With a map (NAME.json): draw this fix image, as --sprite does");
    command->add_option("-o,--output", request_.output,
                        "The PNG to write, or - for standard output; by default NAME.preview.png "
                        "beside the file (from a map: NAME-SPRITE-FRAME.preview.png or "
                        "NAME-FIX.preview.png)");
    command->add_flag("-q,--quiet", quiet_, "Accepted for symmetry; preview shows no bar");
}

// The checks run in a fixed order and the first failure returns, so only one bad option is
// reported at a time. Fields set before it stay set, which does no harm because run() then stops.
std::optional<int> PreviewCommand::completeRequest() {
    if (!size_.empty() && !readPixelSize(size_, "xX", 7, request_.width, request_.height)) {
        return usageError("neocast preview", "--size \"" + size_ +
                                                 "\" is not WxH with two positive whole numbers, "
                                                 "such as --size 128x32");
    }
    if (!frame_.empty()) {
        // Set for "all" too, so an explicit --frame all can be told from no --frame.
        request_.frameGiven = true;
        if (frame_ != "all") {
            request_.allFrames = false;
            // Six digits at most keep the number to 999999, which fits an int, so std::stoi below
            // cannot throw. A sign is refused, and leading zeros are allowed: "007" is frame 7.
            if (frame_.size() > 6 || frame_.find_first_not_of("0123456789") != std::string::npos) {
                return usageError("neocast preview", "--frame \"" + frame_ +
                                                         "\" is neither a frame number (0, 1, "
                                                         "...) nor \"all\"");
            }
            request_.frame = std::stoi(frame_);
        }
    }
    // The match is exact, case included. "documented" changes nothing and leaves the request's
    // initial colour model in place.
    if (colours_ == "hardware") {
        request_.colours = ColourModel::Hardware;
    } else if (colours_ != "documented") {
        return usageError("neocast preview", "--colours \"" + colours_ +
                                                 "\" is neither \"documented\" nor \"hardware\"");
    }
    // The count is above zero even when the value given equals the default, as with --columns 16.
    request_.columnsGiven = columnsOption_->count() > 0;
    request_.paletteNumberGiven = paletteNumberOption_->count() > 0;
    if (!tiles_.empty()) {
        // The numbers go straight into the request, which may be left half written on failure; the
        // return below keeps it from being drawn.
        if (!parseRange(tiles_, request_.firstTile, request_.lastTile)) {
            return usageError("neocast preview",
                              "--tiles \"" + tiles_ +
                                  "\" is not FIRST-LAST with two whole numbers, FIRST not past "
                                  "LAST, such as --tiles 0-63");
        }
        // A flag of its own is needed because the numbers cannot show it: 0-0 is a valid range.
        request_.rangeGiven = true;
    }
    return std::nullopt;
}

int PreviewCommand::run() {
    // The test is whether a status is present, not its value. Bad words therefore end the run
    // before the input is looked at.
    if (const std::optional<int> status = completeRequest()) {
        return *status;
    }
    Reporter reporter(quiet_);
    // The input's name alone picks the path. Options that suit only the other kind, such as
    // --sprite with a tile file, are not checked here; the whole request is passed on.
    return exitStatus(assets::namesAMap(pathFromUtf8(request_.input))
                          ? assets::previewMap(request_, reporter)
                          : previewTiles(request_, reporter));
}

} // namespace

std::unique_ptr<Command> addPreviewCommand(CLI::App& app) {
    // Built on the heap, so the members that the options refer to keep their address when main
    // moves the pointer into its list. Main must hold that pointer until run() has returned.
    return std::make_unique<PreviewCommand>(app);
}

} // namespace neocast::cli
