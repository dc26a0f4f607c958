// Calls a plug-in export through the real binary interface and checks what the call left behind.
//
// On 32-bit Windows every export is stdcall: the caller pushes the arguments and the callee
// removes them. A library built with another convention, or with an export declared with another
// number of arguments, returns with the stack pointer moved; code compiled against the header
// would silently repair that through its frame pointer, so the calls here go through an assembly
// thunk that records ESP (and the registers the callee must preserve) just before and just after
// the call, and abiCall reports any difference. On x86-64 there is one calling convention and the
// call is made directly.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "../../frame/plugin_api.h"

namespace neocast::wintest {

// Receives one line for every call that broke the calling convention.
void reportAbiViolation(const std::string& what);

#if defined(__i386__)

extern "C" {
// Pushes `count` 32-bit words of `args`, last one first, calls `fn` and returns EDX:EAX.
std::uint64_t neocast_probe_call(const void* fn, const std::uint32_t* args, std::uint32_t count);

// Written by the thunk: ESP and the callee-saved EBX, ESI, EDI and EBP right before the call
// (after the arguments are pushed) and right after it.
struct ProbeRegisters {
    std::uint32_t esp, ebx, esi, edi, ebp;
};
extern ProbeRegisters neocast_probe_before;
extern ProbeRegisters neocast_probe_after;
}

template <typename T>
std::uint32_t toWord(T value) {
    static_assert(sizeof(T) <= 4, "every argument of the interface is one 32-bit slot");
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
    } else {
        return static_cast<std::uint32_t>(value);
    }
}

template <typename R>
R fromResult(std::uint64_t edxEax) {
    const auto eax = static_cast<std::uint32_t>(edxEax);
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<R>(static_cast<std::uintptr_t>(eax));
    } else {
        // A one-byte Boolean comes back in AL; the rest of EAX is not part of the result.
        static_assert(std::is_integral_v<R> && sizeof(R) <= 4);
        return static_cast<R>(eax);
    }
}

void checkProbe(const char* name, std::uint32_t argumentCount);

template <typename R, typename... A>
R abiCall(const char* name, R(PLUGIN_CALL* fn)(A...), std::type_identity_t<A>... args) {
    const std::uint32_t words[sizeof...(A) + 1] = {toWord(args)..., 0};
    const std::uint64_t result =
        neocast_probe_call(reinterpret_cast<const void*>(fn), words, sizeof...(A));
    checkProbe(name, sizeof...(A));
    return fromResult<R>(result);
}

#else

template <typename R, typename... A>
R abiCall(const char* /*name*/, R(PLUGIN_CALL* fn)(A...), std::type_identity_t<A>... args) {
    return fn(args...);
}

#endif

} // namespace neocast::wintest
