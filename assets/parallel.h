// Independent pieces of the asset build's work (decoding the images, digesting the tiles,
// writing out the maps) shared across the machine's cores.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace neocast::assets {

// Runs work(i, caller) once for each i in [0, count), on up to eight threads: the calling
// thread (`caller` true, the only one that may report progress) and helpers. Where no helper
// thread can be started, the calling thread does it all. When `work` throws, no further pieces
// are started, and once every thread has stopped the exception of the lowest index that threw is
// rethrown here: the same one however many threads there were.
void parallelFor(std::size_t count, const std::function<void(std::size_t, bool)>& work);

// The same for work too small to hand out one piece at a time (a tile's): the pieces go to the
// threads in runs of `run`.
template <typename Work>
void parallelForRuns(std::size_t count, std::size_t run, const Work& work) {
    parallelFor((count + run - 1) / run, [&](std::size_t r, bool) {
        const std::size_t end = count < (r + 1) * run ? count : (r + 1) * run;
        for (std::size_t i = r * run; i < end; ++i) {
            work(i);
        }
    });
}

// Threads kept for many rounds of work each too small to start threads for (a few dozen pieces
// of microseconds each, one round after another): up to eight threads, the caller one of them,
// started once. run() is parallelFor on them: each piece once, any order, and the exception of
// the lowest index that threw rethrown once the round is over. Between rounds a helper looks
// for the next one for a short while, yielding, then sleeps until one opens. Where no helper
// thread can be started, the caller does it all. One caller at a time.
class WorkerPool {
public:
    WorkerPool();
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void run(std::size_t count, const std::function<void(std::size_t)>& work);

private:
    void help();
    void take(const std::function<void(std::size_t)>& work, std::size_t count);

    std::vector<std::thread> helpers_;
    std::mutex lock_; // for sleeping helpers and the failure
    std::condition_variable wake_;
    const std::function<void(std::size_t)>* work_ = nullptr; // the open round's
    std::size_t count_ = 0;
    std::atomic<std::size_t> round_{0}; // rounds opened
    std::atomic<std::size_t> next_{0};  // the next piece to hand out
    std::atomic<std::size_t> busy_{0};  // helpers inside a round
    std::atomic<bool> open_{false};
    std::atomic<bool> stop_{false};
    std::size_t failedAt_ = 0;
    std::exception_ptr failure_;
};

} // namespace neocast::assets
