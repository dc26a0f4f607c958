#include "png_io.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "files.h"

namespace neocast::host {

const char* const kColourIndexRule =
    "Grey, RGB and RGBA PNGs (any bit depth; 16-bit channels are scaled to 8 bits) may hold at "
    "most 16 distinct colours. When the image has fully transparent pixels (alpha 0), they all "
    "take index 0 whatever their colour, and palette entry 0 is black. The other colours take "
    "the next free indices in the order in which they first appear, reading rows from the top "
    "and each row from the left; so without transparent pixels the top-left pixel's colour is "
    "index 0. Partial alpha is ignored: such a pixel counts by its colour.";

void unpackIndices(const std::uint8_t* packed, std::uint8_t* out, std::size_t width, int bitDepth) {
    if (bitDepth == 4) {
        // A plain loop over whole bytes, which the compiler vectorises.
        const std::size_t pairs = width / 2;
        for (std::size_t i = 0; i < pairs; ++i) {
            out[2 * i] = static_cast<std::uint8_t>(packed[i] >> 4);
            out[2 * i + 1] = static_cast<std::uint8_t>(packed[i] & 0x0F);
        }
        if (width % 2 != 0) {
            out[width - 1] = static_cast<std::uint8_t>(packed[pairs] >> 4);
        }
        return;
    }
    const auto depth = static_cast<unsigned>(bitDepth);
    const unsigned mask = (1u << depth) - 1;
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t bit = x * depth;
        const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
        out[x] = static_cast<std::uint8_t>((packed[bit / 8] >> shift) & mask);
    }
}

