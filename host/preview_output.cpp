/*
 * Guards and writes the single PNG of a preview. The overwrite and terminal checks report their
 * own error and return true to tell the caller to stop, while the size check only returns the
 * reason as text and leaves the reporting to its caller. Both writePreview overloads end in one
 * template, which differs between them only in the savePng it selects.
 */
#include "preview_output.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "files.h"

namespace neocast::host {

namespace {

std::string q(const fs::path& path) {
    return Reporter::quoted(utf8(path));
}

// Writes either kind of image through a temporary name, or to standard output for "-o -".
template <typename Image>
bool writeImage(const Image& image, bool toStandardOutput, const fs::path& output,
                Reporter& reporter) {
    std::string error;
    if (toStandardOutput) {
        if (!savePng(stdout, image, error)) {
            reporter.error("cannot write the PNG to standard output: " + error);
            return false;
        }
        return true;
    }
    // Every failed return below leaves the set uncommitted, and its destructor then unlinks the
    // temporary, so the final name changes only in commit.
    StagedOutput staged;
    if (!staged.reserve({output}, error)) {
        reporter.error(q(output) + ": " + error);
        return false;
    }
    if (!savePng(staged.temporary(0), image, error)) {
        reporter.error(q(output) + ": cannot write the PNG: " + error);
        return false;
    }
    if (!staged.commit(error)) {
        reporter.error(q(output) + ": " + error);
        return false;
    }
    return true;
}

} // namespace

bool overwritesAnInput(const fs::path& output, const fs::path& input, const char* kind,
                       Reporter& reporter) {
    std::error_code ec;
    // Both names must exist before they can be the same file, so a new output passes. Through ec,
    // a failed lookup counts as different files instead of throwing.
    if (fs::exists(output, ec) && fs::exists(input, ec) && fs::equivalent(output, input, ec)) {
        reporter.error(
            q(output) + ": the output would overwrite the input " + kind + " " + q(input),
            Reporter::usageHint("preview"));
        return true;
    }
    return false;
}

std::string previewSizeRefusal(std::uint64_t width, std::uint64_t height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
    // The sides are tested before the product, which could wrap in 64 bits for unbounded values.
    // When both sides are too long, the message says wider.
    if (width > kMaxPngSide || height > kMaxPngSide) {
        return size + ", " + (width > kMaxPngSide ? "wider" : "taller") + " than the " +
               std::to_string(kMaxPngSide) + " pixels a side that libpng writes and reads";
    }
    // The limit itself is allowed: 16384 x 16384 is exactly 2^28 and passes here, 16384 x 16385
    // does not.
    if (width * height > kMaxPreviewPixels) {
        return size + " (" + std::to_string(width * height) + "), more than the " +
               std::to_string(kMaxPreviewPixels) + " pixels a preview draws";
    }
    return {};
}

bool writePreview(const IndexedImage& image, bool toStandardOutput, const fs::path& output,
                  Reporter& reporter) {
    return writeImage(image, toStandardOutput, output, reporter);
}

bool writePreview(const RgbaImage& image, bool toStandardOutput, const fs::path& output,
                  Reporter& reporter) {
    return writeImage(image, toStandardOutput, output, reporter);
}

// The text promises that nothing was written, so it fits only a failure that comes before the PNG
// goes out.
void reportOutOfMemory(const fs::path& input, Reporter& reporter) {
    reporter.error(q(input) + ": out of memory while drawing its preview; nothing was written",
                   "A preview holds the image it draws in memory: raise the limit (ulimit -v) or "
                   "draw less of it at a time.");
}

// Looks at the descriptor alone, so the caller asks only when the PNG is really meant for standard
// output.
bool standardOutputIsATerminal(Reporter& reporter) {
    if (isatty(STDOUT_FILENO) != 0) {
        reporter.error("-o - writes the PNG to standard output, which is a terminal here",
                       "Redirect it to a file or a pipe, or name a file with -o.");
        return true;
    }
    return false;
}

} // namespace neocast::host
