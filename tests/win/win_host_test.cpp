// The plug-in DLLs as the 32-bit editor drives them: loaded by path with LoadLibraryW, the 23
// plain names resolved with GetProcAddress, and every call made through the stdcall interface
// with the stack pointer checked (abi_call.h). Paths and texts are wchar_t, as the host has them.
//
// Usage: neocast_win_host planecast|glyphcast <path of the DLL>
// Ends with "N passed, N failed"; the exit status is non-zero when a case failed.
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../host/plugin_loader.h"
#include "../export_names.h"
#include "../null_pointer_cases.h"
#include "../plugin_facts.h"
#include "../reference.h"
#include "../worked_examples.h"
#include "abi_call.h"

// Runs a table of cases against one plug-in DLL and counts a case as failed when any check inside
// it raised the failure counter. main picks the format facts from the first argument, then gives
// each table entry its own folder and its own Session, which loads a renamed copy of the DLL so
// that no state carries over from the case before. The cases drive the exports through Session,
// read back return values, sizes, error text and files, and compare the files with the reference
// encoders. Failures, the current case name and the recorded progress values are globals, because
// the check macros and the plug-in's plain callback have no other way to reach them. Checks do not
// stop a case, so later lines may run on the results of a failed one.
extern "C" int neocast_header_c_facts(void);

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using neocast::wintest::abiCall;

// The casts between wchar_t and PluginChar pointers further down, and the unit-by-unit copy in
// show, rely on this. With a 32-bit wchar_t they would read the texts wrongly.
static_assert(sizeof(wchar_t) == sizeof(PluginChar), "the host's wchar_t strings are UTF-16");
static_assert(sizeof(PluginBool) == 1);

// ---- A small harness: named cases, checks that record and go on, one summary line.

std::string g_case;
// Only ever grows. main compares its value before and after a case to decide whether that case
// passed, so one bad check and ten bad checks both count as one failed case.
int g_failures = 0;

// Records the failure and returns, so the caller goes on with its next check. A null file means
// there is no useful source position, as for a calling convention violation found inside abiCall;
// line is then ignored.
void fail(const std::string& what, const char* file, int line) {
    ++g_failures;
    if (file == nullptr) {
        std::printf("  FAIL %s: %s\n", g_case.c_str(), what.c_str());
        return;
    }
    std::printf("  FAIL %s: %s:%d: %s\n", g_case.c_str(),
                fs::path(file).filename().string().c_str(), line, what.c_str());
}

std::string show(const std::string& s) {
    std::string out(1, '"');
    out += s;
    out += '"';
    return out;
}
// Copies the code units one for one into UTF-16 and prints them as UTF-8, so surrogate pairs stay
// intact on their way to the log.
std::string show(const std::wstring& s) {
    const std::u16string u(s.begin(), s.end());
    return show(neocast::host::toUtf8(u.c_str()));
}
// Integer results of other widths, one-byte Booleans included, convert to this overload, so a
// PluginBool prints as a number and not as a character.
std::string show(long long v) {
    return std::to_string(v);
}
// The list {0, 30, 100} prints as "{0, 30, 100}" and an empty list as "{}", which keeps "no
// progress at all" visible in a message.
std::string show(const std::vector<int>& v) {
    std::string out = "{";
    for (std::size_t i = 0; i < v.size(); ++i) {
        out += (i ? ", " : "") + std::to_string(v[i]);
    }
    return out + "}";
}

// The do/while wrapper makes the macro a single statement, so it can stand before an else. The
// condition is evaluated once and its source text becomes the message.
#define CHECK(cond)                          \
    do {                                     \
        if (!(cond)) {                       \
            fail(#cond, __FILE__, __LINE__); \
        }                                    \
    } while (0)
// Both operands are bound to references and so evaluated once, which matters because most of them
// call into the plug-in. The context is evaluated only on failure. An expected value with commas
// inside braces, such as std::vector<int>{0, 30, 100}, needs its own parentheses or the
// preprocessor splits it into several arguments.
#define CHECK_EQ(actual, expected, context)                                                  \
    do {                                                                                     \
        const auto& a_ = (actual);                                                           \
        const auto& e_ = (expected);                                                         \
        if (!(a_ == e_)) {                                                                   \
            fail(std::string(#actual) + " is " + show(a_) + ", expected " + show(e_) + " " + \
                     (context),                                                              \
                 __FILE__, __LINE__);                                                        \
        }                                                                                    \
    } while (0)

// ---- What the two libraries differ in.

// The shared facts, with the texts in the host's wide strings.
struct Format {
    // The narrow strings are kept as pointers into the shared facts, while the texts compared with
    // the plug-in's answers are converted once here and owned by the object.
    explicit Format(const neocast::testing::PluginFacts& f)
        : name(f.name),
          typeId(f.typeId),
          description(widen(f.description)),
          extension(widen(f.extension)),
          openMessage(widen(f.openMessage)),
          sprite(f.sprite) {}
    const char* name;
    const char* typeId;
    std::wstring description;
    std::wstring extension;
    std::wstring openMessage;
    bool sprite;

private:
    // Each char becomes one wchar_t without any decoding, which is right for ASCII only.
    static std::wstring widen(const char* ascii) {
        return std::wstring(ascii, ascii + std::strlen(ascii));
    }
};

// Sessions keep a reference to one of these entries, so they have to outlive every case.
const Format kFormats[] = {Format(neocast::testing::kPlanecastFacts),
                           Format(neocast::testing::kGlyphcastFacts)};

using neocast::reference::expectedFile;

// Names the first differing byte by tile, row and plane (sprite) or column pair (fix).
std::string describeMismatch(const Format& f, const Bytes& actual, const Bytes& expected) {
    std::ostringstream out;
    if (actual.size() != expected.size()) {
        out << "file has " << actual.size() << " bytes, expected " << expected.size() << "; ";
    }
    // Only the common length is compared byte by byte. A size difference has already gone into the
    // message, so a truncated file reports both its size and whether its beginning was right.
    const std::size_t n = actual.size() < expected.size() ? actual.size() : expected.size();
    std::size_t i = 0;
    while (i < n && actual[i] == expected[i]) {
        ++i;
    }
    if (i == n) {
        return out.str() + "common bytes equal";
    }
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "expected 0x%02X, got 0x%02X", expected[i], actual[i]);
    out << "offset " << i << " (tile ";
    if (f.sprite) {
        // A sprite tile takes 128 bytes: 64 for columns 8-15, then 64 for columns 0-7, with four
        // bytes a row, one for each plane in the order 1, 0, 3, 2. Offset 200 is therefore tile 1,
        // and 200 % 128 = 72 puts it in columns 0-7; 200 % 64 = 8 gives row 2, and 200 % 4 = 0
        // gives plane 1.
        static constexpr int kPlaneAt[4] = {1, 0, 3, 2};
        out << i / 128 << ", columns " << ((i % 128) < 64 ? "8-15" : "0-7") << ", row "
            << (i % 64) / 4 << ", plane " << kPlaneAt[i % 4];
    } else {
        // A fix tile takes 32 bytes, eight for each column pair, stored in the order 2, 3, 0, 1.
        // Offset 45 is tile 1; 45 % 32 = 13 lies in the second group of eight, so the pair is (1 +
        // 2) % 4 = 3, and the row is 45 % 8 = 5.
        out << i / 32 << ", pair " << ((i % 32) / 8 + 2) % 4 << ", row " << i % 8;
    }
    out << "): " << bytes;
    return out.str();
}

// Unlike CHECK_EQ it reports only the first difference, since printing two whole files would bury
// the log. The context comes first because it names the image or the case.
#define CHECK_FILE(format, actual, expected, context)                                      \
    do {                                                                                   \
        const Bytes& a_ = (actual);                                                        \
        const Bytes& e_ = (expected);                                                      \
        if (a_ != e_) {                                                                    \
            fail(std::string(context) + ": " + describeMismatch(format, a_, e_), __FILE__, \
                 __LINE__);                                                                \
        }                                                                                  \
    } while (0)

// ---- Files, through the wide C runtime calls the plug-ins use themselves.

Bytes readFile(const fs::path& path) {
    Bytes bytes;
    // Binary mode, since text mode would change line-end bytes and stop at 0x1A. A file that
    // cannot be opened gives an empty result, the same as an empty file; cases that must tell the
    // two apart use statSize.
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) {
        return bytes;
    }
    std::uint8_t buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(f);
    return bytes;
}

