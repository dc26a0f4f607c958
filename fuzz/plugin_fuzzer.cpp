// Drives one plug-in through a sequence of exports decoded from the input, as a careless host
// might, and checks every answer against a model of the write state: results, error texts,
// width and height, progress, and on a successful write the bytes on disk against the plain
// reference encoders. Any disagreement aborts, so the fuzzer reports it like a crash.
//
// The target keeps the host's side of the contract: the pixel buffer holds exactly
// width x height bytes (allocated to that size, so a read past it is caught) and the palette
// 48 bytes. Sizes the plug-in must refuse before reading (negative, or a product beyond
// 2^31 - 1) get a one-byte buffer; sound sizes above kMaxPixels are not written at all.
//
// Every path lives in a scratch directory that the target creates; the decoder cannot leave it
// (no "..", no symbolic links but the fixtures' own, which lead to /dev/full or to a fixture
// beside them, and the palette name never loses more than the scratch directory's own last
// units).
//
// Null pointers are part of the input language too: a null name, null out-pointers of
// initialize, a null pixel buffer or palette.
//
// Built twice: NEOCAST_FUZZ_SPRITE=1 links planecast, 0 links glyphcast.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "../frame/plugin_api.h"
#include "../frame/writer_state.h"
#include "../host/plugin_loader.h"
#include "expected_files.h"
#include "scratch_dir.h"

#if !defined(NEOCAST_FUZZ_SPRITE)
#error "define NEOCAST_FUZZ_SPRITE to 1 (planecast) or 0 (glyphcast)"
#endif

namespace {

namespace fs = std::filesystem;
namespace host = neocast::host;
using Bytes = std::vector<std::uint8_t>;

constexpr bool kSprite = NEOCAST_FUZZ_SPRITE != 0;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;
// Up to here the bytes are compared with the reference, not only counted: far enough to cross the
// writers' block boundaries (1024 fix tiles, 4096 sprite tiles).
constexpr std::uint64_t kMaxCheckedPixels = std::uint64_t{1} << 21;
constexpr std::size_t kMaxOps = 48;
constexpr std::size_t kMaxUnits = 2047;

const std::u16string kSizeNotMultipleOf8 = u"Image size is not a multiple of 8";
const std::u16string kSizeNotValid = u"Image size is not valid!";
const std::u16string kFileNameTooLong = u"File name is too long!";
const std::u16string kCouldNotWrite = u"Could not write file!";
const std::u16string kCouldNotAllocate = u"Could not allocate memory for sprite handling!";
const std::u16string kCouldNotOpenPal = u"Could not open .pal file!";
const std::u16string kNoImageData = u"No image data!";
const std::u16string kCouldNotOpen =
    kSprite ? u"Could not open .spr file!" : u"Could not open file!";
const std::u16string kTooLarge = kSprite ? kCouldNotAllocate : kSizeNotValid;
const char* const kTypeId = kSprite ? "quarvel.fileio.sprite" : "quarvel.fileio.sfix";
const std::u16string kDescription =
    kSprite ? u"SPR - NEOGEO sprite file" : u"FIX - NEOGEO fix file";
const std::u16string kExtension = kSprite ? u"spr" : u"fix";

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

// Checks an answer of the plug-in; a disagreement is reported as the condition itself, spelt as
// written, so the export it called is named.
#define CHECK_ANSWER(condition) check(condition, #condition)

std::u16string fromPlugin(const PluginChar* text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
}

// Reads the input front to back; past its end every read gives zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t unit() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::int32_t int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return static_cast<std::int32_t>(v);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

std::vector<int> progress;
void PLUGIN_CALL recordProgress(int32_t percent) {
    progress.push_back(percent);
}

// The scratch directory: <root>/out holds the files, with a few fixtures that make opens fail.
std::string root;
std::u16string outPrefix; // "<root>/out/" as UTF-16

void resetScratch() {
    const fs::path out = fs::path(root) / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out / "d", ec);
    fs::create_directory(out / "x.pal", ec); // the palette of x.spr cannot be opened
    fs::create_directory(out / "x.spr", ec); // nor x.spr itself
    fs::create_directory(out / "x.fix", ec);
    std::ofstream(out / "f") << "f"; // "f/..." is not a directory
    for (const char* device : {"full.spr", "full.pal", "full.fix"}) {
        fs::create_symlink("/dev/full", out / device, ec); // opens, then fails at the flush
    }
    // Palette names that are the sprite file under another name.
    std::ofstream(out / "hard.spr") << "hard";
    fs::create_hard_link(out / "hard.spr", out / "hard.pal", ec);
    std::ofstream(out / "soft.spr") << "soft";
    fs::create_symlink("soft.spr", out / "soft.pal", ec);
}

