// libpng against libspng on the same PNG sets, each decoding to the form that neocast's reader
// takes: one byte per index for indexed PNGs, 8-bit RGBA for every other kind. In each round
// every decoder reads the whole set once, in an order that rotates from round to round, into a
// buffer reused across rounds; the table gives each decoder's median time and the median of its
// per-round ratios to the first decoder, per set.
//
//     png_decoders [--rounds N] [NAME=DIR ...]
//
// The generated sets are those of the other benchmarks (the host bench's 4096x4096 input, also
// at 4 bits per pixel, and the asset build bench's 200 sheets); each DIR adds the PNGs under it,
// split into its indexed PNGs and the others.
#include <png.h>
#include <spng.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../host/png_io.h"
#include "bench_inputs.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What every decoder produces: the image as the reader keeps it before its palette step.
struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Decides how `pixels` is read: true means one byte per pixel holding a palette index, false
    // four bytes per pixel (RGBA). A 10x10 image thus takes 100 or 400 bytes.
    bool indexed = false;
    Bytes pixels; // reused: resized, never shrunk
};

// ---- libpng

struct LibpngSettings {
    bool packedRows = false;      // 1, 2 and 4-bit rows read as stored, unpacked by the reader's
                                  // unpackIndices (else png_set_packing)
    bool wholeFile = false;       // the file read into memory first, then handed out in slices
    std::size_t idatReadSize = 0; // png_set_compression_buffer_size; 0 keeps libpng's 8 KiB
    bool maximumWindow = false;   // PNG_MAXIMUM_INFLATE_WINDOW
    // Checks left out, which changes what is refused: only to show what they cost.
    bool skipCrc = false;   // chunk CRCs
    bool skipAdler = false; // the zlib stream's Adler-32
};

// A cursor over file bytes that someone else owns; the bytes must outlive every read through it.
// `at` never passes `size`, so `size - at` is what is left and cannot wrap.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

// libpng's read callback has no result to return: it either delivers all `length` bytes or leaves
// through png_error, which jumps back to the setjmp in libpngRows.
void readFromMemory(png_structp png, png_bytep out, size_t length) {
    auto* in = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Compared by subtraction, because `at + length` could overflow for a huge length.
    if (in->size - in->at < length) {
        png_error(png, "the file ends too early (truncated)");
    }
    std::memcpy(out, in->data + in->at, length);
    in->at += length;
}

void readFromStdio(png_structp png, png_bytep out, size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    // End of file and a read error both give a short count, and either one ends the decode.
    if (std::fread(out, 1, length, file) != length) {
        png_error(png, "the file ends too early (truncated)");
    }
}

