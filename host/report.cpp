/*
 * Keeps messages and a one-line progress bar from garbling each other on stderr. A message first
 * erases the bar, which returns at the next draw, when a file begins or its percentage rises.
 * Redrawing overwrites the same terminal line, and drawnWidth_ remembers how much of it must be
 * blanked. Live Reporters are chained through a file-level pointer, which is how the plug-in's
 * callback finds one. Messages are printed as given, so callers pass foreign text through quoted
 * or escaped first.
 */
#include "report.h"

#include <cmath>
#include <cstdio>

#include "paths.h"
#include "usage.h"

#if defined(_WIN32)
#include <io.h>
#define NEOCAST_ISATTY(fd) _isatty(fd)
#define NEOCAST_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define NEOCAST_ISATTY(fd) isatty(fd)
#define NEOCAST_FILENO(f) fileno(f)
#endif

namespace neocast::host {

namespace {

Reporter* active = nullptr;

constexpr std::size_t kBarCells = 30;
constexpr std::size_t kNameWidth = 32;

} // namespace

// previous_ takes the old pointer before the body replaces it. The destructor puts it back, so
// nested Reporters must end in the reverse order of their creation.
Reporter::Reporter(bool quiet)
    : bar_(!quiet && NEOCAST_ISATTY(NEOCAST_FILENO(stderr)) != 0), previous_(active) {
    active = this;
}

Reporter::~Reporter() {
    clearBar();
    active = previous_;
}

namespace {

// One character of `text` from `at`: a byte that starts none counts as one.
std::size_t characterLength(const std::string& text, std::size_t at) {
    const std::size_t bytes = utf8CharacterBytes(text, at);
    // Never 0, so the loops that step by this length always advance, even over malformed bytes.
    return bytes == 0 ? 1 : bytes;
}

} // namespace

std::string Reporter::quoted(const std::string& path) {
    std::size_t cut = 0;
    std::size_t characters = 0;
    while (cut < path.size() && characters < kQuotedCharacters) {
        cut += characterLength(path, cut);
        ++characters;
    }
    std::string text = "\"";
    // Escaping follows the cut, so no escape sequence is split; the shown text can therefore be
    // longer than kQuotedCharacters.
    text += escaped(path.substr(0, cut));
    if (cut == path.size()) {
        return text + '"';
    }
    std::size_t left = 0;
    for (std::size_t at = cut; at < path.size(); at += characterLength(path, at)) {
        ++left;
    }
    text += "...\" (";
    text += counted(left, "more character");
    text += ')';
    return text;
}

std::string Reporter::escaped(const std::string& raw) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        // At the last byte this is 0, which fails the C1 range test below.
        const auto next = i + 1 < raw.size() ? static_cast<unsigned char>(raw[i + 1]) : 0U;
        const std::size_t bytes = utf8CharacterBytes(raw, i);
        if (c == '\n' || c == '\r' || c == '\t') {
            text += '\\';
            text += c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else if (c < 0x20 || c == 0x7F || bytes == 0) {
            text += "\\x";
            // One hex digit for each half of the byte: 0x1B becomes \x1b.
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            text += "\\u00";
            text += kHex[next >> 4];
            text += kHex[next & 0x0F];
            ++i;
        } else {
            text.append(raw, i, bytes);
            // The loop adds the last 1 itself. bytes cannot be 0 here, since that case was escaped
            // above.
            i += bytes - 1;
        }
    }
    return text;
}

void Reporter::error(const std::string& text, const std::string& hint) {
    message("error: ", text, hint);
}

void Reporter::warning(const std::string& text, const std::string& hint) {
    message("warning: ", text, hint);
}

void Reporter::message(const char* prefix, const std::string& text, const std::string& hint) {
    clearBar();
    static_cast<void>(std::fprintf(stderr, "%s%s\n", prefix, text.c_str()));
    if (!hint.empty()) {
        // Seven spaces are the length of "error: ", so the hint starts under the text of an error.
        static_cast<void>(std::fprintf(stderr, "%*s(%s)\n", 7, "", hint.c_str()));
    }
    static_cast<void>(std::fflush(stderr));
}

void Reporter::beginFile(std::size_t index, std::size_t count, const std::string& name) {
    index_ = index;
    count_ = count;
    name_ = name;
    percent_ = 0;
    draw();
}

void Reporter::progress(int percent) {
    // A repeated or lower value is dropped without a redraw, as is one above 100.
    if (percent > percent_ && percent <= 100) {
        percent_ = percent;
        draw();
    }
}

void Reporter::draw() {
    // A count of 0, as before the first beginFile, would divide by zero below.
    if (!bar_ || count_ == 0) {
        return;
    }
    // The bar and its percentage both show the whole batch.
    const double done =
        (static_cast<double>(index_) + percent_ / 100.0) / static_cast<double>(count_);
    // For index 1 of 4 at 50 percent, done is 1.5 / 4 = 0.375, giving 11 cells and 38%.
    const auto cells = static_cast<std::size_t>(std::lround(done * kBarCells));
    const long shown = std::lround(done * 100.0);
    std::string name = name_;
    if (name.size() > kNameWidth) {
        // The end of the name is kept: of 40 bytes, the last 29 follow the dots, 32 in all.
        name = "..." + name.substr(name.size() - (kNameWidth - 3));
    }
    std::string line =
        std::string("[") + std::to_string(index_ + 1) + "/" + std::to_string(count_) + "] [";
    line.append(cells, '#');
    // Unsigned, so it relies on cells being at most kBarCells, which holds while index_ is below
    // count_.
    line.append(kBarCells - cells, '-');
    line += "] " + std::to_string(shown) + "% " + name;
    std::string padding;
    // A shorter line would leave the tail of the old one visible: after 60 bytes, a line of 55
    // gets 5 spaces.
    if (line.size() < drawnWidth_) {
        padding.assign(drawnWidth_ - line.size(), ' ');
    }
    static_cast<void>(std::fprintf(stderr, "\r%s%s", line.c_str(), padding.c_str()));
    static_cast<void>(std::fflush(stderr));
    drawnWidth_ = line.size();
}

void Reporter::clearBar() {
    if (drawnWidth_ == 0) {
        return;
    }
    // The second return puts the cursor back at the left edge, where the next message starts.
    static_cast<void>(std::fprintf(stderr, "\r%s\r", std::string(drawnWidth_, ' ').c_str()));
    static_cast<void>(std::fflush(stderr));
    drawnWidth_ = 0;
}

void PLUGIN_CALL Reporter::onPluginProgress(int32_t percent) {
    if (active != nullptr) {
        active->progress(percent);
    }
}

} // namespace neocast::host
