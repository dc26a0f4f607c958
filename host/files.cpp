#include "files.h"

#include "report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <utility>

// The host is built for POSIX systems; the Windows builds are the plug-ins only.
namespace neocast::host {

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path pathFromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::FILE* openFile(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

namespace {

std::string q(const fs::path& path) {
    return Reporter::quoted(utf8(path));
}

std::string systemReason(int error) {
    return std::strerror(error);
}

// What an output is, for messages, by the name the formats give it.
std::string kindOfOutput(const fs::path& path) {
    std::string extension = utf8(path.extension());
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (extension == ".spr") {
        return "sprite file";
    }
    if (extension == ".pal") {
        return "palette file";
    }
    if (extension == ".fix") {
        return "fix file";
    }
    if (extension == ".png") {
        return "PNG";
    }
    if (extension == ".lock") {
        return "lock";
    }
    return "output";
}

// What to do about an output that is not writable. The lock holds the tile numbers, so it is
// made writable, never removed.
std::string notWritableAdvice(const fs::path& path) {
    if (kindOfOutput(path) == "lock") {
        return "make it writable (chmod u+w " + q(path) +
               ", or open it for editing where version control keeps it read-only); removing it "
               "would number every tile anew";
    }
    return "make it writable (chmod u+w " + q(path) + ") or give another output name";
}

// What a file that is not a regular one is, for messages.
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

// Closes a descriptor on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) {
            static_cast<void>(::close(fd_));
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// An input opened without blocking (a FIFO would wait for a writer), then checked to be a
// regular file and switched back to blocking reads. -1 with `error` set otherwise.
int openInputDescriptor(const fs::path& path, std::string& error) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        error = systemReason(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        error = systemReason(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::string("it is ") + kindOf(status.st_mode) + ", not a regular file";
        return -1;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = systemReason(errno);
        return -1;
    }
    return fd.release();
}

// ---- the temporaries that a signal removes

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds the cleanup signals back for its lifetime; one that arrives meanwhile is delivered
// when it ends. The host has one thread, so the process mask is the thread's.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kCleanupSignals) {
            sigaddset(&set, signal);
        }
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

// Every temporary that exists now. It changes only while the signals are held back, so the
// handler always finds it whole.
std::vector<std::string>& liveTemporaries() {
    static std::vector<std::string> paths;
    return paths;
}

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

CommitHook commitHook = nullptr;

int stop(CommitStep step, std::size_t index) {
    return commitHook != nullptr ? commitHook(step, index) : 0;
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

fs::path directoryOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// A free name ".neocast-XXXXXX.<tail>" in `directory`, taken by `take` (which creates the file,
// or a link, and fails with EEXIST when the name is in use). Empty with `reason` set otherwise.
template <typename Take>
fs::path takeFreeName(const fs::path& directory, const std::string& tail, Take take, int& reason) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name =
            directory / pathFromUtf8(".neocast-" + randomToken(generator()) + "." + tail);
        if (take(name)) {
            return name;
        }
        if (errno != EEXIST) {
            reason = errno;
            return {};
        }
    }
    reason = EEXIST;
    return {};
}

// Creates `path` only if nothing has that name yet; false with errno set otherwise. The mode is
// the one an ordinary fopen would give, so new outputs end up with the usual permissions.
bool createExclusive(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 && ::close(fd) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the temporary `path` as createExclusive does and returns a descriptor holding an
// advisory lock on it for as long as it is open: a held temporary belongs to a run still going,
// and the sweep (sweepLeftovers) leaves it. A sweep can take the name between its creation and
// the lock; the name then leads elsewhere or nowhere, and this fails with EEXIST, as for a name
// in use, so that another name is taken. -1 with errno set otherwise.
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

// Moves `from` to the new name `to`, which is first created exclusively: rename would replace a
// name in use. False with errno set.
bool moveAside(const fs::path& from, const fs::path& to) {
    if (!createExclusive(to)) {
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    const int failure = errno;
    static_cast<void>(::unlink(to.c_str()));
    errno = failure;
    return false;
}

// The file a final name stands for: the name itself, or where its symbolic links lead (a link
// may lead to a name that does not exist yet). False with `error` set for a loop.
bool resolveLinks(const fs::path& final, fs::path& target, std::string& error) {
    target = final;
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec))) {
            return true;
        }
        const fs::path link = fs::read_symlink(target, ec);
        if (ec) {
            error = q(target) + ": cannot follow the link: " + ec.message();
            return false;
        }
        target = link.is_absolute() ? link : directoryOf(target) / link;
    }
    error = q(final) + ": cannot follow the link: " + systemReason(ELOOP);
    return false;
}

