#include "art_colours.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>

#include "../sprite/sprite_encoder.h"

namespace neocast::assets {

namespace {

// For each dark bit and 8-bit channel value: the nearest five-bit value and its squared error,
// in units where full scale is 63 * 255 (so that every level and every channel value is a whole
// number: channel c is 63c, level l is 255l).
struct ChannelTable {
    std::array<std::array<std::uint8_t, 256>, 2> five{};
    std::array<std::array<std::uint32_t, 256>, 2> error{};
};

ChannelTable makeTable() {
    ChannelTable t;
    for (std::size_t dark = 0; dark < 2; ++dark) {
        for (std::size_t c = 0; c < 256; ++c) {
            std::uint32_t best = UINT32_MAX;
            for (int v = 0; v < 32; ++v) { // ascending: a tie keeps the lower value
                const int level = 2 * v + (dark == 0 ? 1 : 0);
                const int d = 63 * static_cast<int>(c) - 255 * level;
                const auto e = static_cast<std::uint32_t>(d * d);
                if (e < best) {
                    best = e;
                    t.five[dark][c] = static_cast<std::uint8_t>(v);
                }
            }
            t.error[dark][c] = best;
        }
    }
    return t;
}

const ChannelTable& table() {
    static const ChannelTable t = makeTable();
    return t;
}

std::uint16_t wordOf(unsigned dark, unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint16_t>(dark << 15 | (r & 1) << 14 | (g & 1) << 13 | (b & 1) << 12 |
                                      (r >> 1) << 8 | (g >> 1) << 4 | (b >> 1));
}

} // namespace

std::uint16_t nearestWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const ChannelTable& t = table();
    std::uint64_t best = UINT64_MAX;
    std::uint16_t word = 0;
    for (unsigned dark = 0; dark < 2; ++dark) { // dark bit clear first: a tie keeps it
        const std::uint64_t e =
            std::uint64_t{t.error[dark][red]} + t.error[dark][green] + t.error[dark][blue];
        if (e < best) {
            best = e;
            word = wordOf(dark, t.five[dark][red], t.five[dark][green], t.five[dark][blue]);
        }
    }
    return word;
}

std::uint16_t colourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue, ColourRule rule) {
    if (rule == ColourRule::Nearest) {
        return nearestWord(red, green, blue);
    }
    const auto bytes = sprite::colourWord(red, green, blue);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

PaletteWords paletteWords(const std::uint8_t* rgb, ColourRule rule) {
    PaletteWords words{};
    words[0] = 0x8000;
    for (std::size_t i = 1; i < words.size(); ++i) {
        words[i] = colourWord(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], rule);
    }
    return words;
}

namespace {

// The words of a large image are written page by page; on Linux, asking for huge pages before
// the first touch turns thousands of page faults into a few. Only a hint: where the kernel does
// not follow it, nothing changes.
void preferHugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(data) % kHuge;
    const std::size_t skip = misalignment == 0 ? 0 : kHuge - misalignment;
    if (size > skip + kHuge) {
        madvise(static_cast<std::uint8_t*>(data) + skip, (size - skip) / kHuge * kHuge,
                MADV_HUGEPAGE);
    }
#endif
}

// One band of rows: pixels [begin, end). Returns the index of the first pixel whose
// alpha the rule refuses, or `end`.
std::size_t artBand(const std::uint8_t* rgba, std::size_t begin, std::size_t end, ColourRule rule,
                    AlphaRule alpha, ArtPixel* out) {
    // Pixel art repeats a few colours: a small cache by colour, each slot the colour (with bit
    // 24 set, so that no slot starts out valid) and its word.
    std::array<std::uint64_t, 64> cache{};
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint8_t* p = rgba + 4 * i;
        const int a = p[3];
        if (a != 255) {
            const bool opaque = a != 0 && alpha.threshold != 0 && a >= alpha.threshold;
            if (a != 0 && alpha.threshold == 0) {
                return i;
            }
            if (!opaque) {
                out[i] = kTransparentPixel;
                continue;
            }
        }
        const std::uint32_t colour =
            (std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]) | 0x1000000U;
        std::uint64_t& slot = cache[(colour * 0x9E3779B1U) >> 26];
        if (static_cast<std::uint32_t>(slot >> 32) != colour) {
            slot = std::uint64_t{colour} << 32 | colourWord(p[0], p[1], p[2], rule);
        }
        out[i] = static_cast<ArtPixel>(slot & 0xFFFFU);
    }
    return end;
}

} // namespace

