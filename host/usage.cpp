/*
 * Helps turn command-line input and results into readable messages: it finds the known name
 * closest to a mistyped word, words counts and ranges, wraps text to a width, and reads a pixel
 * size. The functions share no state and print nothing; results go back as strings, or as a bool
 * with two output integers. Lengths and widths are counted in bytes, so a multi-byte character
 * counts more than once.
 */
#include "usage.h"

#include <algorithm>

namespace neocast::host {

namespace {

// Levenshtein distance with a swap of two neighbours counting as one edit.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i bytes of `a` and the first j of `b`, so the last
    // cell is the answer.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Without this case "hte" against "the" would cost 2 changes; here d[1][1] builds on
            // d[0][0] of the prefixes before the swap and costs 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::string nearestName(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    // Starting at 3 admits at most two edits; the strict comparison below keeps the earlier name
    // on a tie.
    std::size_t bestDistance = 3;
    // Leading dashes don't count, and a word of dashes alone has 0 letters and matches nothing.
    // The distance must stay below this, so "-x" (1 letter) never suggests "-y".
    const std::size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
    for (const std::string& name : names) {
        // The lengths' difference is the least the distance can be.
        if (std::max(word.size(), name.size()) - std::min(word.size(), name.size()) >=
            bestDistance) {
            continue;
        }
        const std::size_t distance = editDistance(word, name);
        if (distance < bestDistance && distance < letters) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

std::string counted(std::uint64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many.empty() ? one + "s" : many);
}

namespace {

std::string span(const char* one, const char* many, int first, int last) {
    return first == last
               ? std::string(one) + " " + std::to_string(first)
               : std::string(many) + " " + std::to_string(first) + "-" + std::to_string(last);
}

} // namespace

// The kept sizes double as the first zero-based index left out: 8 of 10 columns gives "columns
// 8-9". Empty when everything is kept.
std::string leftOutText(int keptWidth, int width, int keptHeight, int height) {
    std::string text;
    if (keptWidth < width) {
        text = span("column", "columns", keptWidth, width - 1);
    }
    if (keptHeight < height) {
        text += (text.empty() ? "" : " and ") + span("row", "rows", keptHeight, height - 1);
    }
    return text;
}

std::string wrapText(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out;
    std::size_t start = 0;
    // The `<=` lets a final newline yield one more empty paragraph: "a\n" becomes "a\n\n", and
    // empty text a single newline.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string paragraph = text.substr(start, end - start);
        std::string line;
        std::size_t at = 0;
        while (at < paragraph.size()) {
            std::size_t space = paragraph.find(' ', at);
            if (space == std::string::npos) {
                space = paragraph.size();
            }
            const std::string word = paragraph.substr(at, space - at);
            // `width` includes the indent. A word too long for it is never split and gets a line
            // to itself.
            if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
                out += std::string(indent, ' ') + line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            at = space + 1;
        }
        if (!line.empty() || paragraph.empty()) {
            out += (line.empty() ? std::string() : std::string(indent, ' ') + line) + "\n";
        }
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// Any one character of `separators` splits the text, at its first occurrence; a second one fails
// the digit check. `maxDigits` must keep values within int (nine digits do), or stoi throws. On
// false, `width` may already be overwritten.
bool readPixelSize(const std::string& text, const char* separators, std::size_t maxDigits,
                   int& width, int& height) {
    const std::size_t separator = text.find_first_of(separators);
    auto number = [maxDigits](const std::string& digits, int& out) {
        if (digits.empty() || digits.size() > maxDigits ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        out = std::stoi(digits);
        return out > 0;
    };
    return separator != std::string::npos && number(text.substr(0, separator), width) &&
           number(text.substr(separator + 1), height);
}

} // namespace neocast::host
