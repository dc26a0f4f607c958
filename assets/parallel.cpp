#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace neocast::assets {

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
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t helpers = count < 2 ? 0 : std::min<std::size_t>({cores, 8, count}) - 1;
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) {
            threads.emplace_back(run, false);
        }
    } catch (const std::exception&) {
        // No memory or no thread for more helpers: those running and this one share the work.
    }
    run(true);
    for (std::thread& t : threads) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace neocast::assets