// Runs every libpng call that reads the image under one setjmp. An error jumps out without running
// destructors, so this function creates no owning objects: `rows`, `packed` and the pixels belong
// to the callers, and decodeLibpng frees the libpng structs whichever way this ends.
bool libpngRows(png_structp png, png_infop info, Decoded& out, std::vector<png_bytep>& rows,
                bool packedRows, Bytes& packed) {
    // Zero on the direct call; control comes back here with a nonzero value when libpng reports an
    // error in any call below.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_read_info(png, info);
    out.indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    const int depth = png_get_bit_depth(png, info);
    // 8-bit indices already take a byte each, so the reader's own unpacking matters only for
    // depths 1, 2 and 4.
    const bool unpack = out.indexed && packedRows && depth < 8;
    if (out.indexed) {
        if (!unpack) {
            png_set_packing(png);
        }
    } else {
        // Together these turn every non-palette kind into four bytes per pixel: small grey depths
        // grow to 8 bits and tRNS becomes alpha, 16-bit samples are scaled down, grey is repeated
        // into RGB, and images still without alpha get 0xFF. This must match what spngRows
        // produces, or runSet stops.
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    // The pass count it returns is not needed: interlaced images go through png_read_image, which
    // runs all the passes itself.
    png_set_interlace_handling(png);
    // Has to follow the transformations and precede png_get_rowbytes, which then reports the
    // transformed size: an 8-bit RGB row of 100 pixels counts 400 bytes instead of 300.
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (unpack) {
        out.pixels.resize(std::size_t{out.width} * out.height);
        if (interlaced) {
            // Each pass fills in only some pixels of a row, so the whole packed image is held
            // until the last pass is done; only then can rows be unpacked. At 4 bits, a row of 9
            // pixels takes 5 bytes here and 9 in the image.
            packed.resize(rowBytes * out.height);
            rows.resize(out.height);
            for (std::size_t y = 0; y < out.height; ++y) {
                rows[y] = packed.data() + y * rowBytes;
            }
            png_read_image(png, rows.data());
            for (std::size_t y = 0; y < out.height; ++y) {
                neocast::host::unpackIndices(rows[y], out.pixels.data() + y * out.width, out.width,
                                             depth);
            }
        } else {
            // Without interlacing a row is complete once read, so one packed row is enough and is
            // overwritten each time.
            packed.resize(rowBytes);
            for (std::size_t y = 0; y < out.height; ++y) {
                png_read_row(png, packed.data(), nullptr);
                neocast::host::unpackIndices(packed.data(), out.pixels.data() + y * out.width,
                                             out.width, depth);
            }
        }
        png_read_end(png, info);
        return true;
    }
    // `rowBytes` is the width for indexed images and four times the width for the others, so rows
    // lie back to back with no padding, as the comparison in runSet expects.
    out.pixels.resize(rowBytes * out.height);
    rows.resize(out.height);
    for (std::size_t y = 0; y < out.height; ++y) {
        rows[y] = out.pixels.data() + y * rowBytes;
    }
    if (interlaced) {
        png_read_image(png, rows.data());
    } else {
        for (std::size_t y = 0; y < out.height; ++y) {
            png_read_row(png, rows[y], nullptr);
        }
    }
    // Reads the chunks after the image data up to the end of the file's PNG stream, so an error
    // there fails the decode even though the pixels are complete.
    png_read_end(png, info);
    return true;
}

// Opens the file, applies the settings and leaves the reading to libpngRows. Opening, setting up
// and closing are all inside the time that runSet measures.
bool decodeLibpng(const fs::path& path, Decoded& out, const LibpngSettings& settings) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // setvbuf must come before the first read of the stream. Both libraries get the same 64 KiB
    // buffer, so their stdio costs stay comparable.
    static_cast<void>(std::setvbuf(file, nullptr, _IOFBF, std::size_t{1} << 16));
    Bytes whole;
    MemoryReader memory{};
    if (settings.wholeFile) {
        struct stat status {};
        if (fstat(fileno(file), &status) != 0) {
            std::fclose(file);
            return false;
        }
        whole.resize(static_cast<std::size_t>(status.st_size));
        if (std::fread(whole.data(), 1, whole.size(), file) != whole.size()) {
            std::fclose(file);
            return false;
        }
        // Points into `whole`, which must not be resized or destroyed until the decode is over.
        memory = {whole.data(), whole.size(), 0};
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (settings.wholeFile) {
        png_set_read_fn(png, &memory, readFromMemory);
    } else {
        png_set_read_fn(png, file, readFromStdio);
    }
    if (settings.idatReadSize != 0) {
        png_set_compression_buffer_size(png, settings.idatReadSize);
    }
    if (settings.maximumWindow) {
        png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    }
    if (settings.skipCrc) {
        // Critical and ancillary chunks alike are used without a warning when their CRC is wrong.
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    }
    if (settings.skipAdler) {
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    }
    std::vector<png_bytep> rows;
    // Keeps its capacity from one file to the next, so that repeated decodes do not pay for a new
    // allocation; `rows` is built anew for each file.
    static thread_local Bytes packed;
    const bool ok = libpngRows(png, info, out, rows, settings.packedRows, packed);
    // Reached after success and after a libpng error alike, since libpngRows turns the jump into a
    // plain false.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

// ---- libspng

int readStdio(spng_ctx*, void* user, void* dest, size_t length) {
    // The callback must fill the whole request; 0 reports success, and a short read is told apart
    // as end of file or I/O error.
    auto* file = static_cast<std::FILE*>(user);
    if (std::fread(dest, 1, length, file) != length) {
        return std::feof(file) != 0 ? SPNG_IO_EOF : SPNG_IO_ERROR;
    }
    return 0;
}

// How the bytes reach libspng: through readStdio, through libspng's own file reader, or from a
// buffer holding the whole file.
enum class SpngInput { Stream, File, Buffer };

// libpng's png_set_scale_16, on host-order samples: v * 255 / 65535, rounded.
void scale16(const std::uint8_t* wide, std::uint8_t* out, std::size_t samples) {
    // `samples` counts 16-bit values, not pixels: 10 RGBA pixels are 40 samples, 80 bytes in and
    // 40 out. The high byte is corrected by -1, 0 or 1: 0x12FF gives 18 + ((255 - 18 + 128) *
    // 65535 >> 24) = 19, where the high byte alone would give 18. For 0xFF00 the bracket is
    // negative and the arithmetic shift yields -1, so 254.
    for (std::size_t i = 0; i < samples; ++i) {
        std::uint16_t v;
        // Copied because `wide` is a byte pointer with no promise of 16-bit alignment.
        std::memcpy(&v, wide + 2 * i, 2);
        const int high = v >> 8;
        out[i] = static_cast<std::uint8_t>(high + ((((v & 0xFF) - high + 128) * 65535) >> 24));
    }
}

// Indexed rows as stored (unpacked here below 8 bits), every other kind as 8-bit RGBA: from
// libspng's RGBA8 up to 8 bits a sample, from its RGBA16 scaled as libpng scales above (libspng
// itself keeps the high byte).
bool spngRows(spng_ctx* ctx, Decoded& out, Bytes& scratch) {
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx, &ihdr) != 0) {
        return false;
    }
    out.width = ihdr.width;
    out.height = ihdr.height;
    out.indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    const bool wide = !out.indexed && ihdr.bit_depth == 16;
    const int fmt = out.indexed ? SPNG_FMT_PNG : wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    const std::size_t outRow = std::size_t{ihdr.width} * (out.indexed ? 1 : 4);
    out.pixels.resize(outRow * ihdr.height);
    // With the progressive flag this call only prepares the decode, hence no buffer; the rows come
    // from spng_decode_row below. The TRNS flag applies tRNS transparency, as png_set_expand does
    // on the libpng side.
    if (spng_decode_image(ctx, nullptr, 0, fmt, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS) != 0) {
        return false;
    }
    const bool interlaced = ihdr.interlace_method != 0;
    const bool unpack = out.indexed && ihdr.bit_depth < 8;
    // What a decoded row takes before it reaches the image, when not the image's row itself.
    const std::size_t scratchRow = wide     ? std::size_t{ihdr.width} * 8
                                   : unpack ? (std::size_t{ihdr.width} * ihdr.bit_depth + 7) / 8
                                            : 0;
    if (unpack && interlaced) {
        // Passes are ORed into packed rows: the whole packed image first, zeroed.
        scratch.assign(scratchRow * ihdr.height, 0);
    } else {
        // One row is enough here. When `scratchRow` is 0 the rows are decoded straight into the
        // image and the scratch buffer stays unused.
        scratch.resize(scratchRow);
    }
    for (;;) {
        spng_row_info row{};
        if (spng_get_row_info(ctx, &row) != 0) {
            return false;
        }
        // Placed by the reported row number and not by a counter, since an interlaced image visits
        // the same row in several passes.
        std::uint8_t* const image = out.pixels.data() + row.row_num * outRow;
        std::uint8_t* target = scratchRow == 0 ? image : scratch.data();
        if (unpack && interlaced) {
            target += row.row_num * scratchRow;
        }
        const int error = spng_decode_row(ctx, target, scratchRow == 0 ? outRow : scratchRow);
        // SPNG_EOI arrives together with the last row, which is valid and still has to be
        // converted below before the loop ends.
        if (error != 0 && error != SPNG_EOI) {
            return false;
        }
        if (wide) {
            scale16(target, image, outRow);
        } else if (unpack && !interlaced) {
            neocast::host::unpackIndices(target, image, ihdr.width, ihdr.bit_depth);
        }
        if (error == SPNG_EOI) {
            break;
        }
    }
    // A packed byte can hold pixels from different passes, so interlaced rows are unpacked once,
    // after all of them. For other images the condition is false from the start.
    for (std::size_t y = 0; unpack && interlaced && y < ihdr.height; ++y) {
        neocast::host::unpackIndices(scratch.data() + y * scratchRow,
                                     out.pixels.data() + y * outRow, ihdr.width, ihdr.bit_depth);
    }
    // Reads the chunks behind the image data, so that libspng does the work that png_read_end does
    // for libpng.
    return spng_decode_chunks(ctx) == 0;
}

