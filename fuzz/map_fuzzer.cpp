// Feeds the input to the map preview's reader and drawing (drawFromMap), the map's text in
// memory: the first byte chooses what is drawn (bit 0: the fix image "a", else the sprite "a";
// bit 1: all its frames, else frame bits 2-3), the rest is the map. The tile files and palettes
// it may list are written once, into a scratch folder: a cart's C ROM pair and S ROM, a CD's
// sprite and fix files, and a .pal of two palettes. Whatever the map, the preview must draw an
// image of whole RGBA pixels from files in that folder, or refuse with a message: one line of
// bounded length with no control character. A result that breaks this aborts like a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../assets/map_preview.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path folder;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

// A file of `size` bytes in a pattern of its own (`seed`), so that tiles differ.
void writePattern(const fs::path& path, std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 37 + seed * 101) & 0xFF);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// The messages' bound: a few names and excerpts of at most a few hundred bytes each.
constexpr std::size_t kLongestMessage = 4096;

void checkMessage(const std::string& text) {
    check(!text.empty() && text.size() <= kLongestMessage, "a message empty or unbounded");
    for (const char c : text) {
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
              "a control character in a message");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    folder = neocast::fuzzing::makeScratchDir("neocast-mapfuzz");
    // Four tiles in each file, as make_seeds.py's maps list them.
    writePattern(folder / "fuzz-c1.c1", 4 * 64, 1);
    writePattern(folder / "fuzz-c2.c2", 4 * 64, 2);
    writePattern(folder / "fuzz-s1.s1", 4 * 32, 3);
    writePattern(folder / "FUZZ_0.SPR", 4 * 128, 4);
    writePattern(folder / "FUZZ.FIX", 4 * 32, 5);
    writePattern(folder / "fuzz.pal", 2 * 32, 6);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    neocast::host::PreviewRequest request;
    if ((data[0] & 1U) != 0) {
        request.fix = "a";
    } else {
        request.sprite = "a";
    }
    request.allFrames = (data[0] & 2U) != 0;
    request.frame = (data[0] >> 2) & 3;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    neocast::host::RgbaImage image;
    std::vector<fs::path> inputs;
    neocast::assets::MapMessage message;
    const neocast::host::Outcome outcome =
        neocast::assets::drawFromMap(text, folder / "fuzz.json", request, image, inputs, message);
    if (outcome != neocast::host::Outcome::Done) {
        checkMessage(message.text);
        return 0;
    }
    check(image.width > 0 && image.height > 0, "an empty drawing");
    check(image.rgba.size() ==
              4 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
          "a drawing of the wrong size");
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
        check(image.rgba[i] == 0 || image.rgba[i] == 0xFF, "a pixel neither clear nor opaque");
    }
    check(!inputs.empty(), "a drawing from no tile file");
    for (const fs::path& path : inputs) {
        check(path.parent_path() == folder, "a tile file read from outside the map's folder");
    }
    return 0;
}
