// Fault points of the test-only plug-in builds (planecast_faults, glyphcast_faults). Those
// libraries are linked with --wrap for every allocation and stdio call, so each such call of the
// library passes through here first. A test arms call number n; that call fails the way the
// real one fails (a null or bad_alloc allocation, a refused open, a short write, a flush or
// close that reports an error), every other call goes through. Only these libraries export the
// neocastFault* controls; the shipping libraries have neither them nor the wrappers.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <new>

#include "../frame/plugin_api.h"
#include "fault_points.h"

namespace {

long armedCall = -1;
long calls = 0;
int opens = 0;
int firedKind = kFaultNone;
int firedFile = 0;

bool failsNow(int kind) {
    if (calls++ != armedCall || firedKind != kFaultNone) {
        return false;
    }
    firedKind = kind;
    firedFile = opens;
    return true;
}

} // namespace

extern "C" {

PLUGIN_EXPORT void neocastFaultArm(long call) {
    armedCall = call;
    calls = 0;
    opens = 0;
    firedKind = kFaultNone;
    firedFile = 0;
}

PLUGIN_EXPORT int neocastFaultFired(void) {
    return firedKind;
}

PLUGIN_EXPORT int neocastFaultFile(void) {
    return firedFile;
}

PLUGIN_EXPORT long neocastFaultCalls(void) {
    return calls;
}

// The real functions, as the linker's --wrap names them.
void* __real__Znwm(std::size_t size);
void* __real__Znam(std::size_t size);
void* __real__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
std::FILE* __real_fopen(const char* path, const char* mode);
std::size_t __real_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file);
int __real_fflush(std::FILE* file);
int __real_fclose(std::FILE* file);

void* __wrap__Znwm(std::size_t size) {
    if (failsNow(kFaultAllocation)) {
        throw std::bad_alloc();
    }
    return __real__Znwm(size);
}

void* __wrap__Znam(std::size_t size) {
    if (failsNow(kFaultAllocation)) {
        throw std::bad_alloc();
    }
    return __real__Znam(size);
}

void* __wrap__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    return failsNow(kFaultAllocation) ? nullptr : __real__ZnwmRKSt9nothrow_t(size, tag);
}

void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    return failsNow(kFaultAllocation) ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}

std::FILE* __wrap_fopen(const char* path, const char* mode) {
    ++opens;
    if (failsNow(kFaultOpen)) {
        errno = EACCES;
        return nullptr;
    }
    return __real_fopen(path, mode);
}

// A write that fails half-way: the first half of the items reach the stream.
std::size_t __wrap_fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
    if (failsNow(kFaultWrite)) {
        const std::size_t written = __real_fwrite(data, size, count / 2, file);
        errno = ENOSPC;
        return written;
    }
    return __real_fwrite(data, size, count, file);
}

// The buffered bytes stay in the stream; the close that follows still writes them.
int __wrap_fflush(std::FILE* file) {
    if (failsNow(kFaultFlush)) {
        errno = ENOSPC;
        return EOF;
    }
    return __real_fflush(file);
}

// The stream is closed and released either way, as fclose does when it reports an error.
int __wrap_fclose(std::FILE* file) {
    const bool fail = failsNow(kFaultClose);
    const int result = __real_fclose(file);
    if (fail) {
        errno = EIO;
        return EOF;
    }
    return result;
}

} // extern "C"
