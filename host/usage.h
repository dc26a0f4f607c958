// Words for messages, shared by the commands: the nearest name to a mistyped one, a count with
// its noun, what a cut to whole tiles or frames leaves out, and text wrapped to 80 columns; and
// the one reading of a size in pixels written "WxH", the command line's and the manifest's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace neocast::host {

// Of `names`, the one nearest to `word` (fewest single-character insertions, deletions,
// substitutions and swaps of neighbours), if it is near enough to be what was meant: at most two
// edits, and fewer than the word has characters after its leading dashes (so no one-letter option
// is the near miss of another). Empty otherwise.
std::string nearestName(const std::string& word, const std::vector<std::string>& names);

// A count with its noun: "1 colour", "2 colours". `many` is the plural when it is not `one` + "s".
std::string counted(std::uint64_t count, const std::string& one, const std::string& many = {});

// What cutting a `width` x `height` image down to `keptWidth` x `keptHeight` leaves out:
// "columns 32-39", "row 47", "columns 30-31 and rows 16-23". Empty when nothing is.
std::string leftOutText(int keptWidth, int width, int keptHeight, int height);

// The width that help text and the texts neocast writes for people keep to.
constexpr std::size_t kTextColumns = 80;

// `text` broken at spaces into lines of at most `width` characters, each after `indent` spaces;
// its own line breaks are kept. Every line ends in a newline.
std::string wrapText(const std::string& text, std::size_t width = kTextColumns,
                     std::size_t indent = 0);

// "WxH": a width and a height in pixels, each a positive whole number of at most `maxDigits`
// digits, apart at the first of the characters in `separators` ("x", or "xX" where either case
// is taken). False for any other text; `width` and `height` are then not to be read.
bool readPixelSize(const std::string& text, const char* separators, std::size_t maxDigits,
                   int& width, int& height);

} // namespace neocast::host
