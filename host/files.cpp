/*
 * Opens, reads and creates files through POSIX descriptors, reporting failure as a false, null or
 * negative result with a reason in `error`. The readers share one gate, which opens a path and
 * refuses whatever is not a regular file, then hand the descriptor to stdio, to a whole-file loop
 * or to an object that reads ranges on request. New files take the other route: a tracked
 * temporary is reserved, filled, moved to its final name only if that name is free, then removed
 * and untracked.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "report.h"
#include "temporaries.h"

// The host is built for POSIX systems; the Windows builds are the plug-ins only.
namespace neocast::host {

namespace {

std::string q(const fs::path& path) {
    return Reporter::quoted(utf8(path));
}

// An input opened without blocking (a FIFO would wait for a writer), then checked to be a
// regular file and switched back to blocking reads. -1 with `error` set otherwise.
int openInputDescriptor(const fs::path& path, std::string& error) {
    // The Descriptor closes the file on each early return below; release() at the end passes
    // ownership to the caller.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        error = systemReason(errno);
        return -1;
    }
    // The check asks the open descriptor, not the path, so what is checked is what will be read
    // even if the name is replaced meanwhile.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        error = systemReason(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::string("it is ") + kindOf(status.st_mode) + ", not a regular file";
        return -1;
    }
    // F_SETFL replaces the status flags as a set, so the current ones are fetched first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = systemReason(errno);
        return -1;
    }
    return fd.release();
}

} // namespace

std::FILE* openInput(const fs::path& path, std::string& error) {
    const int fd = openInputDescriptor(path, error);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        // A failed fdopen leaves the descriptor with the caller. The reason is taken before close,
        // which may change errno.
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
    // An existing directory makes create_directories return false without an error, so `ec` is
    // tested and not the result.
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
        // Each pass offers room for one more chunk, and `size` counts only what arrived. A
        // 100000-byte file gives 65536, then 34464, then 0, and the vector shrinks from 165536 to
        // 100000. After a failure it keeps the bytes read so far.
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

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

// Swapping leaves this object's earlier descriptor in `other`, whose destructor closes it.
InputFile& InputFile::operator=(InputFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(size_, other.size_);
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        static_cast<void>(::close(fd_));
    }
}

bool InputFile::open(const fs::path& path, std::string& error) {
    Descriptor fd(openInputDescriptor(path, error));
    struct stat status {};
    if (fd.get() < 0) {
        return false;
    }
    if (::fstat(fd.get(), &status) != 0) {
        error = systemReason(errno);
        return false;
    }
    *this = InputFile();
    // The assignment above closed any file held before, through the temporary it swapped with. The
    // failing returns come earlier, so a failed open keeps the previous file.
    fd_ = fd.release();
    size_ = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool InputFile::read(std::uint64_t offset, std::size_t count, std::uint8_t* bytes,
                     std::string& error) const {
    std::size_t done = 0;
    while (done < count) {
        // pread leaves the file position alone, so calls do not depend on each other's order. A
        // short read continues where it stopped: 60 of 100 bytes, then 40 from offset + 60.
        const ssize_t n =
            ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = systemReason(errno);
            return false;
        }
        if (n == 0) {
            error = "it ends at byte " + std::to_string(offset + done) +
                    ", shorter than when it was opened";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeExistingFile(const fs::path& path, std::string_view bytes, std::string& error) {
    Descriptor out(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    std::size_t done = 0;
    while (out.get() >= 0 && done < bytes.size()) {
        const ssize_t put = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno != EINTR) {
            break;
        }
        // An interrupted write adds nothing and is retried; a partial one advances by what was
        // accepted.
        done += put > 0 ? static_cast<std::size_t>(put) : 0;
    }
    // close is checked because it can report a write error that came late. release() keeps the
    // destructor from closing the same number again.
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
    // Keeps the temporary's descriptor open until the function returns, through the write and the
    // placing.
    const Descriptor hold(held);
    if (temporary.empty()) {
        error = q(directoryOf(path)) +
                ": cannot create a temporary file in the directory: " + systemReason(reason);
        return false;
    }
    auto removeTemporary = [&] {
        // With signals blocked, the cleanup cannot run between the unlink and the removal from the
        // list.
        const SignalBlock block;
        static_cast<void>(::unlink(temporary.c_str()));
        untrack(temporary);
    };
    if (std::string why; !writeExistingFile(temporary, bytes, why)) {
        error = q(path) + ": cannot write it: " + why;
        removeTemporary();
        return false;
    }
    // link fails with EEXIST when the name is taken, so testing and claiming are one step and no
    // other process can slip in between.
    bool placed = ::link(temporary.c_str(), path.c_str()) == 0;
    if (!placed && (errno == EPERM || errno == EOPNOTSUPP)) {
        // No hard links here: the name is claimed exclusively, then the whole file put over it.
        const SignalBlock block;
        // rename would replace an existing file, so the exclusive creation has to succeed first.
        // Blocked signals keep a caught one from leaving the bare claim behind.
        if (createExclusive(path)) {
            placed = ::rename(temporary.c_str(), path.c_str()) == 0;
            if (!placed) {
                // unlink may overwrite errno, which the code below still needs for `exists` and
                // the message.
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
    // After a link this drops the second name of the same file. After a rename the temporary name
    // is already gone, so the unlink fails harmlessly and only the list entry goes.
    removeTemporary();
    return true;
}

} // namespace neocast::host