const std::u16string kPieces[] = {
    u"x",     u".spr",     u".fix",    u".pal",       u".SPR",   u"d/",     u"f/",
    u"/",     u".",        u"./",      u"pal",        u"PAL",    u"a",      u"\\",
    u" ",     u"\u00e9",   u"\u20ac",  u"\U0001F600", u"\xD800", u"\xDC00", u"\xDBFF\xDFFF",
    u"x.pal", u"hero.spr", u"d/x.spr", u"full",       u"hard",   u"soft",
};
constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// Breaks every ".." so that no path climbs out of the scratch directory, and every NUL, which
// would end the path early.
void sanitise(std::u16string& suffix) {
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (suffix[i] == 0) {
            suffix[i] = u'_';
        }
        if (i > 0 && suffix[i] == u'.' && suffix[i - 1] == u'.') {
            suffix[i] = u'_';
        }
    }
}

// `null` is set when the host passes a null pointer instead, which must act as the empty path.
std::u16string decodePath(Reader& in, const std::u16string& previous, bool& null) {
    const std::uint8_t kindByte = in.byte();
    const std::uint8_t kind = kindByte % 8;
    null = false;
    std::u16string suffix;
    switch (kind) {
        case 0:
            null = kindByte >= 0x80;
            return u""; // names nothing, opens nothing
        case 1:
            return previous; // the same path again: the state must survive
        case 2: {            // the previous path with one unit changed (often only its letter case)
            std::u16string p = previous;
            if (p.size() > outPrefix.size()) {
                const std::size_t i = outPrefix.size() + in.byte() % (p.size() - outPrefix.size());
                p[i] = p[i] ^ 0x20;
                std::u16string s = p.substr(outPrefix.size());
                sanitise(s);
                return outPrefix + s;
            }
            return outPrefix;
        }
        case 3:
        case 4: { // a few pieces from the dictionary
            const int n = in.byte() % 5;
            for (int i = 0; i < n; ++i) {
                suffix += kPieces[in.byte() % kPieceCount];
            }
            break;
        }
        case 5: { // raw code units
            const int n = in.byte() % 24;
            for (int i = 0; i < n; ++i) {
                suffix += static_cast<char16_t>(in.unit());
            }
            break;
        }
        default: { // long: one piece repeated up to a total length around 2047 units
            const std::u16string& piece = kPieces[in.byte() % kPieceCount];
            const std::uint8_t b = in.byte();
            const std::size_t total = b < 240 ? 2032 + b % 32 : 1024 + 64 * std::size_t{b};
            const std::u16string tail = kPieces[in.byte() % kPieceCount];
            while (outPrefix.size() + suffix.size() + tail.size() < total) {
                suffix += piece;
            }
            suffix += tail;
            suffix.resize(total > outPrefix.size() ? total - outPrefix.size() : 0);
            break;
        }
    }
    sanitise(suffix);
    return outPrefix + suffix;
}