// Each step runs only while `ok` holds, so every failure after the file is open falls through to
// the one place that frees the context and closes the file.
bool decodeSpng(const fs::path& path, Decoded& out, SpngInput input) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    static_cast<void>(std::setvbuf(file, nullptr, _IOFBF, std::size_t{1} << 16));
    Bytes whole;
    spng_ctx* ctx = spng_ctx_new(0);
    bool ok = ctx != nullptr;
    if (ok && input == SpngInput::Buffer) {
        struct stat status {};
        ok = fstat(fileno(file), &status) == 0;
        whole.resize(ok ? static_cast<std::size_t>(status.st_size) : 0);
        // libspng reads from this buffer without copying it, so `whole` has to live until
        // spng_ctx_free.
        ok = ok && std::fread(whole.data(), 1, whole.size(), file) == whole.size() &&
             spng_set_png_buffer(ctx, whole.data(), whole.size()) == 0;
    } else if (ok && input == SpngInput::File) {
        ok = spng_set_png_file(ctx, file) == 0;
    } else if (ok) {
        ok = spng_set_png_stream(ctx, readStdio, file) == 0;
    }
    static thread_local Bytes scratch;
    ok = ok && spngRows(ctx, out, scratch);
    spng_ctx_free(ctx);
    std::fclose(file);
    return ok;
}

