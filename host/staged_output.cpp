#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include "report.h"
#include "temporaries.h"

// StagedOutput: the reservation of a set's temporaries and its commit (see files.h); the
// process-wide settings of the commit (the signal cleanup, the test hook).
namespace neocast::host {

namespace {

std::string q(const fs::path& path) {
    return Reporter::quoted(utf8(path));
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

CommitHook commitHook = nullptr;

int stop(CommitStep step, std::size_t index) {
    return commitHook != nullptr ? commitHook(step, index) : 0;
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
            const fs::path taken = directory / pathFromUtf8(name);
            const SignalBlock block; // the file and its entry in the list come into being together
            output.hold = createHeld(taken);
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
            output.temporary = taken;
            track(taken);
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

// One commit under the lock, with no signal taken: the changes it made so far, so that a
// failure puts each back, newest first.
class StagedOutput::Commit {
public:
    Commit(StagedOutput& set, std::string& error)
        : set_(set), error_(error), existed_(set.outputs_.size(), false) {}

    // Checked again under the lock: another process may have put something at a final name.
    bool recheckFinals() {
        for (std::size_t i = 0; i < set_.outputs_.size(); ++i) {
            bool exists = false;
            struct stat status {};
            if (!replaceable(set_.outputs_[i].final, set_.outputs_[i].target, exists, status,
                             error_)) {
                return false;
            }
            existed_[i] = exists;
            if (exists) {
                copyModeAndOwner(set_.outputs_[i].temporary, status);
            }
        }
        return true;
    }

    // The names the set no longer has go first, decided here, under the lock, so that a set
    // another run committed meanwhile is never left short of a file its map names. Only a
    // regular file goes, moved to a second name until the set is in.
    bool removeDropped() {
        const std::vector<fs::path>& removed = set_.removed_;
        for (std::size_t k = 0; k < removed.size(); ++k) {
            const fs::path& name = removed[k];
            struct stat status {};
            if (::lstat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
                continue;
            }
            int reason = 0;
            const fs::path earlier = takeFreeName(
                directoryOf(name), "old",
                [&](const fs::path& second) { return moveAside(name, second); }, reason);
            if (earlier.empty() && reason != ENOENT) {
                error_ = q(name) + ": cannot remove the " + kindOfOutput(name) +
                         " that the new set does not have: " + systemReason(reason);
                return false;
            }
            if (!earlier.empty()) {
                done_.push_back({name, name, set_.outputs_.size() + k, earlier});
            }
        }
        return true;
    }

    // The last output first, so that the first is renamed last (see reserve).
    bool renameTemporaries() {
        for (std::size_t i = set_.outputs_.size(); i-- > 0;) {
            Output& output = set_.outputs_[i];
            fs::path earlier;
            // The last rename needs no second name: if it fails its final is untouched, and
            // once it succeeds the set is whole.
            if (existed_[i] && i != 0 && !keepEarlier(output, earlier)) {
                return false;
            }
            int reason = stop(CommitStep::Rename, i);
            if (reason == 0 && ::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
                reason = errno;
            }
            if (reason != 0) {
                error_ = q(output.final) + ": cannot replace the " + kindOfOutput(output.final) +
                         ": " + systemReason(reason);
                // The earlier final was only moved aside when it has no name of its own now.
                if (!earlier.empty() && ::access(output.target.c_str(), F_OK) != 0) {
                    done_.push_back({output.final, output.target, i, earlier});
                } else if (!earlier.empty()) {
                    static_cast<void>(::unlink(earlier.c_str()));
                }
                return false;
            }
            untrack(output.temporary);
            output.temporary.clear();
            done_.push_back({output.final, output.target, i, earlier});
            stop(CommitStep::Renamed, i);
        }
        return true;
    }

    // The set is in: the second names of the earlier files go.
    void dropEarlier() const {
        for (const Change& change : done_) {
            if (!change.earlier.empty()) {
                static_cast<void>(::unlink(change.earlier.c_str()));
            }
        }
    }

    // Puts every earlier file back, newest change first, and says in `error` how that went.
    void undo() {
        std::string lost;
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            int reason = stop(CommitStep::Restore, it->step);
            if (reason == 0) {
                const bool restored = it->earlier.empty()
                                          ? ::unlink(it->target.c_str()) == 0
                                          : ::rename(it->earlier.c_str(), it->target.c_str()) == 0;
                reason = restored ? 0 : errno;
            }
            if (reason != 0) {
                lost +=
                    "; and " + q(it->final) + " could not be put back (" + systemReason(reason) +
                    ")" +
                    (it->earlier.empty() ? "" : ": the earlier file is kept as " + q(it->earlier));
            }
        }
        error_ += lost.empty() ? "; the earlier outputs are as they were" : lost;
    }

private:
    struct Change {
        fs::path final;   // as given, for messages
        fs::path target;  // the name that changed
        std::size_t step; // the index the commit hook is given
        fs::path earlier; // where the earlier file is kept; empty when there was none
    };

    // A second name for the earlier final keeps it whole while the new one takes its place;
    // where links cannot be made, it is moved aside instead.
    bool keepEarlier(const Output& output, fs::path& earlier) {
        int reason = 0;
        earlier = takeFreeName(
            directoryOf(output.target), "old",
            [&](const fs::path& name) { return ::link(output.target.c_str(), name.c_str()) == 0; },
            reason);
        if (earlier.empty() && reason != EEXIST) {
            earlier = takeFreeName(
                directoryOf(output.target), "old",
                [&](const fs::path& name) { return moveAside(output.target, name); }, reason);
        }
        if (earlier.empty()) {
            error_ = q(output.final) + ": cannot keep the earlier " + kindOfOutput(output.final) +
                     " while replacing it: " + systemReason(reason);
            return false;
        }
        return true;
    }

    StagedOutput& set_;
    std::string& error_;
    std::vector<bool> existed_;
    std::vector<Change> done_;
};

// Every temporary beside the file it replaces; false with `error` set, and the set discarded,
// when the test hook stops the commit first or one cannot be moved.
bool StagedOutput::moveAllBeside(std::string& error) {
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
    return true;
}

// The directories the commit changes: the targets', then those of the names it removes (a name
// in a folder that is gone has nothing to remove, and is dropped here).
std::vector<fs::path> StagedOutput::directoriesToLock() {
    std::vector<fs::path> directories;
    for (const Output& output : outputs_) {
        directories.push_back(directoryOf(output.target));
    }
    std::erase_if(removed_, [](const fs::path& name) {
        struct stat status {};
        return ::stat(directoryOf(name).c_str(), &status) != 0 || !S_ISDIR(status.st_mode);
    });
    for (const fs::path& name : removed_) {
        directories.push_back(directoryOf(name));
    }
    return directories;
}

bool StagedOutput::commit(std::string& error) {
    if (!moveAllBeside(error)) {
        return false;
    }
    DirectoryLocks locks;
    if (!locks.take(directoriesToLock(), error)) {
        discard();
        return false;
    }

    // From here to the end no signal is taken: the set is replaced, or put back, whole.
    const SignalBlock block;
    Commit commit(*this, error);
    if (!commit.recheckFinals()) {
        discard();
        return false;
    }
    if (commit.removeDropped() && commit.renameTemporaries()) {
        commit.dropEarlier();
        discard();
        // What killed runs left here goes too, while the lock keeps other commits out.
        for (const fs::path& directory : locks.locked()) {
            sweepLeftovers(directory);
        }
        return true;
    }
    commit.undo();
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
