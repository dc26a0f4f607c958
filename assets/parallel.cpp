#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace neocast::assets {

void parallelFor(std::size_t count, const std::function<void(std::size_t, bool)>& work) {
    std::atomic<std::size_t> next{0};
    auto run = [&](bool caller) {
        for (std::size_t i = next++; i < count; i = next++) {
            work(i, caller);
        }
    };
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t helpers = count < 2 ? 0 : std::min<std::size_t>({cores, 8, count}) - 1;
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 0; i < helpers; ++i) {
            threads.emplace_back(run, false);
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those running and this one share the work.
    }
    run(true);
    for (std::thread& t : threads) {
        t.join();
    }
}

} // namespace neocast::assets