std::int32_t decodeSize(Reader& in) {
    static const std::int32_t kSpecial[] = {
        0,
        1,
        -1,
        2,
        4,
        7,
        8,
        12,
        15,
        16,
        17,
        24,
        31,
        32,
        33,
        64,
        -8,
        -16,
        2048,
        4096,
        46340,
        46341,
        65536,
        1 << 18,
        1 << 27,
        1 << 28,
        INT32_MAX,
        INT32_MIN,
        INT32_MIN + 8,
        -(1 << 27),
        0x10000010,
        0x7FFFFFF8,
    };
    const std::uint8_t mode = in.byte();
    switch (mode % 4) {
        case 0:
            return in.byte();
        case 1:
            return 8 * (in.byte() % 40) + (mode >> 7);
        case 2:
            return in.int32();
        default:
            return kSpecial[in.byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    }
}

// What the frame's state should be after each export.
struct Model {
    std::u16string fileName;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::u16string error;
    bool callback = false;
    std::u16string lastPath;
};

bool validUtf16(const std::u16string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The bytes of the regular file a name leads to, or nothing when it leads to none.
std::optional<Bytes> fileAt(const std::u16string& name) {
    std::error_code ec;
    if (name.empty() || !validUtf16(name)) {
        return std::nullopt;
    }
    const std::string path = host::toUtf8(name.c_str());
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    return readFile(path);
}

// Caps the size of the files this process writes, for one write, with SIGXFSZ ignored meanwhile
// so that a write past the cap fails with EFBIG. (libFuzzer installs a handler of its own for
// SIGXFSZ, which would report the cap as a find.)
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) : active_(bytes != RLIM_INFINITY) {
        if (active_) {
            previous_ = std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved_);
            rlimit cap = saved_;
            cap.rlim_cur = bytes < saved_.rlim_max ? bytes : saved_.rlim_max;
            setrlimit(RLIMIT_FSIZE, &cap);
        }
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    ~FileSizeCap() {
        if (active_) {
            setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, previous_);
        }
    }

private:
    bool active_;
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

std::u16string paletteName(const std::u16string& name) {
    return name.substr(0, name.size() - 3) + u"pal";
}

void expectProgress(const Model& m, std::initializer_list<int> expected) {
    check(m.callback ? progress == std::vector<int>(expected) : progress.empty(),
          "progress reports");
}

void checkState(const Model& m) {
    CHECK_ANSWER(getWidth() == m.width);
    CHECK_ANSWER(getHeight() == m.height);
    check(fromPlugin(getErrorMessage()) == m.error, "error text");
}