namespace {

namespace fs = std::filesystem;
using geometry::kPaletteEntries;

constexpr int kMaxIndex = kPaletteEntries - 1;

// What libpng's error handler reaches: the jump target and the reason. Plain data only, so that
// the longjmp out of libpng skips no destructor.
struct PngErrorSink {
    std::jmp_buf jump;
    char reason[200];
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    static_cast<void>(std::snprintf(sink->reason, sizeof sink->reason, "%s", message));
    std::longjmp(sink->jump, 1);
}

// libpng's warnings (unknown profiles, benign chunk errors) are not the user's business here.
void onPngWarning(png_structp, png_const_charp) {}

// Reads through stdio so that a short read says whether the file ended or the read failed;
// libpng's own reader says "Read Error" for both.
void readFromFile(png_structp png, png_bytep data, size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, file) != length) {
        png_error(png, std::feof(file) != 0 ? "the file ends too early (truncated)" : "read error");
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng's structures for reading or writing, destroyed with the object.
template <bool Writing>
class PngStructs {
public:
    explicit PngStructs(PngErrorSink* sink)
        : png_(Writing
                   ? png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, onPngError, onPngWarning)
                   : png_create_read_struct(PNG_LIBPNG_VER_STRING, sink, onPngError, onPngWarning)),
          info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;
    ~PngStructs() {
        if (png_ == nullptr) {
            return;
        }
        if constexpr (Writing) {
            png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
        } else {
            png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
        }
    }
    bool ok() const { return info_ != nullptr; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_;
    png_infop info_;
};
using ReadStruct = PngStructs<false>;
using WriteStruct = PngStructs<true>;

// The header as read, and the layout of the rows after the transformations asked for: one byte
// per pixel for indexed PNGs (packed as stored when `packed`, for unpackIndices), RGBA with 8 bits
// per channel for every other kind.
struct Header {
    png_uint_32 width;
    png_uint_32 height;
    std::uint64_t storedBytes; // the pixels as the file stores them, before decompression
    bool indexed;
    bool packed;
    int bitDepth;
    std::size_t rowBytes;
    int paletteSize;
    png_color palette[256];
};

// Deflate turns one byte into at most 1032 (a 258-byte match in two bits); the slack covers the
// last partial block and the zlib header.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint64_t kInflateSlack = 4096;

// The bytes of the IDAT chunks, read off their headers without reading the data: libpng has just
// read the first one's header when png_read_info returns, and they follow each other. Where that
// is not so, all that is left of the file counts. The count stops once it reaches `enough`, so
// that an honest image costs a header or two, not one read per chunk.
std::uint64_t compressedImageBytes(std::FILE* file, std::uint64_t enough) {
    const int fd = fileno(file);
    const long position = std::ftell(file);
    struct stat status {};
    if (position < 8 || fd < 0 || fstat(fd, &status) != 0) {
        return UINT64_MAX;
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    const auto rest = fileSize > static_cast<std::uint64_t>(position)
                          ? fileSize - static_cast<std::uint64_t>(position)
                          : 0;
    std::uint64_t total = 0;
    auto offset = static_cast<std::uint64_t>(position) - 8;
    while (total < enough) {
        unsigned char chunk[8];
        if (pread(fd, chunk, sizeof chunk, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(sizeof chunk)) {
            break;
        }
        if (std::memcmp(chunk + 4, "IDAT", 4) != 0) {
            break;
        }
        const std::uint64_t length = (std::uint64_t{chunk[0]} << 24) |
                                     (std::uint64_t{chunk[1]} << 16) |
                                     (std::uint64_t{chunk[2]} << 8) | std::uint64_t{chunk[3]};
        total += length;
        offset += 12 + length;
    }
    return total == 0 && offset == static_cast<std::uint64_t>(position) - 8 ? rest
                                                                            : std::min(total, rest);
}

// Which indexed PNGs are read as indices: those of at most `upTo` palette entries and, when
// `opaqueEntries`, whose tRNS chunk (if any) leaves every entry but 0 opaque. The others are
// read as RGBA, the tRNS chunk as alpha.
struct IndexedRule {
    int upTo = 256;
    bool opaqueEntries = false;
};

// Whether the tRNS chunk gives an entry other than 0 an alpha below 255.
bool seeThroughEntries(png_structp png, png_infop info) {
    png_bytep alpha = nullptr;
    int count = 0;
    if (png_get_tRNS(png, info, &alpha, &count, nullptr) == 0 || alpha == nullptr) {
        return false;
    }
    for (int i = 1; i < count; ++i) {
        if (alpha[i] != 255) {
            return true;
        }
    }
    return false;
}

// The two functions that call setjmp. They hold nothing with a destructor, and everything that
// needs one (the file, libpng's structures, the row buffers) belongs to their callers.
bool readHeader(png_structp png, png_infop info, std::FILE* file, PngErrorSink& sink,
                Header& header, IndexedRule rule = {}) {
    if (setjmp(sink.jump) != 0) {
        return false;
    }
    png_set_read_fn(png, file, readFromFile);
    png_read_info(png, info);
    header.storedBytes = std::uint64_t{png_get_image_height(png, info)} *
                         ((std::uint64_t{png_get_image_width(png, info)} *
                               png_get_channels(png, info) * png_get_bit_depth(png, info) +
                           7) /
                          8);
    header.indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    if (header.indexed) {
        png_colorp entries = nullptr;
        int stored = 0;
        header.indexed = (png_get_PLTE(png, info, &entries, &stored) == 0 || stored <= rule.upTo) &&
                         !(rule.opaqueEntries && seeThroughEntries(png, info));
    }
    header.bitDepth = png_get_bit_depth(png, info);
    // The 1, 2 and 4-bit rows of a non-interlaced PNG are read as stored and unpacked by
    // unpackIndices: libpng's own unpacking (png_set_packing) doubles the time of a 4-bit decode.
    // libpng unpacks the passes of an interlaced one, which it places pixel by pixel anyway.
    header.packed = header.indexed && header.bitDepth < 8 &&
                    png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
    if (header.indexed) {
        if (!header.packed) {
            png_set_packing(png); // 1, 2 and 4-bit indices to one byte each, values unchanged
        }
    } else {
        png_set_expand(png); // grey below 8 bits to 8, a tRNS colour to alpha
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER); // no-op when there is alpha already
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.rowBytes = png_get_rowbytes(png, info);
    header.paletteSize = 0;
    png_colorp palette = nullptr;
    int count = 0;
    if (header.indexed && png_get_PLTE(png, info, &palette, &count) != 0) {
        header.paletteSize = count;
        std::memcpy(header.palette, palette, sizeof(png_color) * static_cast<std::size_t>(count));
    }
    return true;
}

// The OR of a row's bytes: an index above 15 shows as a bit above the low nibble. A plain loop,
// which the compiler vectorises.
std::uint8_t orOfBytes(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bits = static_cast<std::uint8_t>(bits | bytes[i]);
    }
    return bits;
}

// `rows` are the image's rows. `bits` receives the OR of every index, or of every byte of every
// RGBA row: a non-interlaced image is read row by row and each row is ORed while it is still in
// the cache; an interlaced one is complete only after its last pass. Packed rows go through
// `packedRow` and hold no index above 15, so they are not ORed.
bool readRows(png_structp png, png_infop info, const Header& header, png_bytepp rows,
              std::uint8_t* packedRow, std::uint8_t& bits, const RowsDecoded* rowsDecoded,
              PngErrorSink& sink) {
    if (setjmp(sink.jump) != 0) {
        return false;
    }
    bits = 0;
    if (header.packed) {
        for (std::size_t y = 0; y < header.height; ++y) {
            png_read_row(png, packedRow, nullptr);
            unpackIndices(packedRow, rows[y], header.width, header.bitDepth);
        }
        png_read_end(png, info);
        return true;
    }
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (interlaced) {
        png_read_image(png, rows);
    }
    // RGBA rows are told in bands of this many, and once more when all are there.
    constexpr std::size_t kRowsABand = 32;
    const bool tell = rowsDecoded != nullptr && *rowsDecoded && !header.indexed;
    const auto width = static_cast<int>(header.width);
    const auto height = static_cast<int>(header.height);
    for (std::size_t y = 0; y < header.height; ++y) {
        if (!interlaced) {
            png_read_row(png, rows[y], nullptr);
        }
        bits = static_cast<std::uint8_t>(bits | orOfBytes(rows[y], header.rowBytes));
        if (tell && !interlaced && (y + 1) % kRowsABand == 0) {
            (*rowsDecoded)(rows[0], width, height, static_cast<int>(y + 1));
        }
    }
    png_read_end(png, info);
    if (tell) {
        (*rowsDecoded)(rows[0], width, height, height);
    }
    return true;
}

// An 8-bit image of `colourType`: indexed with `entries` of `palette`, or RGBA (no palette).
bool writeRows(png_structp png, png_infop info, std::FILE* file, png_uint_32 width,
               png_uint_32 height, int colourType, png_colorp palette, int entries, png_bytepp rows,
               PngErrorSink& sink) {
    if (setjmp(sink.jump) != 0) {
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette != nullptr) {
        png_set_PLTE(png, info, palette, entries);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

static_assert(kMaxPngSide == PNG_USER_WIDTH_MAX, "the widest PNG is libpng's");
static_assert(kMaxPngSide == PNG_USER_HEIGHT_MAX, "the tallest PNG is libpng's");

// Either kind of image into an open stream, `bytesPerPixel` a pixel row by row, flushed. False
// with `error` set.
bool writeStream(std::FILE* file, int width, int height, const std::uint8_t* pixels,
                 std::size_t bytesPerPixel, int colourType, png_colorp palette, int entries,
                 std::string& error) {
    if (width < 1 || height < 1 || static_cast<std::uint32_t>(width) > kMaxPngSide ||
        static_cast<std::uint32_t>(height) > kMaxPngSide) {
        error = "the image is " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels, past libpng's limit of 1 to " + std::to_string(kMaxPngSide) +
                " pixels a side";
        return false;
    }
    PngErrorSink sink{};
    WriteStruct png(&sink);
    if (!png.ok()) {
        error = "libpng cannot start (out of memory)";
        return false;
    }
    // libpng takes non-const row pointers even for writing; it does not write through them.
    const std::size_t stride = bytesPerPixel * static_cast<std::size_t>(width);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = const_cast<png_bytep>(pixels) + y * stride;
    }
    if (!writeRows(png.png(), png.info(), file, static_cast<png_uint_32>(width),
                   static_cast<png_uint_32>(height), colourType, palette, entries, rows.data(),
                   sink)) {
        error = sink.reason;
        return false;
    }
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// A large image buffer is touched page by page as it is filled; on Linux, asking for huge pages
// before the first touch turns thousands of page faults into a few. Only a hint: where the
// kernel does not follow it, nothing changes.
void preferHugePages([[maybe_unused]] std::uint8_t* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(data) % kHuge;
    const std::size_t skip = misalignment == 0 ? 0 : kHuge - misalignment;
    if (size > skip + kHuge) {
        madvise(data + skip, (size - skip) / kHuge * kHuge, MADV_HUGEPAGE);
    }
#endif
}

std::string at(std::size_t x, std::size_t y) {
    char text[48];
    static_cast<void>(std::snprintf(text, sizeof text, "(%zu, %zu)", x, y));
    return text;
}

std::string hexColour(const std::uint8_t* rgb) {
    char text[8];
    static_cast<void>(std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]));
    return text;
}

void setEntry(IndexedImage& image, int index, std::uint8_t red, std::uint8_t green,
              std::uint8_t blue) {
    std::uint8_t* entry = &image.palette[3 * static_cast<std::size_t>(index)];
    entry[0] = red;
    entry[1] = green;
    entry[2] = blue;
}

// `bits` is the OR of all indices; only when it shows one above 15 is the first such pixel
// searched for.
bool takeIndices(const Header& header, std::uint8_t bits, IndexedImage& image, std::string& error) {
    const std::size_t width = header.width;
    for (std::size_t y = 0; bits > kMaxIndex && y < header.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            if (row[x] > kMaxIndex) {
                error = "pixel " + at(x, y) + " has index " + std::to_string(row[x]) +
                        "; indices above " + std::to_string(kMaxIndex) +
                        " do not fit the 4 bits per pixel that the plug-ins keep";
                return false;
            }
        }
    }
    const int kept = header.paletteSize < kPaletteEntries ? header.paletteSize : kPaletteEntries;
    for (int i = 0; i < kept; ++i) {
        setEntry(image, i, header.palette[i].red, header.palette[i].green, header.palette[i].blue);
    }
    return true;
}

// kColourIndexRule, on RGBA rows.
bool buildPalette(const Header& header, const PixelBytes& rows, IndexedImage& image,
                  std::string& error) {
    const std::size_t width = header.width;
    bool transparent = false;
    for (std::size_t y = 0; y < header.height && !transparent; ++y) {
        const std::uint8_t* row = rows.data() + y * header.rowBytes;
        for (std::size_t x = 0; x < width; ++x) {
            if (row[4 * x + 3] == 0) {
                transparent = true;
                break;
            }
        }
    }
    // Colours as 0xRRGGBB; index 0 is left out of the search when it stands for transparency.
    std::uint32_t colours[kPaletteEntries];
    int count = transparent ? 1 : 0;
    const int first = count;
    for (std::size_t y = 0; y < header.height; ++y) {
        const std::uint8_t* row = rows.data() + y * header.rowBytes;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + 4 * x;
            std::uint8_t index = 0;
            if (p[3] != 0) {
                const std::uint32_t colour =
                    (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
                int i = first;
                while (i < count && colours[i] != colour) {
                    ++i;
                }
                if (i == count) {
                    if (count == kPaletteEntries) {
                        error = "pixel " + at(x, y) + " has colour " + hexColour(p) +
                                ", the 17th distinct colour; an image may hold at most 16 "
                                "colours (fully transparent pixels count as one), as the "
                                "plug-ins keep 4 bits per pixel";
                        return false;
                    }
                    colours[count++] = colour;
                    setEntry(image, i, p[0], p[1], p[2]);
                }
                index = static_cast<std::uint8_t>(i);
            }
            image.pixels[y * width + x] = index;
        }
    }
    return true;
}

// Reads a PNG: indexed ones (as `rule` says) into image.pixels with `bits` the OR of their
// indices, all others as RGBA into `rows`; the header tells which.
bool readPng(const fs::path& path, IndexedRule rule, IndexedImage& image, Header& header,
             PixelBytes& rows, std::uint8_t& bits, std::string& error,
             const RowsDecoded* rowsDecoded = nullptr) {
    image = IndexedImage{};
    File file(openInput(path, error));
    if (!file) {
        error = "cannot be read: " + error;
        return false;
    }
    // libpng asks for a few KiB at a time; a larger stream buffer turns the hundreds of reads of
    // a big PNG into a few dozen. Should it fail, the default buffer stays.
    static_cast<void>(std::setvbuf(file.get(), nullptr, _IOFBF, std::size_t{1} << 16));
    png_byte signature[8];
    const std::size_t got = std::fread(signature, 1, sizeof signature, file.get());
    if (got < sizeof signature && std::ferror(file.get()) != 0) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        error = "not a PNG file: it does not start with the PNG signature";
        return false;
    }
    PngErrorSink sink{};
    ReadStruct png(&sink);
    if (!png.ok()) {
        error = "libpng cannot start (out of memory)";
        return false;
    }
    png_set_sig_bytes(png.png(), sizeof signature);
    header = Header{};
    if (!readHeader(png.png(), png.info(), file.get(), sink, header, rule)) {
        error = std::string("cannot be read as a PNG file: ") + sink.reason;
        return false;
    }
    const std::uint64_t pixelCount = std::uint64_t{header.width} * header.height;
    if (pixelCount > 0x7FFFFFFF) {
        error = "the image is " + std::to_string(header.width) + "x" +
                std::to_string(header.height) +
                ", more than the 2147483647 pixels that a plug-in takes";
        return false;
    }
    // Nothing is allocated for the image before its compressed data could hold it.
    const std::uint64_t needed =
        header.storedBytes > kInflateSlack
            ? (header.storedBytes - kInflateSlack + kMaxInflateRatio - 1) / kMaxInflateRatio
            : 0;
    const std::uint64_t compressed = compressedImageBytes(file.get(), needed);
    if (compressed < needed) {
        error = "the PNG holds " + std::to_string(compressed) +
                " bytes of compressed image data, too few for a " + std::to_string(header.width) +
                "x" + std::to_string(header.height) +
                " image: it is damaged or truncated (the header may claim a wrong size)";
        return false;
    }
    // Indexed rows (one byte a pixel after unpacking) are decoded straight into the image; the
    // RGBA rows of other PNGs go to a buffer of their own.
    rows.clear();
    std::vector<png_bytep> rowPointers;
    try {
        if (header.indexed || rule.upTo == 256) {
            image.pixels.reserve(static_cast<std::size_t>(pixelCount));
            preferHugePages(image.pixels.data(), image.pixels.capacity());
            image.pixels.resize(static_cast<std::size_t>(pixelCount));
        }
        if (!header.indexed || header.packed) {
            rows.resize(header.packed ? header.rowBytes : header.rowBytes * header.height);
        }
        rowPointers.resize(header.height);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for a " + std::to_string(header.width) + "x" +
                std::to_string(header.height) + " image";
        return false;
    }
    std::uint8_t* const base = header.indexed ? image.pixels.data() : rows.data();
    const std::size_t stride = header.packed ? header.width : header.rowBytes;
    for (std::size_t y = 0; y < header.height; ++y) {
        rowPointers[y] = base + y * stride;
    }
    bits = 0;
    if (!readRows(png.png(), png.info(), header, rowPointers.data(), rows.data(), bits, rowsDecoded,
                  sink)) {
        error = std::string("cannot be read as a PNG file: ") + sink.reason;
        return false;
    }
    image.width = static_cast<int>(header.width);
    image.height = static_cast<int>(header.height);
    return true;
}

} // namespace