// Whether `target` may be replaced: it does not exist, or it is a writable regular file. Sets
// `exists` and, for an existing file, `status`.
bool replaceable(const fs::path& final, const fs::path& target, bool& exists, struct stat& status,
                 std::string& error) {
    exists = ::lstat(target.c_str(), &status) == 0;
    if (!exists) {
        if (errno == ENOENT) {
            return true;
        }
        error =
            q(final) + ": cannot replace the " + kindOfOutput(final) + ": " + systemReason(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = q(final) + ": cannot write the " + kindOfOutput(final) + " there: it is " +
                kindOf(status.st_mode) + ", and neocast replaces only regular files";
        return false;
    }
    if (::access(target.c_str(), W_OK) != 0) {
        error = q(final) + ": cannot replace the " + kindOfOutput(final) +
                ": it is not writable (" + systemReason(errno) + "); " + notWritableAdvice(final);
        return false;
    }
    return true;
}

bool sameDirectory(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(directoryOf(a).c_str(), &first) == 0 &&
           ::stat(directoryOf(b).c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Copies the bytes of `from` into the existing file `to`.
bool copyBytes(const fs::path& from, const fs::path& to, int& reason) {
    const Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    Descriptor out(::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (in.get() < 0 || out.get() < 0) {
        reason = errno;
        return false;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = errno;
            return false;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                reason = errno;
                return false;
            }
            done += put;
        }
    }
    if (::close(out.release()) != 0) {
        reason = errno;
        return false;
    }
    return true;
}

// The advisory locks on the directories of one commit, taken in one order (device, inode) so
// that two runs never wait for each other crosswise. A file system that has no such locks (some
// network file systems) is written unlocked, as any other tool would write it.
class DirectoryLocks {
public:
    bool take(const std::vector<fs::path>& directories, std::string& error) {
        struct Opened {
            std::pair<dev_t, ino_t> id;
            fs::path directory;
            Descriptor fd;
        };
        std::vector<Opened> opened;
        for (const fs::path& directory : directories) {
            Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat status {};
            if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
                error = q(directory) + ": cannot open the directory: " + systemReason(errno);
                return false;
            }
            const auto id = std::make_pair(status.st_dev, status.st_ino);
            const bool seen = std::any_of(opened.begin(), opened.end(),
                                          [&](const Opened& entry) { return entry.id == id; });
            if (!seen) {
                opened.push_back({id, directory, std::move(fd)});
            }
        }
        std::sort(opened.begin(), opened.end(),
                  [](const Opened& a, const Opened& b) { return a.id < b.id; });
        for (Opened& entry : opened) {
            int result = 0;
            do {
                result = ::flock(entry.fd.get(), LOCK_EX);
            } while (result != 0 && errno == EINTR);
            if (result != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL &&
                errno != EBADF) {
                error = q(directories.front()) +
                        ": cannot lock the directory for the outputs: " + systemReason(errno);
                return false;
            }
            if (result == 0) {
                locked_.push_back(entry.directory);
            }
            held_.push_back(std::move(entry.fd)); // closing the descriptor unlocks
        }
        return true;
    }

    // The directories whose lock is held (not those of file systems without such locks).
    const std::vector<fs::path>& locked() const { return locked_; }

private:
    std::vector<Descriptor> held_;
    std::vector<fs::path> locked_;
};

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

// Removes what runs that ended without cleaning up (killed by SIGKILL) left in `directory`: files
// of neocast's names that no run holds. Called under the directory's commit lock, so the second
// names of another commit cannot be there; the temporaries of runs still writing are held.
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

// Gives a temporary the permission bits of the final it replaces, and its owner and group where
// the process may set them (where it may not, the set-user and set-group bits are not copied).
void copyModeAndOwner(const fs::path& temporary, const struct stat& final) {
    mode_t mode = final.st_mode & 07777;
    if ((final.st_uid != ::geteuid() || final.st_gid != ::getegid()) &&
        ::chown(temporary.c_str(), final.st_uid, final.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    static_cast<void>(::chmod(temporary.c_str(), mode));
}

} // namespace

std::FILE* openInput(const fs::path& path, std::string& error) {
    const int fd = openInputDescriptor(path, error);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = systemReason(errno);
        static_cast<void>(::close(fd));
    }
    return file;
}

bool createOutputDirectory(const fs::path& directory, std::string& error) {
    std::error_code ec;
    if (!directory.empty()) {
        fs::create_directories(directory, ec);
    }
    if (ec) {
        error = q(directory) + ": cannot create the output directory: " + ec.message();
        return false;
    }
    return true;
}

bool readWholeFile(const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    const Descriptor fd(openInputDescriptor(path, error));
    if (fd.get() < 0) {
        return false;
    }
    // Read straight into the vector: a buffer of this size on the stack would overflow a small
    // one (ulimit -s).
    constexpr std::size_t kChunk = 65536;
    std::size_t size = 0;
    for (;;) {
        bytes.resize(size + kChunk);
        const ssize_t n = ::read(fd.get(), bytes.data() + size, kChunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            bytes.resize(size);
            if (n < 0) {
                error = systemReason(errno);
                return false;
            }
            return true;
        }
        size += static_cast<std::size_t>(n);
    }
}

bool writeExistingFile(const fs::path& path, std::string_view bytes, std::string& error) {
    Descriptor out(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    std::size_t done = 0;
    while (out.get() >= 0 && done < bytes.size()) {
        const ssize_t put = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno != EINTR) {
            break;
        }
        done += put > 0 ? static_cast<std::size_t>(put) : 0;
    }
    if (out.get() < 0 || done < bytes.size() || ::close(out.release()) != 0) {
        error = systemReason(errno);
        return false;
    }
    return true;
}

bool createNewFile(const fs::path& path, std::string_view bytes, bool& exists, std::string& error) {
    exists = false;
    int reason = 0;
    fs::path temporary;
    int held = -1;
    {
        const SignalBlock block; // the file and its entry in the list come into being together
        temporary = takeFreeName(
            directoryOf(path), tailOf(utf8(path.filename())),
            [&](const fs::path& name) { return (held = createHeld(name)) >= 0; }, reason);
        if (!temporary.empty()) {
            track(temporary);
        }
    }
    const Descriptor hold(held);
    if (temporary.empty()) {
        error = q(directoryOf(path)) +
                ": cannot create a temporary file in the directory: " + systemReason(reason);
        return false;
    }
    auto removeTemporary = [&] {
        const SignalBlock block;
        static_cast<void>(::unlink(temporary.c_str()));
        untrack(temporary);
    };
    if (std::string why; !writeExistingFile(temporary, bytes, why)) {
        error = q(path) + ": cannot write it: " + why;
        removeTemporary();
        return false;
    }
    bool placed = ::link(temporary.c_str(), path.c_str()) == 0;
    if (!placed && (errno == EPERM || errno == EOPNOTSUPP)) {
        // No hard links here: the name is claimed exclusively, then the whole file put over it.
        const SignalBlock block;
        if (createExclusive(path)) {
            placed = ::rename(temporary.c_str(), path.c_str()) == 0;
            if (!placed) {
                const int failure = errno;
                static_cast<void>(::unlink(path.c_str()));
                errno = failure;
            }
        }
    }
    if (!placed) {
        exists = errno == EEXIST;
        error = q(path) + (exists ? ": it exists already" : ": cannot create it: ") +
                (exists ? std::string() : systemReason(errno));
        removeTemporary();
        return false;
    }
    removeTemporary();
    return true;
}

void installSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCleanupSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : kCleanupSignals) {
        struct sigaction previous {};
        // A signal the shell set to be ignored (nohup, a background job's SIGINT) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
    // A write past the file-size limit (ulimit -f) fails with EFBIG instead of ending the
    // process, and takes the path of any other failed write: a message, nothing replaced.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

void setCommitHook(CommitHook hook) {
    commitHook = hook;
}

StagedOutput::~StagedOutput() {
    discard();
}

bool StagedOutput::reserve(const std::vector<fs::path>& finals, std::string& error) {
    return reserve(finals, {}, error);
}

bool StagedOutput::reserve(const std::vector<fs::path>& finals,
                           const std::vector<fs::path>& removed, std::string& error) {
    discard();
    for (const fs::path& final : finals) {
        Output output{final, {}, {}, -1};
        bool exists = false;
        struct stat status {};
        if (!resolveLinks(final, output.target, error) ||
            !replaceable(final, output.target, exists, status, error)) {
            outputs_.clear();
            return false;
        }
        outputs_.push_back(output);
    }
    for (const fs::path& name : removed) {
        if (std::find(finals.begin(), finals.end(), name) == finals.end()) {
            removed_.push_back(name);
        }
    }
    const fs::path directory = directoryOf(finals.front());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string stem = ".neocast-" + randomToken(generator()) + ".";
        bool clash = false;
        std::vector<std::string> names; // finals ending alike (game.SPR, game_1.SPR) get a number
        for (Output& output : outputs_) {
            const std::string tail = tailOf(utf8(output.final.filename()));
            std::string name = stem + tail;
            for (int n = 1; std::find(names.begin(), names.end(), name) != names.end(); ++n) {
                name = stem;
                name += std::to_string(n);
                name += '.';
                name += tail;
            }
            names.push_back(name);
            const fs::path temporary = directory / pathFromUtf8(name);
            const SignalBlock block; // the file and its entry in the list come into being together
            output.hold = createHeld(temporary);
            if (output.hold < 0) {
                const int reason = errno;
                if (reason == EEXIST) {
                    // Another run's name: this attempt's temporaries go, the finals stay listed.
                    removeTemporaries();
                    clash = true;
                    break;
                }
                discard();
                error = q(directory) + ": cannot create a temporary file in the directory: " +
                        systemReason(reason);
                return false;
            }
            output.temporary = temporary;
            track(temporary);
        }
        if (!clash) {
            return true;
        }
    }
    discard();
    error = q(directory) + ": cannot find a free temporary name in the directory";
    return false;
}

