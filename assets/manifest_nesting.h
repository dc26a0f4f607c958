// How deep the manifest's text nests, counted before toml++ parses it (toml++ recurses on
// nesting): pure, a text in and a line out.
#pragma once

#include <string_view>

namespace neocast::assets {

// How deep a manifest may nest, counting together the tables of a header, the parts of a dotted
// key, lists and inline tables: far more than any manifest needs ([target] and [[sprite]] are 1
// or 2 deep, "palettes" lists 3). toml++ recurses on nesting, so a deeper text is refused before
// it is parsed.
inline constexpr int kMaxNesting = 100;

// The line at which `text` nests deeper than kMaxNesting, or 0 when it does not. Reads only what
// nesting is made of: headers, keys and their dots, [ ] { } and commas, past strings and
// comments. A text that is not TOML may be counted deeper than toml++ would take it, never
// shallower where toml++ goes on reading.
int lineTooDeep(std::string_view text);

} // namespace neocast::assets
