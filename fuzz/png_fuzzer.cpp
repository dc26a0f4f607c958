// Feeds the input, as a file with its chunk CRCs mended, to the command-line host's PNG loading
// and colour-to-index step (loadPng). Whatever the bytes, the loader must either refuse them
// with a message or hand over an image the plug-ins can take: a positive size, exactly
// width x height index bytes, every index within the 16 palette entries. A result that breaks
// this aborts like a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "../host/png_io.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch;
fs::path input;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// The CRC-32 of PNG chunks (the zlib polynomial, reflected).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// Gives every whole chunk after the signature its correct CRC, so that a mutation of a chunk's
// contents reaches the code past libpng's CRC check instead of stopping there. (A damaged CRC is
// one more libpng error; a truncated file covers that path.)
void mendChunkCrcs(std::vector<std::uint8_t>& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = bigEndian32(&png[at]);
        if (length > png.size() - at - 12) {
            return;
        }
        const std::uint32_t crc = crc32(&png[at + 4], 4 + std::size_t{length});
        const std::size_t end = at + 8 + length;
        for (int i = 0; i < 4; ++i) {
            png[end + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
        at = end + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    scratch = neocast::fuzzing::makeScratchDir("neocast-pngfuzz");
    input = scratch / "input.png";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> png(data, data + size);
    // Every header goes through: the loader takes no memory for an image before the compressed
    // data could hold it, so a 50-byte file cannot ask for gigabytes.
    mendChunkCrcs(png);
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
    }
    neocast::host::IndexedImage image;
    std::string error;
    if (!neocast::host::loadPng(input, image, error)) {
        check(!error.empty(), "a refusal without a message");
        return 0;
    }
    check(image.width > 0 && image.height > 0, "a size the plug-ins cannot take");
    check(image.pixels.size() ==
              static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
          "pixel count");
    for (const std::uint8_t index : image.pixels) {
        check(index < neocast::geometry::kPaletteEntries, "an index beyond the 16 entries");
    }
    return 0;
}
