#include "files.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <wchar.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace neocast::host {

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path pathFromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::FILE* openFile(const fs::path& path, const char* mode) {
#if defined(_WIN32)
    std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};

std::string tailOf(const std::string& name) {
    return name.size() < 3 ? name : name.substr(name.size() - 3);
}

// Creates `path` only if nothing has that name yet; false with errno set otherwise. The mode is
// the one an ordinary fopen would give, so the outputs end up with the usual permissions.
bool createExclusive(const fs::path& path) {
#if defined(_WIN32)
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    return fd >= 0 && _close(fd) == 0;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 && ::close(fd) == 0;
#endif
}

// cppcheck-suppress constParameter ; drawing a number changes the engine
std::string randomToken(std::mt19937& rng) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string token;
    for (int i = 0; i < 6; ++i) {
        token.push_back(kAlphabet[rng() % (sizeof kAlphabet - 1)]);
    }
    return token;
}

} // namespace

bool readWholeFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    std::unique_ptr<std::FILE, FileCloser> file(openFile(path, "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::uint8_t buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (n < sizeof buffer) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        error = "read error";
        return false;
    }
    return true;
}

StagedOutput::~StagedOutput() {
    discard();
}

bool StagedOutput::reserve(const std::vector<fs::path>& finals, std::string& error) {
    discard();
    finals_ = finals;
    std::random_device seed;
    std::mt19937 rng(seed());
    const fs::path directory = finals.front().parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string stem = ".neocast-" + randomToken(rng) + ".";
        bool clash = false;
        for (const fs::path& final : finals) {
            const fs::path temporary =
                directory / pathFromUtf8(stem + tailOf(utf8(final.filename())));
            if (!createExclusive(temporary)) {
                const int reason = errno;
                discard();
                if (reason == EEXIST) {
                    clash = true;
                    break;
                }
                error = "cannot create a temporary file in \"" +
                        utf8(directory.empty() ? fs::path(".") : directory) +
                        "\": " + std::strerror(reason);
                return false;
            }
            temporaries_.push_back(temporary);
        }
        if (!clash) {
            return true;
        }
    }
    error = "cannot find a free temporary name in \"" + utf8(directory) + "\"";
    return false;
}

bool StagedOutput::commit(std::string& error) {
    // A final name held by a directory cannot be replaced. Its rename would find that out too
    // late for a pair: the palette goes first and would already be replaced.
    for (const fs::path& final : finals_) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(final, ec))) {
            error = "cannot replace \"" + utf8(final) + "\": it is a directory";
            discard();
            return false;
        }
    }
    for (std::size_t i = temporaries_.size(); i-- > 0;) {
        std::error_code ec;
        fs::rename(temporaries_[i], finals_[i], ec);
        if (ec) {
            error = "cannot rename \"" + utf8(temporaries_[i]) + "\" to \"" + utf8(finals_[i]) +
                    "\": " + ec.message();
            discard();
            return false;
        }
        temporaries_.pop_back();
    }
    return true;
}

void StagedOutput::discard() {
    for (const fs::path& path : temporaries_) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    temporaries_.clear();
}

} // namespace neocast::host