// A temporary goes into the directory of the file it replaces, so that the rename stays within
// one file system: renamed there when it can be, copied when that directory is on another one.
bool StagedOutput::moveBeside(Output& output, std::string& error) {
    if (sameDirectory(output.temporary, output.target)) {
        return true;
    }
    const fs::path directory = directoryOf(output.target);
    int reason = 0;
    fs::path moved;
    int held = -1;
    {
        const SignalBlock block;
        moved = takeFreeName(
            directory, tailOf(utf8(output.final.filename())),
            [&](const fs::path& name) { return (held = createHeld(name)) >= 0; }, reason);
        if (!moved.empty()) {
            track(moved);
        }
    }
    if (moved.empty()) {
        error = q(directory) +
                ": cannot create a temporary file in the directory: " + systemReason(reason);
        return false;
    }
    const SignalBlock block;
    if (::rename(output.temporary.c_str(), moved.c_str()) != 0) {
        if (errno != EXDEV || !copyBytes(output.temporary, moved, reason)) {
            reason = errno == EXDEV ? reason : errno;
            static_cast<void>(::unlink(moved.c_str()));
            untrack(moved);
            closeHold(held);
            error = q(output.final) + ": cannot write the " + kindOfOutput(output.final) + ": " +
                    systemReason(reason);
            return false;
        }
        static_cast<void>(::unlink(output.temporary.c_str()));
        closeHold(output.hold);
        output.hold = held; // the copy is what is renamed
    } else {
        closeHold(held); // the name now leads to the temporary, which output.hold holds
    }
    untrack(output.temporary);
    output.temporary = moved;
    return true;
}

