// glibc lets a program replace malloc, free, calloc and realloc; these forward to glibc's own
// allocator through its __libc_ entry points and keep a running count while enabled.
#include "heap_counter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* ptr);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
}

namespace {

std::atomic<bool> counting{false};
// Signed, because freeing blocks older than heapStart() subtracts too: releasing 1000 such usable
// bytes, then allocating 400, leaves -600 while peak stays 0.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void added(void* ptr) {
    if (ptr != nullptr && counting.load(std::memory_order_relaxed)) {
        // fetch_add returns the total before the addition, so the size is added again to get the
        // new one.
        const std::int64_t now =
            live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(ptr))) +
            static_cast<std::int64_t>(malloc_usable_size(ptr));
        std::int64_t seen = peak.load();
        // A failed exchange reloads seen, so the loop ends once peak is at least now, whichever
        // thread raised it.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
}

void removed(void* ptr) {
    if (ptr != nullptr && counting.load(std::memory_order_relaxed)) {
        live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(ptr)));
    }
}

} // namespace

extern "C" {

void* malloc(std::size_t size) {
    void* p = __libc_malloc(size);
    added(p);
    return p;
}

void free(void* ptr) {
    // Must precede the release: malloc_usable_size needs a block that is still allocated.
    removed(ptr);
    __libc_free(ptr);
}

void* calloc(std::size_t count, std::size_t size) {
    void* p = __libc_calloc(count, size);
    added(p);
    return p;
}

void* realloc(void* ptr, std::size_t size) {
    removed(ptr);
    void* p = __libc_realloc(ptr, size);
    // When a nonzero request fails, the old block survives and is counted back in; for size 0,
    // glibc has freed it, so a null result adds nothing.
    added(p != nullptr ? p : (size == 0 ? nullptr : ptr));
    return p;
}

} // extern "C"

namespace neocast::bench {

void heapStart() {
    live = 0;
    peak = 0;
    counting = true;
}

std::size_t heapStop() {
    counting = false;
    return static_cast<std::size_t>(std::max<std::int64_t>(peak.load(), 0));
}

} // namespace neocast::bench