// ---- the sets and the rounds

struct Decoder {
    const char* name;
    std::function<bool(const fs::path&, Decoded&)> decode;
};

// The files timed as one unit: a round yields one time for the whole set, not one per file.
struct Set {
    std::string name;
    std::vector<fs::path> files;
};

// Reads just the start of the file: 8 bytes of signature, 8 of chunk length and type, 8 of width
// and height, then bit depth at offset 24 and colour type at 25, where 3 means palette. A file
// that is unreadable or too short counts as not indexed, and runSet then stops on it when decoding
// fails.
bool isIndexed(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char head[26] = {};
    const bool ok = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    return ok && head[25] == 3;
}

// The value at `fraction` of the sorted values (0.5: the median).
double quantile(std::vector<double> values, double fraction) {
    // Rounds to the nearest rank: for 21 values, fractions 0.25, 0.5 and 0.75 pick the sorted
    // positions 5, 10 and 15. `values` must not be empty, which holds because there is at least
    // one round. It is a copy, so reordering it leaves the caller's round order intact.
    const auto at =
        static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + at, values.end());
    return values[static_cast<std::size_t>(at)];
}

// Times every decoder on the whole set, `rounds` times; returns the per-round ratios of each
// decoder to the first.
std::vector<std::vector<double>> runSet(const Set& set, const std::vector<Decoder>& decoders,
                                        int rounds) {
    using Clock = std::chrono::steady_clock;
    // Every decoder must give the same pixels, or the comparison is void.
    std::uint64_t pixels = 0;
    // Untimed, and run before the rounds, so every file has been read by every decoder before the
    // clock starts.
    for (const fs::path& file : set.files) {
        Decoded reference;
        if (!decoders[0].decode(file, reference)) {
            std::fprintf(stderr, "%s: %s cannot decode %s\n", set.name.c_str(), decoders[0].name,
                         file.c_str());
            std::exit(1);
        }
        pixels += std::uint64_t{reference.width} * reference.height;
        for (std::size_t d = 1; d < decoders.size(); ++d) {
            Decoded other;
            if (!decoders[d].decode(file, other) || other.width != reference.width ||
                other.height != reference.height || other.pixels != reference.pixels) {
                std::fprintf(stderr, "%s: %s and %s differ on %s\n", set.name.c_str(),
                             decoders[0].name, decoders[d].name, file.c_str());
                std::exit(1);
            }
        }
    }
    // One buffer per decoder, so that each reuses memory it has grown itself and none profits from
    // another's allocation.
    std::vector<Decoded> buffers(decoders.size());
    std::vector<std::vector<double>> seconds(decoders.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < decoders.size(); ++k) {
            // With 10 decoders, round 0 runs 0 to 9, round 1 starts at 1 and ends with 0, and
            // round 10 repeats round 0. No decoder is therefore tied to the first or last place.
            const std::size_t d = (k + static_cast<std::size_t>(r)) % decoders.size();
            const auto t0 = Clock::now();
            for (const fs::path& file : set.files) {
                if (!decoders[d].decode(file, buffers[d])) {
                    std::fprintf(stderr, "%s failed on %s\n", decoders[d].name, file.c_str());
                    // Skipping the file would shorten this decoder's time and falsify its ratios,
                    // so the run ends.
                    std::exit(1);
                }
            }
            seconds[d].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    std::printf("\n%s: %zu PNGs, %.1f Mpixels, %d rounds\n", set.name.c_str(), set.files.size(),
                static_cast<double>(pixels) / 1e6, rounds);
    std::printf("  %-46s %9s %7s %15s\n", "decoder", "median ms", "ratio", "quartiles");
    std::vector<std::vector<double>> ratios(decoders.size());
    for (std::size_t d = 0; d < decoders.size(); ++d) {
        for (std::size_t r = 0; r < seconds[d].size(); ++r) {
            // Both times come from the same round, so a slow spell that spans the round largely
            // cancels out: 30 ms against 40 ms gives 0.75. The first decoder's own ratios are 1.
            ratios[d].push_back(seconds[d][r] / seconds[0][r]);
        }
        std::printf("  %-46s %9.2f %7.3f %7.3f-%-7.3f\n", decoders[d].name,
                    quantile(seconds[d], 0.5) * 1e3, quantile(ratios[d], 0.5),
                    quantile(ratios[d], 0.25), quantile(ratios[d], 0.75));
    }
    return ratios;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    std::vector<Set> sets;
    sets.push_back({"host bench 4096x4096, 8-bit indexed", {neocast::bench::pixelArtPng(4096, 8)}});
    sets.push_back({"host bench 4096x4096, 4-bit indexed", {neocast::bench::pixelArtPng(4096, 4)}});
    {
        Set sheets{"build bench, 200 sheets of 256x256, 8-bit indexed", {}};
        for (const std::string& image : neocast::bench::buildProject().images) {
            sheets.files.emplace_back(image);
        }
        sets.push_back(std::move(sheets));
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and the maximum lifts that and negative
            // values to 1, which quantile needs. A final `--rounds` with no value falls through to
            // the usage message.
            rounds = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        // The first '=' splits the argument, so a directory may contain the sign: `a=b=c` names
        // the set `a` and searches `b=c`.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "usage: png_decoders [--rounds N] [NAME=DIR ...]\n");
            return 2;
        }
        Set indexed{arg.substr(0, eq) + " (indexed)", {}};
        Set other{arg.substr(0, eq) + " (RGB, RGBA, grey)", {}};
        for (const auto& entry : fs::recursive_directory_iterator(arg.substr(eq + 1))) {
            // The extension is compared exactly, so a file ending in `.PNG` is passed over.
            if (entry.is_regular_file() && entry.path().extension() == ".png") {
                (isIndexed(entry.path()) ? indexed : other).files.push_back(entry.path());
            }
        }
        for (Set* s : {&indexed, &other}) {
            // Directory iteration has no fixed order; sorting makes each run read the files in the
            // same sequence.
            std::sort(s->files.begin(), s->files.end());
            // A directory may hold only one of the two kinds, and an empty set would have nothing
            // to time.
            if (!s->files.empty()) {
                sets.push_back(std::move(*s));
            }
        }
    }
    // Positions in the `decoders` list below, used for the summary table; they must be changed
    // whenever an entry is inserted, removed or moved.
    constexpr std::size_t kLibpngBefore = 1;
    constexpr std::size_t kSpngStream = 7;
    // The first is the reference of the ratios: libpng at its fastest safe settings, which differ
    // from the way neocast read PNGs until now only in unpacking 1, 2 and 4-bit rows itself.
    using S = LibpngSettings;
    // Settings not named in an entry keep their defaults, so each libpng variant after the second
    // differs from the first in exactly one setting.
    const std::vector<Decoder> decoders = {
        {"libpng, fastest safe (packed rows, own unpack)",
         [](const fs::path& p, Decoded& d) { return decodeLibpng(p, d, S{.packedRows = true}); }},
        {"libpng, as neocast read it (png_set_packing)",
         [](const fs::path& p, Decoded& d) { return decodeLibpng(p, d, S{}); }},
        {"libpng, fastest + 64 KiB IDAT reads",
         [](const fs::path& p, Decoded& d) {
             return decodeLibpng(p, d, S{.packedRows = true, .idatReadSize = 1 << 16});
         }},
        {"libpng, fastest + whole file in memory",
         [](const fs::path& p, Decoded& d) {
             return decodeLibpng(p, d, S{.packedRows = true, .wholeFile = true});
         }},
        {"libpng, fastest + MAXIMUM_INFLATE_WINDOW",
         [](const fs::path& p, Decoded& d) {
             return decodeLibpng(p, d, S{.packedRows = true, .maximumWindow = true});
         }},
        {"libpng, fastest, CRCs unchecked (unsafe)",
         [](const fs::path& p, Decoded& d) {
             return decodeLibpng(p, d, S{.packedRows = true, .skipCrc = true});
         }},
        {"libpng, fastest, Adler-32 unchecked (unsafe)",
         [](const fs::path& p, Decoded& d) {
             return decodeLibpng(p, d, S{.packedRows = true, .skipAdler = true});
         }},
        {"libspng, stream through stdio",
         [](const fs::path& p, Decoded& d) { return decodeSpng(p, d, SpngInput::Stream); }},
        {"libspng, spng_set_png_file",
         [](const fs::path& p, Decoded& d) { return decodeSpng(p, d, SpngInput::File); }},
        {"libspng, whole file in memory",
         [](const fs::path& p, Decoded& d) { return decodeSpng(p, d, SpngInput::Buffer); }},
    };
    // Indexed by set, then decoder, then round; the outer order is that of `sets`, on which the
    // summary relies.
    std::vector<std::vector<std::vector<double>>> ratios;
    for (const Set& set : sets) {
        ratios.push_back(runSet(set, decoders, rounds));
    }
    std::printf(
        "\nPer set, paired (each round's time over that of libpng at its fastest, the median "
        "of %d rounds,\nquartiles in brackets):\n",
        rounds);
    std::printf("  %-52s %22s %22s\n", "set", "libspng (stream)", "libpng as read before");
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const auto& spng = ratios[i][kSpngStream];
        const auto& before = ratios[i][kLibpngBefore];
        std::printf("  %-52s %7.3f [%.3f-%.3f] %7.3f [%.3f-%.3f]\n", sets[i].name.c_str(),
                    quantile(spng, 0.5), quantile(spng, 0.25), quantile(spng, 0.75),
                    quantile(before, 0.5), quantile(before, 0.25), quantile(before, 0.75));
    }
    std::error_code ec;
    // Done last, once all sets have been read. With the error code passed, a failed removal does
    // not throw and leaves the exit status alone.
    fs::remove_all(neocast::bench::scratchDir(), ec);
    // Reached only if all decoders agreed on every file, since runSet exits with 1 on a failure or
    // a difference.
    return 0;
}
