// The temporaries of the host's outputs, under files.cpp (inputs, new files) and
// staged_output.cpp (the commit of a set), and used by nothing else: their names, the locks that
// hold them while their run lasts, the list of them that a signal removes, and the sweep of
// those a killed run left. With the POSIX pieces the file code shares. POSIX only, as the host is.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "paths.h"

namespace neocast::host {

// The system's text for an errno value.
std::string systemReason(int error);

// What a file that is not a regular one is, for messages ("a directory", "a FIFO", ...).
const char* kindOf(mode_t mode);

// The folder a path names a file in: "." for a bare name.
fs::path directoryOf(const fs::path& path);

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

// The signals whose default action would end the process and leave temporaries behind.
inline constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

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

// The temporaries that exist now, which a signal removes before it ends the process: each
// is tracked while the signals are held back, so that the file and its entry come and go
// together.
void track(const fs::path& path);
void untrack(const fs::path& path);
// The handler of kCleanupSignals: removes the live temporaries, then ends the process by the
// signal's default action. Only async-signal-safe calls.
extern "C" void removeTemporariesAndDie(int signal);

// The last three bytes of a name (all of a shorter one): what a temporary's name ends in.
std::string tailOf(const std::string& name);
// Six letters and digits, drawn from `rng`.
std::string randomToken(std::mt19937& rng);
// The process's one generator of temporary names.
std::mt19937& generator();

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
bool createExclusive(const fs::path& path);

// Whether two stats are of one file (device and inode).
bool sameFile(const struct stat& a, const struct stat& b);

// Creates the temporary `path` as createExclusive does and returns a descriptor holding an
// advisory lock on it for as long as it is open: a held temporary belongs to a run still going,
// and the sweep (sweepLeftovers) leaves it. -1 with errno set otherwise.
int createHeld(const fs::path& path);
// Closes a hold that is open, and marks it closed.
void closeHold(int& hold);

// Removes what runs that ended without cleaning up (killed by SIGKILL) left in `directory`:
// files of neocast's temporary names that no run holds, once a run for each directory. Called
// under the directory's commit lock.
void sweepLeftovers(const fs::path& directory);

} // namespace neocast::host
