#include "files.h"

#include "report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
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
    return "output";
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

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime; one that arrives meanwhile is delivered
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
                ": it is not writable (" + systemReason(errno) + ")";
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
        std::vector<std::pair<std::pair<dev_t, ino_t>, Descriptor>> opened;
        for (const fs::path& directory : directories) {
            Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat status {};
            if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) {
                error = q(directory) + ": cannot open the directory: " + systemReason(errno);
                return false;
            }
            const auto id = std::make_pair(status.st_dev, status.st_ino);
            const bool seen = std::any_of(opened.begin(), opened.end(),
                                          [&](const auto& entry) { return entry.first == id; });
            if (!seen) {
                opened.emplace_back(id, std::move(fd));
            }
        }
        std::sort(opened.begin(), opened.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& entry : opened) {
            int result = 0;
            do {
                result = ::flock(entry.second.get(), LOCK_EX);
            } while (result != 0 && errno == EINTR);
            if (result != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL &&
                errno != EBADF) {
                error = q(directories.front()) +
                        ": cannot lock the directory for the outputs: " + systemReason(errno);
                return false;
            }
            held_.push_back(std::move(entry.second)); // closing the descriptor unlocks
        }
        return true;
    }

private:
    std::vector<Descriptor> held_;
};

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
    {
        const SignalBlock block; // the file and its entry in the list come into being together
        temporary =
            takeFreeName(directoryOf(path), tailOf(utf8(path.filename())), createExclusive, reason);
        if (!temporary.empty()) {
            track(temporary);
        }
    }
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
}

void setCommitHook(CommitHook hook) {
    commitHook = hook;
}

StagedOutput::~StagedOutput() {
    discard();
}

bool StagedOutput::reserve(const std::vector<fs::path>& finals, std::string& error) {
    discard();
    for (const fs::path& final : finals) {
        Output output{final, {}, {}};
        bool exists = false;
        struct stat status {};
        if (!resolveLinks(final, output.target, error) ||
            !replaceable(final, output.target, exists, status, error)) {
            outputs_.clear();
            return false;
        }
        outputs_.push_back(output);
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
            if (!createExclusive(temporary)) {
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
    outputs_.clear();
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
    {
        const SignalBlock block;
        moved =
            takeFreeName(directory, tailOf(utf8(output.final.filename())), createExclusive, reason);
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
            error = q(output.final) + ": cannot write the " + kindOfOutput(output.final) + ": " +
                    systemReason(reason);
            return false;
        }
        static_cast<void>(::unlink(output.temporary.c_str()));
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
        std::size_t index;
        fs::path earlier; // where the earlier final is kept; empty when there was none
    };
    std::vector<Done> done;
    bool failed = false;
    // The last output first: for a sprite pair, the palette before the sprite file.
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
                    [&](const fs::path& name) {
                        // rename would replace a name in use; link-less file systems still
                        // refuse an existing one through open's O_EXCL first.
                        if (!createExclusive(name)) {
                            return false;
                        }
                        if (::rename(output.target.c_str(), name.c_str()) == 0) {
                            return true;
                        }
                        const int failure = errno;
                        static_cast<void>(::unlink(name.c_str()));
                        errno = failure;
                        return false;
                    },
                    reason);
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
                done.push_back({i, earlier});
            } else if (!earlier.empty()) {
                static_cast<void>(::unlink(earlier.c_str()));
            }
            failed = true;
            break;
        }
        untrack(output.temporary);
        output.temporary.clear();
        done.push_back({i, earlier});
        stop(CommitStep::Renamed, i);
    }

    if (!failed) {
        for (const Done& d : done) {
            if (!d.earlier.empty()) {
                static_cast<void>(::unlink(d.earlier.c_str()));
            }
        }
        outputs_.clear();
        return true;
    }

    // Put every earlier final back, newest change first.
    std::string lost;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        const Output& output = outputs_[it->index];
        int reason = stop(CommitStep::Restore, it->index);
        if (reason == 0) {
            const bool restored = it->earlier.empty()
                                      ? ::unlink(output.target.c_str()) == 0
                                      : ::rename(it->earlier.c_str(), output.target.c_str()) == 0;
            reason = restored ? 0 : errno;
        }
        if (reason != 0) {
            lost += "; and " + q(output.final) + " could not be put back (" + systemReason(reason) +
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
    }
}

void StagedOutput::discard() {
    removeTemporaries();
    outputs_.clear();
}

} // namespace neocast::host
