// The words of the command line that are not options' own: the nearest name to a mistyped one,
// and text wrapped for an 80-column terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace neocast::host {

// The width that help text and messages keep to.
constexpr std::size_t kTextColumns = 80;

// Of `names`, the one nearest to `word` (fewest single-character insertions, deletions,
// substitutions and swaps of neighbours), if it is near enough to be what was meant: at most two
// edits, and fewer than the word has characters. Empty otherwise.
std::string nearestName(const std::string& word, const std::vector<std::string>& names);

// `text` broken at spaces into lines of at most `width` characters, each after `indent` spaces;
// its own line breaks are kept. Every line ends in a newline.
std::string wrapText(const std::string& text, std::size_t width = kTextColumns,
                     std::size_t indent = 0);

} // namespace neocast::host
