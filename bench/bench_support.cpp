/*
 * Supplies what the benchmarks share: a scratch directory per process, plain file writes that
 * serve as the I/O floor, a bare libpng decode of indexed images, and a helper that runs a child
 * process and checks its exit code. A floor program's arguments pass through the decoder, which
 * asks a caller-supplied allocator for the pixel memory once the image size is known and then
 * fills it row by row. Failures come back as false or a nonzero code, so a caller has to check
 * them.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../host/png_io.h"

extern char** environ;

namespace neocast::bench {

// The directory is chosen and created on the first call and then kept, so later changes to the
// environment variable have no effect. The process id in the name keeps benches that run at the
// same time apart.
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

namespace {

// Opens `path` with `flags` and writes `size` bytes with one write call (more only if the system
// takes fewer at once).
bool writeOnce(const std::filesystem::path& path, int flags, const std::uint8_t* data,
               std::size_t size) {
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    // A short write advances the pointer and loops for the rest; a return of zero or less ends the
    // loop as a failure. With size 0 the loop is skipped and the file is just created or
    // truncated.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write, and an error it reports also fails the call.
    return ::close(fd) == 0 && ok;
}

// Swaps the extension, so paired.spr gives paired.pal in the same directory.
std::filesystem::path paletteBeside(const std::filesystem::path& path) {
    std::filesystem::path palette = path;
    palette.replace_extension(".pal");
    return palette;
}

constexpr int kTruncate = O_WRONLY | O_CREAT | O_TRUNC;

} // namespace

bool writeWhole(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    return writeOnce(path, kTruncate, data, size);
}

bool writeFloorFiles(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size,
                     const std::uint8_t* palette) {
    bool ok = writeOnce(path, kTruncate, data, size);
    if (palette != nullptr) {
        // The write stands before ok, so the palette file is written even when the first file
        // failed.
        ok = writeOnce(paletteBeside(path), kTruncate, palette, 32) && ok;
    }
    return ok;
}

bool newFloorFiles(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size,
                   const std::uint8_t* palette) {
    ::unlink(path.c_str());
    // O_EXCL makes the open fail if the file still exists after the unlink, so success means that
    // a new file was created.
    bool ok = writeOnce(path, O_WRONLY | O_CREAT | O_EXCL, data, size);
    if (palette != nullptr) {
        const std::filesystem::path beside = paletteBeside(path);
        ::unlink(beside.c_str());
        ok = writeOnce(beside, O_WRONLY | O_CREAT | O_EXCL, palette, 32) && ok;
    }
    return ok;
}

// The pixels come from aligned_alloc, so they must go back through free, not delete.
void FreeDeleter::operator()(std::uint8_t* p) const {
    std::free(p);
}

// Rounds up to whole 2 MiB blocks, because aligned_alloc wants a multiple of the alignment:
// 256x256 pixels (65536 bytes) take 2097152, while 4096x4096 is exactly 8 blocks and stays as it
// is. The context owns the memory, and a second call with the same context frees the earlier
// image.
std::uint8_t* freshPixels(void* context, std::size_t pixels) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t rounded = (pixels + kHuge - 1) / kHuge * kHuge;
    auto& image = *static_cast<FreshPixels*>(context);
    image.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded)));
    if (image) {
        // Only a hint: the result is ignored, and the buffer works with ordinary pages too.
        madvise(image.get(), rounded, MADV_HUGEPAGE);
    }
    return image.get();
}

namespace {

// libpng reports errors by longjmp; nothing with a destructor is created after the setjmp (the
// packed row buffer belongs to the caller).
bool readIndexedRows(png_structp png, png_infop info, std::FILE* file, PixelAllocator allocate,
                     void* context, std::uint32_t& width, std::uint32_t& height,
                     std::uint8_t* palette, std::vector<std::uint8_t>& packed) {
    // A libpng error in any call below lands here a second time and becomes a plain false. By then
    // the size, the palette and some rows may already have been written.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
        png_get_PLTE(png, info, &entries, &count) == 0) {
        return false; // non-interlaced indexed input only
    }
    // Fills 16 RGB entries, 48 bytes, with black for those the PNG lacks; entries past the
    // sixteenth are dropped. A null palette skips the loop.
    for (int i = 0; palette != nullptr && i < 16; ++i) {
        const png_color c = i < count ? entries[i] : png_color{0, 0, 0};
        palette[3 * i] = c.red;
        palette[3 * i + 1] = c.green;
        palette[3 * i + 2] = c.blue;
    }
    std::uint8_t* pixels = allocate(context, static_cast<std::size_t>(width) * height);
    if (pixels == nullptr) {
        return false;
    }
    packed.resize(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * width;
        // 8-bit rows are decoded straight into the image. Shallower ones go through the packed
        // buffer: at 4 bits a row of 256 pixels arrives as 128 bytes and is spread to 256.
        png_read_row(png, depth == 8 ? row : packed.data(), nullptr);
        if (depth < 8) {
            host::unpackIndices(packed.data(), row, width, depth);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool decodeIndexedPng(const std::filesystem::path& path, PixelAllocator allocate, void* context,
                      std::uint32_t& width, std::uint32_t& height, std::uint8_t* palette) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // The reader's stream buffer.
    static_cast<void>(std::setvbuf(file, nullptr, _IOFBF, std::size_t{1} << 16));
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> packed;
    const bool ok =
        png != nullptr && info != nullptr &&
        readIndexedRows(png, info, file, allocate, context, width, height, palette, packed);
    // Reached on success and failure alike, since errors inside the reader return instead of
    // jumping past this point.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

// Returns an exit code for main: 2 for a wrong argument count, 1 for a failed decode, 0 when the
// image is filled. The input is an index into argv, so 1 is the first operand.
int readFloorInput(int argc, char** argv, const char* name, const char* usage, int operands,
                   int input, FreshImage& image) {
    if (argc != operands + 1) {
        std::fprintf(stderr, "usage: %s %s\n", name, usage);
        return 2;
    }
    if (!decodeIndexedPng(argv[input], freshPixels, &image.pixels, image.width, image.height,
                          image.palette)) {
        std::fprintf(stderr, "%s: cannot decode %s\n", name, argv[input]);
        return 1;
    }
    return 0;
}

// The argument pointers refer to the strings in args, which must hold at least the program's path,
// as no PATH search is made. Blocks until the child ends; a child killed by a signal counts as
// failure whatever code was expected.
bool spawnOnce(std::vector<std::string>& args, int expected) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // When a failing exit is what the caller expects, the child's error messages are discarded to
    // keep them out of the bench output.
    if (expected != 0) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int status = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == expected;
}

} // namespace neocast::bench
