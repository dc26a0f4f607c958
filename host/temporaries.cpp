#include "temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// The host is built for POSIX systems; the Windows builds are the plug-ins only.
namespace neocast::host {

std::string systemReason(int error) {
    return std::strerror(error);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

fs::path directoryOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// ---- the temporaries that a signal removes

namespace {

// Every temporary that exists now. It changes only while the signals are held back, so the
// handler always finds it whole.
std::vector<std::string>& liveTemporaries() {
    static std::vector<std::string> paths;
    return paths;
}

} // namespace

void track(const fs::path& path) {
    const SignalBlock block;
    liveTemporaries().push_back(path.native());
}

void untrack(const fs::path& path) {
    const SignalBlock block;
    auto& paths = liveTemporaries();
    const auto found = std::find(paths.begin(), paths.end(), path.native());
    if (found != paths.end()) {
        paths.erase(found);
    }
}

// Only async-signal-safe calls: unlink, signal, sigprocmask, raise.
extern "C" void removeTemporariesAndDie(int signal) {
    for (const std::string& path : liveTemporaries()) {
        static_cast<void>(::unlink(path.c_str()));
    }
    static_cast<void>(std::signal(signal, SIG_DFL));
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    static_cast<void>(std::raise(signal));
}

// ---- names

std::string tailOf(const std::string& name) {
    return name.size() < 3 ? name : name.substr(name.size() - 3);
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

std::mt19937& generator() {
    static std::mt19937 rng{std::random_device{}()};
    return rng;
}

bool createExclusive(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 && ::close(fd) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A sweep can take the name between its creation and the lock; the name then leads elsewhere or
// nowhere, and this fails with EEXIST, as for a name in use, so that another name is taken.
int createHeld(const fs::path& path) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return -1;
    }
    int result = 0;
    do {
        result = ::flock(fd.get(), LOCK_EX); // a sweep holds it only while it removes the name
    } while (result != 0 && errno == EINTR);
    // Where there are no such locks (ENOLCK, EOPNOTSUPP), no commit takes the directory's lock
    // either, and so none sweeps there.
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd.get(), &mine) != 0) {
        return -1;
    }
    if (::lstat(path.c_str(), &named) != 0 || !sameFile(mine, named)) {
        errno = EEXIST;
        return -1;
    }
    return fd.release();
}

void closeHold(int& hold) {
    if (hold >= 0) {
        static_cast<void>(::close(hold));
        hold = -1;
    }
}

// ---- the sweep

namespace {

// Whether a network file system holds `directory`: there the advisory locks stand on the
// process rather than on the descriptor (closing any descriptor of a file, as a plug-in does,
// lets go of the lock), so a held temporary cannot be told from a dead run's.
bool onNetworkFileSystem(const fs::path& directory) {
#if defined(__linux__)
    struct statfs status {};
    if (::statfs(directory.c_str(), &status) != 0) {
        return true;
    }
    constexpr std::uint32_t kNetwork[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x00C36400, // Ceph
        0x01021997, // 9P
        0x5346414F, // AFS
    };
    const auto type = static_cast<std::uint32_t>(status.f_type);
    return std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork);
#else
    static_cast<void>(directory);
    return false;
#endif
}

// Whether `name` has the shape of the names neocast gives its temporaries and second names:
// ".neocast-", six letters or digits, ".", an optional number and ".", and a tail of one to
// three bytes (the last three of the final name, or "old").
bool neocastsName(std::string_view name) {
    constexpr std::string_view kPrefix = ".neocast-";
    if (name.substr(0, kPrefix.size()) != kPrefix || name.size() < kPrefix.size() + 8) {
        return false;
    }
    std::string_view rest = name.substr(kPrefix.size());
    auto alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!std::all_of(rest.begin(), rest.begin() + 6, alphanumeric) || rest[6] != '.') {
        return false;
    }
    rest.remove_prefix(7);
    const std::size_t dot = rest.find('.');
    const bool numbered = dot != std::string_view::npos && dot > 0 &&
                          std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dot),
                                      [](char c) { return c >= '0' && c <= '9'; });
    const std::size_t tail =
        numbered && rest.size() - dot - 1 >= 1 ? rest.size() - dot - 1 : rest.size();
    return tail >= 1 && tail <= 3;
}

// The directories this process has swept (device and inode): once a run is enough.
std::vector<std::pair<dev_t, ino_t>>& sweptDirectories() {
    static std::vector<std::pair<dev_t, ino_t>> swept;
    return swept;
}

} // namespace

// Under the directory's commit lock the second names of another commit cannot be there; the
// temporaries of runs still writing are held.
void sweepLeftovers(const fs::path& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        return;
    }
    const auto id = std::make_pair(status.st_dev, status.st_ino);
    auto& swept = sweptDirectories();
    if (std::find(swept.begin(), swept.end(), id) != swept.end()) {
        return;
    }
    swept.push_back(id);
    if (onNetworkFileSystem(directory)) {
        return;
    }
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(directory.c_str()); listing != nullptr) {
        while (const dirent* entry = ::readdir(listing)) {
            if (neocastsName(entry->d_name)) {
                names.emplace_back(entry->d_name);
            }
        }
        static_cast<void>(::closedir(listing));
    }
    for (const std::string& name : names) {
        const fs::path path = directory / name;
        const Descriptor fd(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held {};
        struct stat named {};
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue; // not a file, or a live run's
        }
        if (::lstat(path.c_str(), &named) == 0 && sameFile(held, named)) {
            static_cast<void>(::unlink(path.c_str())); // before the lock goes with the descriptor
        }
    }
}

} // namespace neocast::host