// `nullable`: the write may pass null for the pixels or the palette, as the next byte says.
void opWrite(Reader& in, Model& m, bool nullable) {
    const std::uint8_t buffers = nullable ? in.byte() : 0;
    const bool nullPixels = (buffers & 1) != 0;
    const bool nullPalette = (buffers & 2) != 0;
    std::uint8_t palette[48];
    for (auto& c : palette) {
        c = in.byte();
    }
    auto rgb = std::make_unique<std::uint8_t[]>(48);
    std::memcpy(rgb.get(), palette, 48);

    const bool negative = m.width < 0 || m.height < 0;
    const std::uint64_t count =
        negative ? 0 : static_cast<std::uint64_t>(m.width) * static_cast<std::uint64_t>(m.height);
    if (negative || count > 0x7FFFFFFF) {
        // The size is refused before either buffer is looked at, null or not.
        const auto tiny = std::make_unique<std::uint8_t[]>(1);
        progress.clear();
        const PluginBool ok = writeNextImage(nullPixels ? nullptr : tiny.get(),
                                             nullPalette ? nullptr : rgb.get(), 0, 0, 0, 0);
        check(ok == 0, "a size to refuse was written");
        m.error = negative ? kSizeNotValid : kTooLarge;
        expectProgress(m, {});
        return;
    }
    if (count > kMaxPixels) {
        return; // a sound size, but more memory than the fuzzer should spend
    }

    const auto pixelCount = static_cast<std::size_t>(count);
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[pixelCount]);
    Bytes pattern(1 + in.byte() % 64);
    for (auto& b : pattern) {
        b = in.byte();
    }
    // The pattern repeated, by doubling: a loop per pixel would spend the run in the fill.
    std::size_t filled = pattern.size() < pixelCount ? pattern.size() : pixelCount;
    std::memcpy(pixels.get(), pattern.data(), filled);
    while (filled < pixelCount) {
        const std::size_t n = filled < pixelCount - filled ? filled : pixelCount - filled;
        std::memcpy(pixels.get() + filled, pixels.get(), n);
        filled += n;
    }

    // Now and then the write runs under a cap on the file size, so that it fails part-way.
    const std::uint8_t capChoice = in.byte();
    const rlim_t cap = capChoice < 16 ? capChoice : capChoice < 48 ? in.unit() : RLIM_INFINITY;

    const std::u16string errorBefore = fromPlugin(getErrorMessage());
    if (nullPixels || (kSprite && nullPalette)) {
        // A buffer the library reads is missing: refused before any file is opened.
        const std::optional<Bytes> image = fileAt(m.fileName);
        const std::u16string pal = m.fileName.size() >= 3 ? paletteName(m.fileName) : u"";
        const std::optional<Bytes> colours = fileAt(pal);
        progress.clear();
        const PluginBool ok = writeNextImage(nullPixels ? nullptr : pixels.get(),
                                             nullPalette ? nullptr : rgb.get(), 0, 0, 0, 0);
        check(ok == 0, "a write without its image data succeeded");
        check(fromPlugin(getErrorMessage()) == kNoImageData, "the message of missing image data");
        expectProgress(m, {});
        check(fileAt(m.fileName) == image && fileAt(pal) == colours,
              "a write without its image data changed the files");
        m.error = kNoImageData;
        return;
    }
    progress.clear();
    bool ok = false;
    {
        const FileSizeCap limit(cap);
        ok = writeNextImage(pixels.get(), nullPalette ? nullptr : rgb.get(), 0, 0, 0, 0) == 1;
    }
    const std::u16string error = fromPlugin(getErrorMessage());
    const bool openable = !m.fileName.empty() && validUtf16(m.fileName);
    const std::string path = openable ? host::toUtf8(m.fileName.c_str()) : std::string();
    const auto expectedImage = [&] {
        return neocast::fuzzing::expectedImageFile(kSprite, pixels.get(), m.width, m.height);
    };

    if (!ok) {
        if (error == kCouldNotOpen) {
            expectProgress(m, {});
        } else if (kSprite && error == kCouldNotOpenPal) {
            expectProgress(m, {30, 100});
            // The palette was never opened, so the sprite file is whole, whatever names it.
            if (openable && count <= kMaxCheckedPixels && fs::is_regular_file(path)) {
                check(readFile(path) == expectedImage(),
                      "the sprite file beside a refused palette");
            }
        } else if (error == kCouldNotWrite) {
            const bool inPalette = kSprite && progress == std::vector<int>{30, 100};
            check(!m.callback || progress == std::vector<int>{30} || inPalette,
                  "progress after a failed write");
            // What reached the disk is the start of the file, and the whole sprite file when
            // the palette failed. (The names of the devices among the fixtures are not read.)
            if (m.callback && openable && count <= kMaxCheckedPixels && fs::is_regular_file(path)) {
                const Bytes written = readFile(path);
                const Bytes whole = expectedImage();
                check(inPalette ? written == whole : isPrefix(written, whole),
                      "the file left by a failed write");
            }
        } else {
            check(false, "unexpected failure message");
        }
        m.error = error;
        return;
    }

    check(openable, "a path that names no file was written");
    check(error == errorBefore, "a successful write changed the error text");
    expectProgress(m, {30, 100});
    const std::uint64_t tiles = kSprite ? std::uint64_t(m.width / 16) * std::uint64_t(m.height / 16)
                                        : std::uint64_t(m.width / 8) * std::uint64_t(m.height / 8);
    std::error_code ec;
    if (fs::is_regular_file(path)) {
        check(fs::file_size(path, ec) == tiles * (kSprite ? 128 : 32) && !ec, "file size");
        if (count <= kMaxCheckedPixels) {
            check(readFile(path) == expectedImage(), "file bytes");
        }
    } else {
        // One of the names of /dev/full: only a write of no bytes at all can succeed there.
        check(tiles == 0, "a full disk took the bytes of a write");
    }
    if (kSprite) {
        check(m.fileName.size() >= 3 && paletteName(m.fileName) != m.fileName,
              "a palette name that cannot be written was accepted");
        const std::string pal = host::toUtf8(paletteName(m.fileName).c_str());
        check(fs::is_regular_file(pal), "a full disk took the palette file");
        check(!fs::equivalent(path, pal, ec), "the palette was written over the sprite file");
        check(readFile(pal) == neocast::fuzzing::expectedPaletteFile(palette), "palette bytes");
    }
}

