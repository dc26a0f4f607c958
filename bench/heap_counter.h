// Counts the heap that the process allocates between start() and stop(), including what shared
// libraries such as the plug-ins and the C library's stdio take, by wrapping the allocator.
#pragma once

#include <cstddef>

namespace neocast::bench {

// Starts counting from zero.
void heapStart();
// Stops counting; returns the peak of live bytes allocated since heapStart() (frees of older
// blocks do not lower it below zero).
std::size_t heapStop();

} // namespace neocast::bench