bool loadPng(const fs::path& path, IndexedImage& image, std::string& error) {
    Header header{};
    PixelBytes rows;
    std::uint8_t bits = 0;
    if (!readPng(path, {}, image, header, rows, bits, error)) {
        return false;
    }
    return header.indexed ? takeIndices(header, bits, image, error)
                          : buildPalette(header, rows, image, error);
}

bool loadArt(const fs::path& path, ArtImage& art, std::string& error,
             const RowsDecoded& rowsDecoded) {
    art = ArtImage{};
    Header header{};
    std::uint8_t bits = 0;
    if (!readPng(path, {kPaletteEntries, true}, art.indexed, header, art.rgba, bits, error,
                 &rowsDecoded)) {
        return false;
    }
    art.width = static_cast<int>(header.width);
    art.height = static_cast<int>(header.height);
    art.isIndexed = header.indexed;
    return !header.indexed || takeIndices(header, bits, art.indexed, error);
}

bool savePng(std::FILE* file, const IndexedImage& image, std::string& error) {
    png_color palette[kPaletteEntries + 2];
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        palette[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
    }
    palette[kPaletteEntries] = {0xFF, 0x00, 0xFF};
    palette[kPaletteEntries + 1] = {0xFF, 0xFF, 0xFF};
    const int entries = static_cast<int>(kPaletteEntries) + (image.marked ? 2 : 0);
    return writeStream(file, image.width, image.height, image.pixels.data(), 1,
                       PNG_COLOR_TYPE_PALETTE, palette, entries, error);
}

namespace {

// Either kind of image into a new file at `path`, closed; false with `error` set.
template <typename Image>
bool saveToFile(const fs::path& path, const Image& image, std::string& error) {
    File file(openFile(path, "wb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    if (!savePng(file.get(), image, error)) {
        return false;
    }
    if (std::fclose(file.release()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool savePng(const fs::path& path, const IndexedImage& image, std::string& error) {
    return saveToFile(path, image, error);
}

bool savePng(std::FILE* file, const RgbaImage& image, std::string& error) {
    return writeStream(file, image.width, image.height, image.rgba.data(), 4,
                       PNG_COLOR_TYPE_RGB_ALPHA, nullptr, 0, error);
}

bool savePng(const fs::path& path, const RgbaImage& image, std::string& error) {
    return saveToFile(path, image, error);
}

} // namespace neocast::host