ArtPixelsStream::~ArtPixelsStream() {
    int x = 0;
    int y = 0;
    int a = 0;
    static_cast<void>(finish(x, y, a));
}

void ArtPixelsStream::convert(std::size_t fromRow, std::size_t toRow) {
    const std::size_t begin = fromRow * width_;
    const std::size_t end = toRow * width_;
    const std::size_t at = artBand(rgba_, begin, end, rule_, alpha_, out_.data());
    if (at != end && at < refused_) {
        refused_ = at;
    }
}

void ArtPixelsStream::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return ready_ > converted_ || closed_; });
        if (ready_ == converted_) {
            return; // closed, and every row handed over is done
        }
        const std::size_t from = converted_;
        const std::size_t to = ready_;
        lock.unlock();
        convert(from, to);
        lock.lock();
        converted_ = to;
    }
}

void ArtPixelsStream::rowsDecoded(const std::uint8_t* rgba, int width, int height, int rows) {
    if (rgba_ == nullptr) {
        rgba_ = rgba;
        width_ = static_cast<std::size_t>(width);
        height_ = static_cast<std::size_t>(height);
        const std::size_t count = width_ * height_;
        out_.clear();
        out_.reserve(count);
        preferHugePages(out_.data(), count * sizeof(ArtPixel));
        out_.resize(count);
        try {
            worker_ = std::thread([this] { work(); });
        } catch (const std::exception&) {
            // No thread (or no memory for one): the rows are converted here as they come.
        }
    }
    const auto done = static_cast<std::size_t>(rows);
    if (!worker_.joinable()) {
        convert(converted_, done);
        converted_ = done;
        ready_ = done;
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ready_ = done;
    }
    wake_.notify_one();
}

bool ArtPixelsStream::finish(int& badX, int& badY, int& badAlpha) {
    if (worker_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }
    if (rgba_ == nullptr || converted_ != height_) {
        badX = 0;
        badY = 0;
        badAlpha = -1;
        return false;
    }
    if (refused_ != SIZE_MAX) {
        badX = static_cast<int>(refused_ % width_);
        badY = static_cast<int>(refused_ / width_);
        badAlpha = rgba_[4 * refused_ + 3];
        return false;
    }
    return true;
}

} // namespace neocast::assets

namespace neocast::assets {

namespace {

// One per thread: a byte for each colour word, 0 except while a group is being read.
std::array<std::uint8_t, kColourWords>& scratch() {
    thread_local std::array<std::uint8_t, kColourWords> marks{};
    return marks;
}

} // namespace

std::vector<std::uint32_t> groupColours(const ArtPixels& pixels, int width, int side,
                                        const ColourGroup& group) {
    std::array<std::uint8_t, kColourWords>& seen = scratch();
    std::vector<std::uint32_t> colours;
    const auto stride = static_cast<std::size_t>(width);
    for (const auto& [left, top] : group.tiles) {
        for (int y = 0; y < side; ++y) {
            const ArtPixel* row = pixels.data() + static_cast<std::size_t>(top + y) * stride +
                                  static_cast<std::size_t>(left);
            for (int x = 0; x < side; ++x) {
                const ArtPixel p = row[x];
                if (p != kTransparentPixel && seen[p] == 0) {
                    seen[p] = 1;
                    colours.push_back(p);
                }
            }
        }
    }
    for (const std::uint32_t c : colours) {
        seen[c] = 0;
    }
    return colours;
}

void indexGroup(const ArtPixels& pixels, int width, int side, const ColourGroup& group,
                const std::vector<std::uint32_t>& palette, std::uint8_t* indices) {
    std::array<std::uint8_t, kColourWords>& entry = scratch();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (palette[i] < kColourWords) {
            entry[palette[i]] = static_cast<std::uint8_t>(i + 1);
        }
    }
    const auto stride = static_cast<std::size_t>(width);
    for (const auto& [left, top] : group.tiles) {
        for (int y = 0; y < side; ++y) {
            const std::size_t at =
                static_cast<std::size_t>(top + y) * stride + static_cast<std::size_t>(left);
            for (int x = 0; x < side; ++x) {
                const ArtPixel p = pixels[at + static_cast<std::size_t>(x)];
                indices[at + static_cast<std::size_t>(x)] =
                    p == kTransparentPixel ? std::uint8_t{0} : entry[p];
            }
        }
    }
    for (const std::uint32_t c : palette) {
        if (c < kColourWords) {
            entry[c] = 0;
        }
    }
}

} // namespace neocast::assets