void opQuery(Reader& in, Model& m) {
    switch (in.byte() % 14) {
        case 0:
            CHECK_ANSWER(std::strcmp(getFileTypeId(), kTypeId) == 0);
            break;
        case 1:
            CHECK_ANSWER(fromPlugin(getFileBoxDescription()) == kDescription);
            break;
        case 2:
            CHECK_ANSWER(fromPlugin(getFileExtension()) == kExtension);
            break;
        case 3:
            CHECK_ANSWER(isReadSupported() == 0);
            break;
        case 4:
            CHECK_ANSWER(isWriteSupported() == 1);
            break;
        case 5:
            CHECK_ANSWER(isWriteTrueColorSupported() == 0);
            break;
        case 6:
            CHECK_ANSWER(isAlphaEnabled() == 0);
            return; // leaves the error text
        case 7:
            CHECK_ANSWER(canHandle() == 1);
            break;
        case 8:
            CHECK_ANSWER(canExtractPalette() == 0);
            break;
        case 9:
            CHECK_ANSWER(loadBasicData() == 1);
            break;
        case 10:
            CHECK_ANSWER(
                loadNextImage(in.int32(), in.int32(), in.int32(), in.int32(), in.int32()) == 1);
            return;
        case 11:
            CHECK_ANSWER(getImageCount() == 1);
            break;
        case 12:
            CHECK_ANSWER(getRgbPalette() == nullptr);
            return;
        default:
            CHECK_ANSWER(getTransparentColor() == -1);
            return;
    }
    m.error.clear();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    root = neocast::fuzzing::makeScratchDir("neocast-fuzz");
    if (!host::toUtf16(root + "/out/", outPrefix)) {
        std::fprintf(stderr, "the scratch directory's name is not UTF-8\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A freshly loaded library: the static state as the loader leaves it.
    neocast::state = neocast::WriterState{};
    resetScratch();
    Model m;
    m.lastPath = outPrefix + u"x" + kExtension;

    Reader in(data, size);
    for (std::size_t op = 0; op < kMaxOps && !in.empty(); ++op) {
        progress.clear();
        switch (in.byte() % 8) {
            case 0: {
                bool null = false;
                const std::u16string path = decodePath(in, m.lastPath, null);
                m.lastPath = path;
                check(setFilename(null ? nullptr : path.c_str()) == 0, "setFilename result");
                m.error.clear();
                if (path != m.fileName) {
                    m.width = m.height = -1;
                    if (path.size() > kMaxUnits) {
                        m.fileName.clear();
                        m.error = kFileNameTooLong;
                    } else {
                        m.fileName = path;
                    }
                }
                expectProgress(m, {});
                break;
            }
            case 1:
            case 2: {
                const std::int32_t w = decodeSize(in);
                const std::int32_t h = decodeSize(in);
                const PluginBool ok = beginWrite(w, h, in.int32(), 0, 0);
                m.width = w;
                m.height = h;
                const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(w) *
                                                               static_cast<std::uint32_t>(h));
                const bool sound = product % 8 == 0;
                check(ok == (sound ? 1 : 0), "beginWrite result");
                m.error = sound ? u"" : kSizeNotMultipleOf8;
                if (sound) {
                    expectProgress(m, {0});
                } else {
                    expectProgress(m, {});
                }
                break;
            }
            case 3:
                opWrite(in, m, false);
                break;
            case 4:
                opWrite(in, m, true);
                break;
            case 5:
                finishProcessing();
                m.width = m.height = -1;
                m.error.clear();
                expectProgress(m, {0});
                break;
            case 6: {
                const std::uint8_t b = in.byte();
                if (b < 0x40) {
                    // Bits 4 and 5 pass null for the language and the flag.
                    const bool nullLanguage = (b & 0x10) != 0;
                    const bool nullFlag = (b & 0x20) != 0;
                    std::uint16_t language = 0xABCD;
                    PluginBool flag = 0xAB;
                    check(initialize(in.int32(), nullLanguage ? nullptr : &language,
                                     nullFlag ? nullptr : &flag) == 1,
                          "initialize result");
                    check(language == (nullLanguage ? 0xABCD : 1) && flag == (nullFlag ? 0xAB : 0),
                          "initialize outputs");
                    m.fileName.clear();
                    m.error.clear();
                } else {
                    const bool on = (b & 1) != 0;
                    setProgressCallback(on ? recordProgress : nullptr);
                    m.callback = on;
                }
                break;
            }
            default:
                opQuery(in, m);
                break;
        }
        checkState(m);
    }
    return 0;
}
