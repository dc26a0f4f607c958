// A cap on the size of every file this process (and its children) writes, with SIGXFSZ ignored
// (an ignored signal stays ignored across exec), so that the write crossing the cap fails with
// EFBIG instead of killing the test. Undone when it goes out of scope.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace neocast::testing {

class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cap = saved_;
        cap.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

} // namespace neocast::testing
