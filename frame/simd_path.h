// Which vector instructions the encoders may use. SSE2 is decided when compiling (it is part of
// every x86-64 target); AVX2 is asked of the processor once at run time. The AVX2 paths are built
// only for x86-64 outside Windows, whose compilers do not keep 32-byte stack spills aligned.
#pragma once

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#define NEOCAST_HAVE_AVX2 1
#endif

namespace neocast {

enum class SimdPath { portable, sse2, avx2 };

inline bool cpuHasAvx2() {
#if defined(NEOCAST_HAVE_AVX2)
    __builtin_cpu_init();
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
#else
    return false;
#endif
}

inline SimdPath bestPath() {
    if (cpuHasAvx2()) {
        return SimdPath::avx2;
    }
#if defined(__SSE2__)
    return SimdPath::sse2;
#else
    return SimdPath::portable;
#endif
}

// Whether the encoders can run `path` here: the portable path always, SSE2 where it is built in,
// AVX2 where it is built in and the processor has it.
inline bool pathAvailable(SimdPath path) {
    switch (path) {
        case SimdPath::avx2:
            return cpuHasAvx2();
        case SimdPath::sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case SimdPath::portable:
            break;
    }
    return true;
}

} // namespace neocast
