#include "bench_support.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace neocast::bench {

const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        const char* base = std::getenv("NEOCAST_BENCH_DIR");
        std::filesystem::path d =
            std::filesystem::path(
                base != nullptr ? base : std::filesystem::temp_directory_path().string()) /
            ("neocast-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

bool writeWhole(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

bool writeFloorFiles(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size,
                     bool withPalette) {
    bool ok = writeWhole(path, data, size);
    if (withPalette) {
        std::filesystem::path palette = path;
        palette.replace_extension(".pal");
        ok = writeWhole(palette, data, 32) && ok;
    }
    return ok;
}

namespace {

// libpng reports errors by longjmp; nothing with a destructor is created after the setjmp.
bool readIndexedRows(png_structp png, png_infop info, std::FILE* file, PixelAllocator allocate,
                     void* context, std::uint32_t& width, std::uint32_t& height) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_packing(png);
    png_read_update_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != width) {
        return false; // one byte a pixel: indexed input only
    }
    std::uint8_t* pixels = allocate(context, static_cast<std::size_t>(width) * height);
    if (pixels == nullptr) {
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, pixels + static_cast<std::size_t>(y) * width, nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool decodeIndexedPng(const std::filesystem::path& path, PixelAllocator allocate, void* context,
                      std::uint32_t& width, std::uint32_t& height) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = png != nullptr && info != nullptr &&
                    readIndexedRows(png, info, file, allocate, context, width, height);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

bool spawnOnce(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace neocast::bench
