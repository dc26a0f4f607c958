// Feeds the input, as a file, to the command-line host's PNG loading and colour-to-index step
// (loadPng). Whatever the bytes, the loader must either refuse them with a message or hand over
// an image the plug-ins can take: a positive size, exactly width x height index bytes, every
// index within the 16 palette entries. A result that breaks this aborts like a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "../host/png_io.h"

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

void removeScratch() {
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    std::string pattern = (fs::temp_directory_path() / "neocast-pngfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch = pattern;
    input = scratch / "input.png";
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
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
