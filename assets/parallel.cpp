#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace neocast::assets {
namespace {

// The threads a piece of work runs on at most, the caller's among them.
std::size_t threadsToUse() {
    return std::min<std::size_t>(std::max(1U, std::thread::hardware_concurrency()), 8);
}

// Up to `count` helper threads running `help` into `threads`. Where no memory or no thread is
// left for more, those started and the caller share the work.
template <typename Help>
void startHelpers(std::vector<std::thread>& threads, std::size_t count, const Help& help) {
    try {
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back(help);
        }
    } catch (const std::exception&) {
        // Fewer helpers.
    }
}

} // namespace

void parallelFor(std::size_t count, const std::function<void(std::size_t, bool)>& work) {
    // Pieces are handed out in index order, so when piece k throws every piece below k has been
    // handed out already: the lowest index that throws is the same whatever the threads did.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    std::size_t failedAt = count;
    std::exception_ptr failure;
    auto run = [&](bool caller) noexcept {
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t i = next++;
            if (i >= count) {
                return;
            }
            try {
                work(i, caller);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failureLock);
                if (i < failedAt) {
                    failedAt = i;
                    failure = std::current_exception();
                }
                stop = true;
            }
        }
    };
    std::vector<std::thread> threads;
    startHelpers(threads, count < 2 ? 0 : std::min(threadsToUse(), count) - 1,
                 [&run] { run(false); });
    run(true);
    for (std::thread& t : threads) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

WorkerPool::WorkerPool() {
    startHelpers(helpers_, threadsToUse() - 1, [this] { help(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) {
        t.join();
    }
}

// Pieces are handed out in index order, so when piece k throws every piece below it has been
// handed out: the lowest index that throws is the same whatever the threads did.
void WorkerPool::take(const std::function<void(std::size_t)>& work, std::size_t count) {
    for (std::size_t i = next_++; i < count; i = next_++) {
        try {
            work(i);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!failure_ || i < failedAt_) {
                failedAt_ = i;
                failure_ = std::current_exception();
            }
            next_ = count; // no further pieces
        }
    }
}

void WorkerPool::help() {
    constexpr int kLooks = 200; // yields looking for the next round before sleeping
    std::size_t seen = 0;
    while (true) {
        std::size_t round = 0;
        for (int look = 0;; ++look) {
            if (stop_) {
                return;
            }
            round = round_;
            if (round != seen && open_) {
                break;
            }
            if (look < kLooks) {
                std::this_thread::yield();
                continue;
            }
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [&] { return stop_ || (round_ != seen && open_); });
        }
        // Inside, then sure the round is still the one open: once run() has closed it, it
        // waits for every helper inside to leave, so its work is there while it is used.
        ++busy_;
        if (open_ && round_ == round) {
            take(*work_, count_);
        }
        seen = round;
        --busy_;
    }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (helpers_.empty() || count < 2) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    work_ = &work;
    count_ = count;
    next_ = 0;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        failure_ = nullptr;
        open_ = true;
        ++round_;
    }
    wake_.notify_all();
    take(work, count);
    open_ = false;
    while (busy_ != 0) {
        std::this_thread::yield();
    }
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace neocast::assets