// The size _wstat sees, or -1 when there is no such file.
long long statSize(const fs::path& path) {
    struct _stat64 st {};
    return _wstat64(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

Bytes randomBytes(std::size_t count, unsigned seed) {
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same image on
    // every run and a reported offset can be reproduced.
    std::mt19937 rng(seed);
    Bytes bytes(count);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// The callback has no user-data argument, so its values can only go to a global. main clears it
// before each case, and a case clears it again before the calls whose progress it wants to see
// alone.
std::vector<int> g_progress;

// Must carry PLUGIN_CALL: the plug-in calls it through the interface's function type, and on
// 32-bit x86 both sides have to agree on who removes the argument from the stack.
void PLUGIN_CALL recordProgress(std::int32_t percent) {
    g_progress.push_back(percent);
}

// The pointer is valid only while the string lives and is not changed. A temporary passed to
// setFilename lasts until that call has returned.
const PluginChar* plugin(const std::wstring& s) {
    return reinterpret_cast<const PluginChar*>(s.c_str());
}

// A null pointer becomes the text "(null)", so "no error" can be compared like any other message.
// A real text is copied, so later calls into the plug-in cannot change a value already taken.
std::wstring text(const PluginChar* s) {
    return s == nullptr ? L"(null)" : std::wstring(reinterpret_cast<const wchar_t*>(s));
}

// ---- One freshly loaded copy of the DLL, every export called through the checked ABI.

#define ABI(fn, ...) abiCall(#fn, p_->fn __VA_OPT__(, ) __VA_ARGS__)

// One method for each export, all but the overloads and save being plain forwards through ABI,
// which passes the export's name along so that a stack or register violation can be reported under
// it. Its __VA_OPT__ drops the comma for exports without arguments.
class Session {
public:
    Session(const Format& format, const fs::path& library, const fs::path& dir)
        : format_(format), dir_(dir) {
        // A private copy under its own name loads as a new module with fresh static state.
        static int counter = 0;
        // Windows hands back the module already loaded when the same path is loaded twice, static
        // variables included. The counter runs through the whole process, so no two sessions share
        // a file name even if their folders did.
        const fs::path copy = dir / (L"plugin-" + std::to_wstring(counter++) + L".dll");
        fs::copy_file(library, copy);
        // The loader takes its path as UTF-8 in a std::string, while u8string yields char8_t, so
        // the bytes are copied over unchanged. A narrow conversion through the code page could
        // lose the non-ASCII folder name.
        const std::u8string utf8 = copy.u8string();
        std::string error;
        p_ = neocast::host::Plugin::load(std::string(utf8.begin(), utf8.end()), error);
        if (!p_) {
            // main catches this and counts the case as failed, so one DLL copy that does not load
            // does not end the run.
            throw std::runtime_error("cannot load " + copy.string() + ": " + error);
        }
    }

    const Format& format() const { return format_; }
    const fs::path& dir() const { return dir_; }

    // Takes raw pointers, so a case can pass null for either output.
    PluginBool initialize(std::int32_t a, std::uint16_t* language, PluginBool* flag) {
        return ABI(initialize, a, language, flag);
    }
    const char* getFileTypeId() { return ABI(getFileTypeId); }
    const PluginChar* getFileBoxDescription() { return ABI(getFileBoxDescription); }
    const PluginChar* getFileExtension() { return ABI(getFileExtension); }
    PluginBool isReadSupported() { return ABI(isReadSupported); }
    PluginBool isWriteSupported() { return ABI(isWriteSupported); }
    PluginBool isWriteTrueColorSupported() { return ABI(isWriteTrueColorSupported); }
    PluginBool isAlphaEnabled() { return ABI(isAlphaEnabled); }
    PluginBool canHandle() { return ABI(canHandle); }
    PluginBool canExtractPalette() { return ABI(canExtractPalette); }
    PluginBool loadBasicData() { return ABI(loadBasicData); }
    PluginBool loadNextImage(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                             std::int32_t e) {
        return ABI(loadNextImage, a, b, c, d, e);
    }
    std::int32_t getImageCount() { return ABI(getImageCount); }
    const std::uint8_t* getRgbPalette() { return ABI(getRgbPalette); }
    std::int32_t getTransparentColor() { return ABI(getTransparentColor); }
    std::int32_t getWidth() { return ABI(getWidth); }
    std::int32_t getHeight() { return ABI(getHeight); }
    void setProgressCallback(ProgressCallback cb) { ABI(setProgressCallback, cb); }
    // Wide literals and path strings come to this overload. The pointer overload below it exists
    // for the null name, which a std::wstring cannot express.
    std::int32_t setFilename(const std::wstring& path) { return ABI(setFilename, plugin(path)); }
    std::int32_t setFilename(const PluginChar* path) { return ABI(setFilename, path); }
    PluginBool beginWrite(std::int32_t w, std::int32_t h, std::int32_t a = 0, std::int32_t b = 0,
                          std::int32_t c = 0) {
        return ABI(beginWrite, w, h, a, b, c);
    }
    // Only addresses cross the interface, not lengths: the pixel buffer has to match the width and
    // height given to the last beginWrite.
    PluginBool writeNextImage(const Bytes& pixels, const Bytes& palette) {
        return ABI(writeNextImage, pixels.data(), palette.data(), 0, 0, 0, 0);
    }
    PluginBool writeNextImage(const std::uint8_t* pixels, const std::uint8_t* palette) {
        return ABI(writeNextImage, pixels, palette, 0, 0, 0, 0);
    }
    void finishProcessing() { ABI(finishProcessing); }
    std::wstring error() { return text(ABI(getErrorMessage)); }

    // setFilename, beginWrite, writeNextImage: one save as the editor does it.
    bool save(const fs::path& path, int width, int height, const Bytes& pixels,
              const Bytes& palette) {
        // The order matters: a new name resets the stored size to -1, so the size has to be set
        // after the name.
        setFilename(path.wstring());
        // The result is dropped on purpose of the sequence: a refused size is still stored and
        // writeNextImage can still succeed with it, as the 17x17 image in
        // matchesTheReferenceOnRandomImages shows. The return value of save is that of the write
        // alone.
        beginWrite(width, height);
        return writeNextImage(pixels, palette) == 1;
    }

private:
    // Refers to an entry of kFormats and is not owned.
    const Format& format_;
    fs::path dir_;
    std::unique_ptr<neocast::host::Plugin> p_;
};

// ---- The cases.

const Bytes kPalette = randomBytes(256 * 3, 99);

// Needs a session on which nothing has been called, because the last checks look at the state
// straight after loading: size 0x0 and no error text. Later states use -1 for an unset size.
void answersTheQueries(Session& s) {
    CHECK(std::strcmp(s.getFileTypeId(), s.format().typeId) == 0);
    CHECK_EQ(text(s.getFileBoxDescription()), std::wstring(s.format().description), "");
    CHECK_EQ(text(s.getFileExtension()), std::wstring(s.format().extension), "");
    CHECK(s.getFileExtension() == s.getFileExtension()); // static storage
    CHECK_EQ(s.isReadSupported(), 0, "");
    CHECK_EQ(s.isWriteSupported(), 1, "");
    CHECK_EQ(s.isWriteTrueColorSupported(), 0, "");
    CHECK_EQ(s.isAlphaEnabled(), 0, "");
    CHECK_EQ(s.canHandle(), 1, "");
    CHECK_EQ(s.canExtractPalette(), 0, "");
    CHECK_EQ(s.loadBasicData(), 1, "");
    // The arguments are arbitrary; the answer is expected to be 1 although reading is reported as
    // unsupported.
    CHECK_EQ(s.loadNextImage(1, 2, 3, 4, 5), 1, "");
    CHECK_EQ(s.getImageCount(), 1, "");
    CHECK(s.getRgbPalette() == nullptr);
    CHECK_EQ(s.getTransparentColor(), -1, "");
    // Right after loading.
    CHECK_EQ(s.getWidth(), 0, "");
    CHECK_EQ(s.getHeight(), 0, "");
    CHECK_EQ(s.error(), std::wstring(L"(null)"), "");
}

// A size passes when width times height is a multiple of 8, whatever the sides are. Refused sizes
// are stored too, so getWidth and getHeight return the new values in both outcomes.
void beginWriteChecksTheProductOnly(Session& s) {
    struct Case {
        int width, height;
        bool ok;
    };
    // 4x2 gives 8 and passes though neither side fits a tile; -8x1 and 0x5 pass as well, while
    // -3x3 gives -9 and fails. 65536x65536 is 2^32, which wraps to 0 in 32 bits and passes.
    // 65537x65537 is 2^32 + 2^17 + 1, which leaves a remainder of 1 and fails.
    const Case cases[] = {{3, 3, false},   {4, 2, true},         {12, 2, true},
                          {-8, 1, true},   {-3, 3, false},       {0, 5, true},
                          {17, 17, false}, {65536, 65536, true}, {65537, 65537, false}};
    s.setProgressCallback(recordProgress);
    for (const Case c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        g_progress.clear();
        // The values 7, 8 and 9 show that the last three arguments have no influence. Since
        // refused and accepted sizes alternate in one session, an accepted one also proves that an
        // older error text is cleared.
        CHECK_EQ(s.beginWrite(c.width, c.height, 7, 8, 9), c.ok ? 1 : 0, size);
        CHECK_EQ(s.getWidth(), c.width, size);
        CHECK_EQ(s.getHeight(), c.height, size);
        CHECK_EQ(s.error(), std::wstring(c.ok ? L"(null)" : L"Image size is not a multiple of 8"),
                 size);
        // Only an accepted size reports the starting value 0; a refused one stays silent.
        CHECK_EQ(g_progress, c.ok ? std::vector<int>{0} : std::vector<int>{}, size);
    }
}

// Every export but beginWrite and writeNextImage is called once with an error text pending, to see
// whether the text survives. The split follows no pattern a caller could guess from the names:
// isAlphaEnabled keeps the text while isWriteSupported clears it.
void whichExportsClearTheErrorText(Session& s) {
    std::uint16_t language = 0;
    PluginBool flag = 1;
    struct Case {
        const char* name;
        std::function<void()> call;
        bool clears;
    };
    const Case cases[] = {
        {"initialize", [&] { s.initialize(0, &language, &flag); }, true},
        {"getFileTypeId", [&] { s.getFileTypeId(); }, true},
        {"getFileBoxDescription", [&] { s.getFileBoxDescription(); }, true},
        {"getFileExtension", [&] { s.getFileExtension(); }, true},
        {"isReadSupported", [&] { s.isReadSupported(); }, true},
        {"isWriteSupported", [&] { s.isWriteSupported(); }, true},
        {"isWriteTrueColorSupported", [&] { s.isWriteTrueColorSupported(); }, true},
        {"isAlphaEnabled", [&] { s.isAlphaEnabled(); }, false},
        {"canHandle", [&] { s.canHandle(); }, true},
        {"canExtractPalette", [&] { s.canExtractPalette(); }, true},
        {"loadBasicData", [&] { s.loadBasicData(); }, true},
        {"loadNextImage", [&] { s.loadNextImage(0, 0, 0, 0, 0); }, false},
        {"getImageCount", [&] { s.getImageCount(); }, true},
        {"getRgbPalette", [&] { s.getRgbPalette(); }, false},
        {"getTransparentColor", [&] { s.getTransparentColor(); }, false},
        {"getWidth", [&] { s.getWidth(); }, false},
        {"getHeight", [&] { s.getHeight(); }, false},
        {"setProgressCallback", [&] { s.setProgressCallback(nullptr); }, false},
        {"setFilename (the stored empty name)", [&] { s.setFilename(L""); }, true},
        {"finishProcessing", [&] { s.finishProcessing(); }, true},
        {"getErrorMessage", [&] { s.error(); }, false},
    };
    for (const Case& c : cases) {
        // Has to come before beginWrite, since initialize itself clears the error text. It also
        // empties the stored name, so the setFilename entry below meets an equal name and shows
        // that even then the text is cleared.
        s.initialize(0, &language, &flag); // keeps the stored name empty
        // 3x3 makes 9, not a multiple of 8, which is the cheapest way to leave an error text.
        s.beginWrite(3, 3);
        c.call();
        CHECK_EQ(s.error(),
                 std::wstring(c.clears ? L"(null)" : L"Image size is not a multiple of 8"), c.name);
    }
}

// Follows the stored name through its visible effect: setFilename sets the size to -1 only when
// the name differs from the stored one. Reading the width after each call therefore tells which
// name the plug-in holds. Nothing is written, so no file is needed.
void initializeAndSetFilenameFollowTheStateRules(Session& s) {
    const std::wstring lower = (s.dir() / L"hero.bin").wstring();
    const std::wstring upper = (s.dir() / L"HERO.bin").wstring();
    s.setFilename(L""); // equals the empty name stored at load
    CHECK_EQ(s.getWidth(), 0, "after the empty name");
    CHECK_EQ(s.setFilename(lower), 0, "");
    CHECK_EQ(s.getWidth(), -1, "after a new name");
    CHECK_EQ(s.getHeight(), -1, "after a new name");
    s.beginWrite(32, 16);
    // An equal name is no change, so the size set just before survives.
    s.setFilename(lower);
    CHECK_EQ(s.getWidth(), 32, "after the same name");
    CHECK_EQ(s.getHeight(), 16, "after the same name");
    // Windows file names ignore case, the comparison does not.
    s.setFilename(upper);
    CHECK_EQ(s.getWidth(), -1, "after the name in other letter case");
    s.beginWrite(32, 16);
    // Resets the size but keeps the name, which the next two calls prove: after a new beginWrite,
    // the same name leaves 32 in place.
    s.finishProcessing();
    CHECK_EQ(s.getWidth(), -1, "after finishProcessing");
    s.beginWrite(32, 16);
    s.setFilename(upper); // the name survives finishProcessing
    CHECK_EQ(s.getWidth(), 32, "after the kept name");

    // Values that initialize must overwrite, with 1 and 0, so an untouched output is noticed.
    std::uint16_t language = 77;
    PluginBool flag = 9;
    CHECK_EQ(s.initialize(123, &language, &flag), 1, "");
    CHECK_EQ(language, 1, "");
    CHECK_EQ(flag, 0, "");
    CHECK_EQ(s.getWidth(), 32, "initialize keeps the size");
    // initialize kept the size but emptied the name, so a name that was equal a moment ago now
    // counts as new and resets the width.
    s.setFilename(upper); // the name is gone, so it is new again
    CHECK_EQ(s.getWidth(), -1, "after initialize and the old name");
}

void reportsProgressThroughTheCallback(Session& s) {
    s.beginWrite(3, 3);
    s.finishProcessing(); // no callback: only the reset
    CHECK_EQ(s.getWidth(), -1, "");
    CHECK_EQ(s.error(), std::wstring(L"(null)"), "");
    s.setProgressCallback(recordProgress);
    // The list is still empty here because main cleared it and no callback was set until now, so
    // it holds just the 0 from this call.
    s.finishProcessing();
    CHECK_EQ(g_progress, std::vector<int>{0}, "finishProcessing");
    g_progress.clear();
    CHECK(s.save(s.dir() / L"p.bin", 16, 16, Bytes(256, 1), kPalette));
    // The 0 comes from beginWrite, and 30 and 100 from writeNextImage.
    CHECK_EQ(g_progress, (std::vector<int>{0, 30, 100}), "a save");
    // A null pointer switches reporting off again. Both the save and finishProcessing have to
    // respect it.
    s.setProgressCallback(nullptr);
    g_progress.clear();
    CHECK(s.save(s.dir() / L"q.bin", 16, 16, Bytes(256, 1), kPalette));
    s.finishProcessing();
    CHECK_EQ(g_progress, std::vector<int>{}, "with the callback switched off");
}

void writesTheWorkedExamples(Session& s) {
    int n = 0;
    for (const neocast::testing::WorkedExample& e : neocast::testing::workedExamples()) {
        // The shared list mixes examples for both formats; only those for the loaded plug-in
        // apply.
        if (e.sprite != s.format().sprite) {
            continue;
        }
        const fs::path path =
            s.dir() / (L"example" + std::to_wstring(n++) + (e.sprite ? L".spr" : L".fix"));
        CHECK(s.save(path, e.size, e.size, e.pixels, kPalette));
        const Bytes file = readFile(path);
        // Some examples give the complete file, others only its first bytes. For the latter the
        // size is tested first, because the prefix may be cut out only when the file is long
        // enough. At four bits a pixel, a 16x16 image has to give 128 bytes.
        if (e.wholeFile) {
            CHECK_FILE(s.format(), file, e.file, e.name);
        } else {
            // Four bits a pixel: the whole file's size, and how it begins.
            CHECK(file.size() == static_cast<std::size_t>(e.size * e.size / 2) &&
                  Bytes(file.begin(), file.begin() + static_cast<long>(e.file.size())) == e.file);
        }
    }
    if (s.format().sprite) {
        // The colour examples as a palette, then black.
        Bytes palette(48, 0);
        // Sixteen colours at two bytes each, high byte first. Entries not filled from the examples
        // stay black in the palette and zero in the expected file.
        Bytes words(32, 0);
        std::size_t i = 0;
        for (const neocast::testing::ColourExample& c : neocast::testing::kColourExamples) {
            palette[3 * i] = c.r;
            palette[3 * i + 1] = c.g;
            palette[3 * i + 2] = c.b;
            words[2 * i] = c.hi;
            words[2 * i + 1] = c.lo;
            ++i;
        }
        // The palette file takes its name from the sprite path with the extension replaced, so
        // saving ramp.spr also produces ramp.pal.
        CHECK(s.save(s.dir() / L"ramp.spr", 16, 16, neocast::testing::rampPixels(16), palette));
        CHECK_FILE(s.format(), readFile(s.dir() / L"ramp.pal"), words, "palette words");
    }
}

void matchesTheReferenceOnRandomImages(Session& s) {
    struct Size {
        int width, height;
    };
    // The last two take several of the writers' chunks, as in plugin_test.cpp.
    const Size sizes[] = {{4, 2},   {8, 8},   {16, 16},  {24, 16},   {16, 32},     {32, 32},
                          {48, 40}, {17, 17}, {100, 36}, {640, 480}, {4112, 1024}, {16, 258064}};
    s.setProgressCallback(recordProgress);
    unsigned seed = 1;
    for (const Size z : sizes) {
        const std::string size = std::to_string(z.width) + "x" + std::to_string(z.height);
        // The seed grows with every size, so no two images share their bytes, and it also numbers
        // the file: the first image uses seed 1 and is saved as image2.
        const Bytes pixels = randomBytes(
            static_cast<std::size_t>(z.width) * static_cast<std::size_t>(z.height), seed++);
        const fs::path path = s.dir() / (L"image" + std::to_wstring(seed) + L"." +
                                         std::wstring(s.format().extension));
        g_progress.clear();
        CHECK(s.save(path, z.width, z.height, pixels, kPalette));
        CHECK_FILE(s.format(), readFile(path), expectedFile(s.format(), pixels, z.width, z.height),
                   size);
        // 17x17 makes 289, which leaves 1 when divided by 8. beginWrite refuses it and reports no
        // 0, yet the write goes through and reports 30 and 100.
        const bool passes = (z.width * z.height) % 8 == 0;
        CHECK_EQ(g_progress, (passes ? std::vector<int>{0, 30, 100} : std::vector<int>{30, 100}),
                 size);
        if (s.format().sprite) {
            // replace_extension changes the path it is called on, so it works on a copy.
            fs::path pal = path;
            CHECK_FILE(s.format(), readFile(pal.replace_extension(L".pal")),
                       neocast::reference::paletteFile(kPalette.data()), size + " palette");
        }
        // Resets the size between images. With the callback set it also records a 0, which the
        // clear at the top of the loop removes.
        s.finishProcessing();
    }
    // The same name again: rewritten from the start, only the second image remains.
    const fs::path path = s.dir() / L"twice.bin";
    // The larger image goes first: 2048 bytes, then 128. If the second write did not truncate the
    // file, the old tail would show as a wrong size.
    const Bytes big = randomBytes(64 * 64, 50), small = randomBytes(16 * 16, 51);
    CHECK(s.save(path, 64, 64, big, kPalette));
    CHECK(s.save(path, 16, 16, small, kPalette));
    CHECK_FILE(s.format(), readFile(path), expectedFile(s.format(), small, 16, 16), "rewrite");
}

void writesNonAsciiPaths(Session& s) {
    // héros-✓-😀 (the last one a surrogate pair) in a folder named Grafik-ä.
    const fs::path dir = s.dir() / L"Grafik-\u00E4";
    fs::create_directory(dir);
    const std::wstring stem = L"h\u00E9ros-\u2713-\U0001F600";
    const fs::path path = dir / (stem + L"." + s.format().extension);
    const Bytes pixels = randomBytes(32 * 16, 7);
    CHECK(s.save(path, 32, 16, pixels, kPalette));
    const Bytes expected = expectedFile(s.format(), pixels, 32, 16);
    // Checks the size through a separate call first: 32x16 pixels at four bits make 256 bytes. A
    // file created under a garbled name would give -1 here.
    CHECK_EQ(statSize(path), static_cast<long long>(expected.size()), "");
    CHECK_FILE(s.format(), readFile(path), expected, "non-ASCII name");
    if (s.format().sprite) {
        CHECK_EQ(statSize(dir / (stem + L".pal")), 32LL, "");
    }
    // Exactly one file per output, under exactly these names.
    std::size_t files = 0;
    // Counts whatever lies in the folder, so an extra file with a mangled name is noticed even
    // when the right one exists too.
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    CHECK_EQ(static_cast<long long>(files), s.format().sprite ? 2LL : 1LL, "files written");
}

void reportsPathsThatCannotBeOpened(Session& s) {
    const Bytes pixels(16 * 16, 2);
    fs::create_directory(s.dir() / L"taken.bin");
    // The empty name has to come first: it stands for a session in which no name was ever set, and
    // every later entry stores one.
    const std::wstring cases[] = {
        L"",                                         // nothing named since loading
        (s.dir() / L"taken.bin").wstring(),          // a directory where the file should go
        (s.dir() / L"missing" / L"a.bin").wstring(), // a folder that does not exist
        (s.dir() / L"what?.bin").wstring(),          // characters Windows names cannot hold
        (s.dir() / L"a<b>.bin").wstring(),
    };
    s.setProgressCallback(recordProgress);
    for (const auto& path : cases) {
        const std::string context = show(path);
        s.setFilename(path);
        // beginWrite looks only at the size and does not open anything, so it succeeds even for an
        // impossible path. The failure appears in writeNextImage.
        CHECK_EQ(s.beginWrite(16, 16), 1, context);
        // Drops the 0 from beginWrite, so the check below shows that a failed open reports no
        // progress at all.
        g_progress.clear();
        CHECK_EQ(s.writeNextImage(pixels, kPalette), 0, context);
        CHECK_EQ(s.error(), std::wstring(s.format().openMessage), context);
        CHECK_EQ(g_progress, std::vector<int>{}, context);
    }
    // writeNextImage keeps an earlier message across a later success.
    s.setFilename((s.dir() / L"later" / L"x.bin").wstring());
    s.beginWrite(16, 16);
    CHECK_EQ(s.writeNextImage(pixels, kPalette), 0, "before the folder exists");
    fs::create_directory(s.dir() / L"later");
    CHECK_EQ(s.writeNextImage(pixels, kPalette), 1, "once the folder exists");
    CHECK_EQ(s.error(), std::wstring(s.format().openMessage), "after the successful write");

    if (!s.format().sprite) {
        return;
    }
    // The palette file's own failures leave the complete sprite file behind.
    const Bytes sprite = expectedFile(s.format(), pixels, 16, 16);
    // A directory blocks the name dir.pal, so the sprite file opens and the palette file does not.
    fs::create_directory(s.dir() / L"dir.pal");
    s.setFilename((s.dir() / L"dir.spr").wstring());
    s.beginWrite(16, 16);
    g_progress.clear();
    CHECK_EQ(s.writeNextImage(pixels, kPalette), 0, "a folder where the palette should go");
    CHECK_EQ(s.error(), std::wstring(L"Could not open .pal file!"), "dir.spr");
    // 100 is reported once the sprite data is done, before the palette file is opened, so a
    // listener sees a full run although the call returns 0.
    CHECK_EQ(g_progress, (std::vector<int>{30, 100}), "dir.spr");
    CHECK_FILE(s.format(), readFile(s.dir() / L"dir.spr"), sprite, "dir.spr");
    // "sheet.PAL" and "sheet.pal" are one file on Windows: the palette would overwrite it.
    s.setFilename((s.dir() / L"sheet.PAL").wstring());
    s.beginWrite(16, 16);
    CHECK_EQ(s.writeNextImage(pixels, kPalette), 0, "sheet.PAL");
    CHECK_EQ(s.error(), std::wstring(L"Could not open .pal file!"), "sheet.PAL");
    // Reading the file back proves that the refusal came before the palette could truncate the
    // sprite data under the same name.
    CHECK_FILE(s.format(), readFile(s.dir() / L"sheet.PAL"), sprite, "sheet.PAL");
}

void nullPointersNeverCrash(Session& s) {
    using namespace neocast::testing;
    // The shared text is narrow ASCII and is widened to compare with what error returns.
    const std::wstring noImageData(kNoImageData, kNoImageData + std::strlen(kNoImageData));
    const Bytes pixels16(16 * 16, 3);
    s.setProgressCallback(recordProgress);
    for (const NullNameCase& c : kNullNameCases) {
        const fs::path stored = s.dir() / L"stored.bin";
        std::uint16_t language = 0;
        PluginBool flag = 0;
        if (c.nameStored) {
            s.setFilename(stored.wstring());
        } else {
            s.initialize(0, &language, &flag); // empties the stored name
        }
        s.beginWrite(3, 3); // leaves an error text and a size
        // A null name acts as the empty name. With a name stored this is a change and the size
        // drops to -1; with the name already empty it is no change and 3x3 stays. The error text
        // is cleared either way.
        CHECK_EQ(s.setFilename(static_cast<const PluginChar*>(nullptr)), 0, c.what);
        CHECK_EQ(s.error(), std::wstring(L"(null)"), c.what);
        CHECK_EQ(s.getWidth(), c.nameStored ? -1 : 3, c.what);
        CHECK_EQ(s.getHeight(), c.nameStored ? -1 : 3, c.what);
        s.beginWrite(16, 16);
        g_progress.clear();
        CHECK_EQ(s.writeNextImage(pixels16, kPalette), 0, c.what);
        CHECK_EQ(s.error(), std::wstring(s.format().openMessage), c.what);
        CHECK_EQ(g_progress, std::vector<int>{}, c.what);
        // -1 means that no file exists: the write after the null name must not fall back to the
        // name stored earlier.
        CHECK_EQ(statSize(stored), -1LL, c.what);
        s.setFilename(L"");
    }

    const std::wstring stored = (s.dir() / L"a.bin").wstring();
    for (const NullInitializeCase& c : kNullInitializeCases) {
        s.setFilename(stored);
        s.beginWrite(3, 3); // leaves an error text
        std::uint16_t language = 77;
        PluginBool flag = 9;
        CHECK_EQ(
            s.initialize(5, c.nullLanguage ? nullptr : &language, c.nullFlag ? nullptr : &flag), 1,
            c.what);
        // A null output is skipped and the other one is still set. The variable that was not
        // passed keeps its 77 or 9.
        CHECK_EQ(language, c.nullLanguage ? 77 : 1, c.what);
        CHECK_EQ(flag, c.nullFlag ? 9 : 0, c.what);
        CHECK_EQ(s.error(), std::wstring(L"(null)"), c.what);
        CHECK_EQ(s.getWidth(), 3, c.what);
        // Storing the same path again resets the size only if initialize emptied the name, so this
        // shows that a null output does not cut initialize short.
        s.setFilename(stored); // the name was emptied, so this one is new
        CHECK_EQ(s.getWidth(), -1, c.what);
    }

    // Known content put into both files beforehand. If a refused call had opened its output for
    // writing, these three bytes would be gone.
    const Bytes earlier{1, 2, 3};
    int index = 0;
    for (const NullBufferCase& c : kNullBufferCases) {
        const Bytes pixels =
            randomBytes(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height), 14);
        const fs::path path = s.dir() / (L"kept" + std::to_wstring(index) + L".spr");
        // The index is advanced in this second use, so the pair shares one number.
        const fs::path pal = s.dir() / (L"kept" + std::to_wstring(index++) + L".pal");
        for (const fs::path& f : {path, pal}) {
            FILE* out = _wfopen(f.c_str(), L"wb");
            CHECK(out != nullptr && std::fwrite(earlier.data(), 1, earlier.size(), out) == 3);
            if (out != nullptr) {
                std::fclose(out);
            }
        }
        s.setFilename(path.wstring());
        CHECK_EQ(s.beginWrite(c.width, c.height), 1, c.what);
        g_progress.clear();
        const PluginBool ok = s.writeNextImage(c.nullPixels ? nullptr : pixels.data(),
                                               c.nullPalette ? nullptr : kPalette.data());
        // The shared predicate decides by case and format whether null is an error, since only the
        // sprite plug-in writes a palette. A refusal must come before any progress or file access;
        // an accepted call must give the normal file.
        if (refusesNullBuffers(c, s.format().sprite)) {
            CHECK_EQ(ok, 0, c.what);
            CHECK_EQ(s.error(), noImageData, c.what);
            CHECK_EQ(g_progress, std::vector<int>{}, c.what);
            CHECK_FILE(s.format(), readFile(path), earlier, c.what);
        } else {
            CHECK_EQ(ok, 1, c.what);
            CHECK_EQ(g_progress, (std::vector<int>{30, 100}), c.what);
            CHECK_FILE(s.format(), readFile(path),
                       expectedFile(s.format(), pixels, c.width, c.height), c.what);
        }
        // Applies to both outcomes: the palette file next to the image still holds 1, 2, 3.
        CHECK_FILE(s.format(), readFile(pal), earlier, c.what);
    }
}

// Compares links by what they lead to: a palette name that resolves to the sprite file must be
// refused, or the palette would replace the image just written. A link to some other file is fine
// and is written through.
void refusesAPaletteNameLinkedToTheSpriteFile(Session& s) {
    if (!s.format().sprite) {
        return;
    }
    const Bytes pixels = randomBytes(32 * 16, 15);
    const Bytes sprite = expectedFile(s.format(), pixels, 32, 16);
    const Bytes colours = neocast::reference::paletteFile(kPalette.data());
    struct Case {
        const char* what;
        bool symbolic; // else a hard link
        bool toSprite; // else to another file
    };
    const Case cases[] = {
        {"a hard link to the sprite file", false, true},
        {"a symbolic link to the sprite file", true, true},
        {"a hard link to another file", false, false},
    };
    s.setProgressCallback(recordProgress);
    int index = 0;
    for (const Case& c : cases) {
        const fs::path folder = s.dir() / (L"case" + std::to_wstring(index++));
        fs::create_directory(folder);
        const fs::path spr = folder / L"sheet.spr";
        const fs::path pal = folder / L"sheet.pal";
        const fs::path target = c.toSprite ? spr : folder / L"other.bin";
        // A hard link needs an existing target, so the files are created empty first. When the
        // target is the sprite itself, the same file is just created twice.
        for (const fs::path& f : {spr, target}) {
            FILE* out = _wfopen(f.c_str(), L"wb");
            CHECK(out != nullptr);
            if (out != nullptr) {
                std::fclose(out);
            }
        }
        if (c.symbolic) {
            // Wine's CreateSymbolicLinkW may report success without making a link.
            const bool made =
                CreateSymbolicLinkW(pal.c_str(), target.c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
                GetFileAttributesW(pal.c_str()) != INVALID_FILE_ATTRIBUTES;
            // A system without symbolic links skips this case and does not fail it, and the hard
            // link cases still run.
            if (!made) {
                std::printf("  skip %s: %s: no symbolic links here\n", g_case.c_str(), c.what);
                continue;
            }
        } else {
            CHECK(CreateHardLinkW(pal.c_str(), target.c_str(), nullptr) != 0);
        }
        g_progress.clear();
        const bool ok = s.save(spr, 32, 16, pixels, kPalette);
        CHECK_EQ(g_progress, (std::vector<int>{0, 30, 100}), c.what);
        // 32x16 pixels at four bits each make 256 bytes. The sprite must be complete in all three
        // cases, refused or not, and progress reaches 100 in each.
        CHECK_EQ(statSize(spr), 256LL, c.what); // two tiles
        CHECK_FILE(s.format(), readFile(spr), sprite, c.what);
        if (c.toSprite) {
            CHECK(!ok);
            CHECK_EQ(s.error(), std::wstring(L"Could not open .pal file!"), c.what);
        } else {
            CHECK(ok);
            // The palette colours turn up in other.bin, because a hard link is a second name for
            // the same file.
            CHECK_FILE(s.format(), readFile(target), colours, c.what);
        }
    }
}

// ---- The export table, looked at directly.

void exportsThePlainNamesOnly(const fs::path& library) {
    // Loads the DLL itself and not a copy, because only its export table is looked at and no
    // export is called.
    HMODULE module = LoadLibraryW(library.c_str());
    CHECK(module != nullptr);
    if (module == nullptr) {
        return;
    }
    // The decorated symbols behind the names, with the argument bytes each export removes
    // (the tests' own list, export_names.h).
    const struct {
        const char* name;
        int bytes;
    } exports[] = {
#define NEOCAST_EXPECTED_EXPORT(name, bytes) {#name, bytes},
        NEOCAST_EXPECTED_EXPORTS(NEOCAST_EXPECTED_EXPORT)
#undef NEOCAST_EXPECTED_EXPORT
    };
    // Fails the build when the list of expected exports gains or loses an entry, so this number
    // and the list have to change together.
    static_assert(sizeof exports / sizeof exports[0] == 23);
    // The loader resolves the same names, in the same order.
    using neocast::host::Plugin;
    CHECK_EQ(static_cast<long long>(Plugin::kExportCount),
             static_cast<long long>(std::size(exports)), "");
    for (const auto& e : exports) {
        // The position comes from the element's address. The bound below it keeps the lookup
        // inside the loader's table if the two counts ever differ; that difference was already
        // reported above.
        const auto i = static_cast<std::size_t>(&e - exports);
        if (i < Plugin::kExportCount) {
            CHECK_EQ(std::string(Plugin::kExportNames[i]), std::string(e.name), "");
        }
        CHECK(GetProcAddress(module, e.name) != nullptr);
        // On 32-bit Windows stdcall names are decorated with the argument bytes: beginWrite takes
        // five 32-bit values, so the forms to rule out are beginWrite@20 and _beginWrite@20. A
        // host asking for the plain name would not find an export that exists only in such a form.
        const std::string decorated = std::string(e.name) + "@" + std::to_string(e.bytes);
        CHECK(GetProcAddress(module, decorated.c_str()) == nullptr);
        CHECK(GetProcAddress(module, ("_" + decorated).c_str()) == nullptr);
    }
    FreeLibrary(module);
}

// A plain function pointer is enough, since a case gets everything it needs through its Session.
struct Case {
    const char* name;
    void (*run)(Session&);
};

// Each entry runs on a fresh session in a fresh folder, so the order has no effect on results. A
// new case has to be added here to run.
const Case kCases[] = {
    {"answers the queries", answersTheQueries},
    {"beginWrite checks the product only", beginWriteChecksTheProductOnly},
    {"which exports clear the error text", whichExportsClearTheErrorText},
    {"initialize and setFilename follow the state rules",
     initializeAndSetFilenameFollowTheStateRules},
    {"reports progress through the callback", reportsProgressThroughTheCallback},
    {"writes the worked examples", writesTheWorkedExamples},
    {"matches the reference on random images", matchesTheReferenceOnRandomImages},
    {"writes non-ASCII paths", writesNonAsciiPaths},
    {"reports paths that cannot be opened", reportsPathsThatCannotBeOpened},
    {"null pointers never crash", nullPointersNeverCrash},
    {"refuses a palette name linked to the sprite file", refusesAPaletteNameLinkedToTheSpriteFile},
};

} // namespace

// Defined outside the unnamed namespace because abi_call.h declares it for use by the call
// wrapper. Going through fail charges the violation to the case that is running.
void neocast::wintest::reportAbiViolation(const std::string& what) {
    fail("calling convention: " + what, nullptr, 0);
}

int main(int argc, char** argv) {
    // Unbuffered, so that the lines before a crash inside a plug-in still reach the log.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const Format* format = nullptr;
    for (const Format& f : kFormats) {
        // The argument count is tested first, so argv[1] is read only when it exists. A wrong
        // count leaves format null and ends in the usage message.
        if (argc == 3 && std::strcmp(argv[1], f.name) == 0) {
            format = &f;
        }
    }
    if (format == nullptr) {
        std::fprintf(stderr, "usage: neocast_win_host planecast|glyphcast <dll>\n");
        // Differs from the 1 returned for failed cases, so a script can tell a wrong command line
        // from a failing plug-in.
        return 2;
    }
    // Made absolute so that LoadLibraryW opens exactly this file and does not search its standard
    // folders for a bare name.
    const fs::path library = fs::absolute(argv[2]);
    // A scratch folder with a non-ASCII name, so every DLL copy is loaded from one.
    // Wine reuses process ids from run to run: a folder left by a run that crashed goes first.
    const fs::path root = fs::temp_directory_path() /
                          (L"neocast-" + std::to_wstring(GetCurrentProcessId()) + L"-\u00E9\u2713");
    std::error_code ec;
    // The error code overload does not throw, so a missing folder is no problem. Creating the
    // folder on the next line does throw, since nothing can run without it.
    fs::remove_all(root, ec);
    fs::create_directories(root);

    int passed = 0, failed = 0;
    auto finish = [&](bool ok) {
        ok ? ++passed : ++failed;
        std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", format->name, g_case.c_str());
    };

    g_case = "the C header facts";
    // Each case is judged by the change in the counter and not by its total, so an earlier failure
    // does not spill over.
    int before = g_failures;
    CHECK_EQ(neocast_header_c_facts(), 1, "from C");
    finish(g_failures == before);

    g_case = "exports the plain names only";
    before = g_failures;
    exportsThePlainNamesOnly(library);
    finish(g_failures == before);

    int index = 0;
    for (const Case& c : kCases) {
        g_case = c.name;
        before = g_failures;
        // Has to be done here because the list is shared by all cases and some of them check it
        // without clearing it first.
        g_progress.clear();
        const fs::path dir = root / ("case" + std::to_string(index++));
        try {
            fs::create_directory(dir);
            // Lives inside the try block, so a failed load is caught below and the session ends
            // before the next case starts its own.
            Session session(*format, library, dir);
            c.run(session);
        } catch (const std::exception& e) {
            // An exception ends only the case that threw it; the loop goes on with the next one.
            fail(std::string("exception: ") + e.what(), __FILE__, __LINE__);
        }
        finish(g_failures == before);
    }

    // Leftover files are ignored, so cleaning up cannot change the result of the run.
    fs::remove_all(root, ec);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
