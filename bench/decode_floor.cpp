// The least a command-line converter must do, as a process of its own: start, decode the PNG
// with libpng into fresh memory, then create the two output files with one write each. The host
// end-to-end benchmark runs it beside neocast, so that both pay process start-up and the first
// touch of a new image buffer.
//
//     decode_floor IN.png OUT.spr
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_support.h"

namespace {

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

using Pixels = std::unique_ptr<std::uint8_t[], FreeDeleter>;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Pixels pixels;
};

// Fresh memory for the image, into the Pixels that `context` points to, with the same huge-page
// hint neocast gives: first touching 16 MiB page by page would otherwise dominate the floor.
std::uint8_t* freshImage(void* context, std::size_t pixels) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t rounded = (pixels + kHuge - 1) / kHuge * kHuge;
    auto& image = *static_cast<Pixels*>(context);
    image.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded)));
    if (image) {
        madvise(image.get(), rounded, MADV_HUGEPAGE);
    }
    return image.get();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_floor IN.png OUT.spr\n");
        return 2;
    }
    Image image;
    if (!neocast::bench::decodeIndexedPng(argv[1], freshImage, &image.pixels, image.width,
                                          image.height)) {
        std::fprintf(stderr, "decode_floor: cannot decode %s\n", argv[1]);
        return 1;
    }
    // The sprite file holds half a byte a pixel; the decoded pixels serve as the ready buffer.
    const std::size_t bytes = static_cast<std::size_t>(image.width) * image.height / 2;
    if (!neocast::bench::writeFloorFiles(argv[2], image.pixels.get(), bytes, true)) {
        std::fprintf(stderr, "decode_floor: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