bool StagedOutput::commit(std::string& error) {
    if (const int injected = stop(CommitStep::Begin, 0); injected != 0) {
        error =
            q(outputs_.front().final) + ": cannot replace the outputs: " + systemReason(injected);
        discard();
        return false;
    }
    for (Output& output : outputs_) {
        if (!moveBeside(output, error)) {
            discard();
            return false;
        }
    }
    std::vector<fs::path> directories;
    for (const Output& output : outputs_) {
        directories.push_back(directoryOf(output.target));
    }
    for (const fs::path& name : removed_) {
        directories.push_back(directoryOf(name));
    }
    DirectoryLocks locks;
    if (!locks.take(directories, error)) {
        discard();
        return false;
    }

    // From here to the end no signal is taken: the set is replaced, or put back, whole.
    const SignalBlock block;
    // Checked again under the lock: another process may have put something at a final name.
    std::vector<bool> existed(outputs_.size(), false);
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        bool exists = false;
        struct stat status {};
        if (!replaceable(outputs_[i].final, outputs_[i].target, exists, status, error)) {
            discard();
            return false;
        }
        existed[i] = exists;
        if (exists) {
            copyModeAndOwner(outputs_[i].temporary, status);
        }
    }

    struct Done {
        fs::path final;   // as given, for messages
        fs::path target;  // the name that changed
        std::size_t step; // the index the commit hook is given
        fs::path earlier; // where the earlier file is kept; empty when there was none
    };
    std::vector<Done> done;
    bool failed = false;
    // The names the set no longer has go first, decided here, under the lock, so that a set
    // another run committed meanwhile is never left short of a file its map names. Only a
    // regular file goes, moved to a second name until the set is in.
    for (std::size_t k = 0; k < removed_.size() && !failed; ++k) {
        const fs::path& name = removed_[k];
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        int reason = 0;
        const fs::path earlier = takeFreeName(
            directoryOf(name), "old",
            [&](const fs::path& second) { return moveAside(name, second); }, reason);
        if (earlier.empty() && reason != ENOENT) {
            error = q(name) + ": cannot remove the " + kindOfOutput(name) +
                    " that the new set does not have: " + systemReason(reason);
            failed = true;
        } else if (!earlier.empty()) {
            done.push_back({name, name, outputs_.size() + k, earlier});
        }
    }
    // The last output first, so that the first is renamed last (see reserve).
    for (std::size_t i = outputs_.size(); i-- > 0 && !failed;) {
        Output& output = outputs_[i];
        fs::path earlier;
        int reason = 0;
        // The last rename needs no second name: if it fails its final is untouched, and once it
        // succeeds the set is whole.
        if (existed[i] && i != 0) {
            // A second name for the earlier final keeps it whole while the new one takes its
            // place; where links cannot be made, it is moved aside instead.
            earlier = takeFreeName(
                directoryOf(output.target), "old",
                [&](const fs::path& name) {
                    return ::link(output.target.c_str(), name.c_str()) == 0;
                },
                reason);
            if (earlier.empty() && reason != EEXIST) {
                earlier = takeFreeName(
                    directoryOf(output.target), "old",
                    [&](const fs::path& name) { return moveAside(output.target, name); }, reason);
            }
            if (earlier.empty()) {
                error = q(output.final) + ": cannot keep the earlier " +
                        kindOfOutput(output.final) + " while replacing it: " + systemReason(reason);
                failed = true;
                break;
            }
        }
        reason = stop(CommitStep::Rename, i);
        if (reason == 0 && ::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
            reason = errno;
        }
        if (reason != 0) {
            error = q(output.final) + ": cannot replace the " + kindOfOutput(output.final) + ": " +
                    systemReason(reason);
            // The earlier final was only moved aside when it has no name of its own now.
            if (!earlier.empty() && ::access(output.target.c_str(), F_OK) != 0) {
                done.push_back({output.final, output.target, i, earlier});
            } else if (!earlier.empty()) {
                static_cast<void>(::unlink(earlier.c_str()));
            }
            failed = true;
            break;
        }
        untrack(output.temporary);
        output.temporary.clear();
        done.push_back({output.final, output.target, i, earlier});
        stop(CommitStep::Renamed, i);
    }

    if (!failed) {
        for (const Done& d : done) {
            if (!d.earlier.empty()) {
                static_cast<void>(::unlink(d.earlier.c_str()));
            }
        }
        discard();
        // What killed runs left here goes too, while the lock keeps other commits out.
        for (const fs::path& directory : locks.locked()) {
            sweepLeftovers(directory);
        }
        return true;
    }

    // Put every earlier file back, newest change first.
    std::string lost;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        int reason = stop(CommitStep::Restore, it->step);
        if (reason == 0) {
            const bool restored = it->earlier.empty()
                                      ? ::unlink(it->target.c_str()) == 0
                                      : ::rename(it->earlier.c_str(), it->target.c_str()) == 0;
            reason = restored ? 0 : errno;
        }
        if (reason != 0) {
            lost += "; and " + q(it->final) + " could not be put back (" + systemReason(reason) +
                    ")" +
                    (it->earlier.empty() ? "" : ": the earlier file is kept as " + q(it->earlier));
        }
    }
    error += lost.empty() ? "; the earlier outputs are as they were" : lost;
    discard();
    return false;
}

void StagedOutput::removeTemporaries() {
    for (Output& output : outputs_) {
        if (!output.temporary.empty()) {
            const SignalBlock block;
            static_cast<void>(::unlink(output.temporary.c_str()));
            untrack(output.temporary);
            output.temporary.clear();
        }
        closeHold(output.hold);
    }
}

void StagedOutput::discard() {
    removeTemporaries();
    outputs_.clear();
    removed_.clear();
}

} // namespace neocast::host
