// The least a command-line converter must do, as a process of its own: start, decode the PNG
// with libpng into fresh memory, then create the two output files with one write each. The host
// end-to-end benchmark runs it beside neocast, so that both pay process start-up and the first
// touch of a new image buffer.
//
//     decode_floor IN.png OUT.spr
#include <png.h>
#include <sys/mman.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_support.h"

namespace {

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

struct Image {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::unique_ptr<std::uint8_t[], FreeDeleter> pixels;
};

// Fresh memory for the image, with the same huge-page hint neocast gives: first touching 16 MiB
// page by page would otherwise dominate the floor.
std::uint8_t* allocateImage(std::size_t size) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
    auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded));
    if (data != nullptr) {
        madvise(data, rounded, MADV_HUGEPAGE);
    }
    return data;
}

// libpng reports errors by longjmp; nothing with a destructor is created after the setjmp.
bool readRows(png_structp png, png_infop info, std::FILE* file, Image& image) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_packing(png);
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != image.width) {
        return false; // one byte a pixel: indexed input only
    }
    image.pixels.reset(allocateImage(static_cast<std::size_t>(image.width) * image.height));
    if (!image.pixels) {
        return false;
    }
    for (png_uint_32 y = 0; y < image.height; ++y) {
        png_read_row(png, image.pixels.get() + static_cast<std::size_t>(y) * image.width, nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

bool decode(const char* path, Image& image) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = png != nullptr && info != nullptr && readRows(png, info, file, image);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_floor IN.png OUT.spr\n");
        return 2;
    }
    Image image;
    if (!decode(argv[1], image)) {
        std::fprintf(stderr, "decode_floor: cannot decode %s\n", argv[1]);
        return 1;
    }
    // The sprite file holds half a byte a pixel; the decoded pixels serve as the ready buffer.
    const std::size_t bytes = static_cast<std::size_t>(image.width) * image.height / 2;
    std::string palette = argv[2];
    palette.replace(palette.size() - 3, 3, "pal");
    if (!neocast::bench::writeWhole(argv[2], image.pixels.get(), bytes) ||
        !neocast::bench::writeWhole(palette, image.pixels.get(), 32)) {
        std::fprintf(stderr, "decode_floor: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
