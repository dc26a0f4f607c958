#include "manifest_nesting.h"

#include <cstddef>
#include <vector>

namespace neocast::assets {
namespace {

// Advances `at` past the string that starts there (basic or literal, on one line or several),
// counting the lines it crosses. An unterminated one-line string ends at its line's end.
void skipString(std::string_view text, std::size_t& at, int& line) {
    const char quote = text[at];
    const bool escapes = quote == '"';
    const std::string_view triple = quote == '"' ? std::string_view("\"\"\"") : "'''";
    const bool multiLine = text.substr(at, 3) == triple;
    at += multiLine ? 3 : 1;
    while (at < text.size()) {
        const char c = text[at];
        if (escapes && c == '\\') {
            at += 2;
            line += at <= text.size() && text[at - 1] == '\n' ? 1 : 0;
            continue;
        }
        if (multiLine && text.substr(at, 3) == triple) {
            at += 3;
            // A closing triple may follow one or two quotes of the content.
            for (int extra = 0; extra < 2 && at < text.size() && text[at] == quote; ++extra) {
                ++at;
            }
            return;
        }
        if (!multiLine && (c == quote || c == '\n')) {
            at += c == quote ? 1 : 0;
            return;
        }
        line += c == '\n' ? 1 : 0;
        ++at;
    }
}

// A list or inline table open where lineTooDeep reads.
struct Open {
    bool table = false; // an inline table, else a list
    int depth = 0;      // the depth of the value it is
};

} // namespace

int lineTooDeep(std::string_view text) {
    enum class Expect { LineStart, Key, Value, Rest };
    std::vector<Open> open;
    Expect expect = Expect::LineStart;
    int line = 1;
    int headerDepth = 0; // of the table the last header opened
    int depth = 0;       // of the key part or value being read
    const auto inner = [&](Expect next) {
        expect = next;
        depth = open.back().depth + 1;
        return depth > kMaxNesting;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            if (expect == Expect::LineStart) {
                expect = Expect::Key;
                depth = headerDepth + 1;
            }
            skipString(text, at, line);
            continue;
        }
        ++at;
        if (c == '\n') {
            ++line;
            if (open.empty()) {
                expect = Expect::LineStart;
            }
        } else if (c == '#') {
            at = std::min(text.find('\n', at), text.size());
        } else if (c == ' ' || c == '\t' || c == '\r' || expect == Expect::Rest) {
            continue;
        } else if (expect == Expect::LineStart && c == '[') {
            // [a.b.c] opens three tables; [[a.b]] an array of tables and a table in it.
            headerDepth = at < text.size() && text[at] == '[' ? 2 : 1;
            while (at < text.size() && text[at] != ']' && text[at] != '\n') {
                if (text[at] == '"' || text[at] == '\'') {
                    skipString(text, at, line);
                    continue;
                }
                if (text[at++] == '.' && ++headerDepth > kMaxNesting) {
                    return line;
                }
            }
            expect = Expect::Rest;
        } else if (expect == Expect::LineStart || expect == Expect::Key) {
            if (expect == Expect::LineStart) {
                expect = Expect::Key;
                depth = headerDepth + 1;
            }
            if (c == '.' && ++depth > kMaxNesting) {
                return line;
            }
            if (c == '=') {
                expect = Expect::Value;
            } else if (c == '}' && !open.empty()) {
                open.pop_back();
                expect = open.empty() ? Expect::Rest : Expect::Value;
            }
        } else if (c == '[' || c == '{') {
            open.push_back(Open{c == '{', depth});
            if (inner(c == '{' ? Expect::Key : Expect::Value)) {
                return line;
            }
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
            expect = open.empty() ? Expect::Rest : Expect::Value;
        } else if (c == ',' && !open.empty() &&
                   inner(open.back().table ? Expect::Key : Expect::Value)) {
            return line;
        }
    }
    return 0;
}

} // namespace neocast::assets
