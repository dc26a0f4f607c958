#include "abi_call.h"

#if defined(__i386__)

extern "C" {
neocast::wintest::ProbeRegisters neocast_probe_before{};
neocast::wintest::ProbeRegisters neocast_probe_after{};
std::uint32_t neocast_probe_frame = 0;
}

// cdecl. The thunk keeps its own frame pointer in a global, so it gets back to its caller even
// when the callee left ESP or EBP wrong. Before.esp is ESP before the arguments are pushed: a
// stdcall callee returns with exactly that value. Windows promises 4-byte stack alignment only,
// and hosts built by other compilers keep no more, so the call is made with ESP = 8 (mod 16):
// a library that relies on GCC's 16-byte alignment (aligned SSE spills) faults here too.
asm(R"(
    .text
    .globl _neocast_probe_call
    .def _neocast_probe_call; .scl 2; .type 32; .endef
_neocast_probe_call:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  %esp, _neocast_probe_frame
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
    andl  $-16, %esp
    leal  8(,%ecx,4), %eax
    negl  %eax
    andl  $15, %eax
    subl  %eax, %esp
    movl  %esp, _neocast_probe_before
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%esi,%ecx,4)
    jmp   1b
2:  movl  8(%ebp), %eax
    movl  %ebx, _neocast_probe_before+4
    movl  %esi, _neocast_probe_before+8
    movl  %edi, _neocast_probe_before+12
    movl  %ebp, _neocast_probe_before+16
    call  *%eax
    movl  %esp, _neocast_probe_after
    movl  %ebx, _neocast_probe_after+4
    movl  %esi, _neocast_probe_after+8
    movl  %edi, _neocast_probe_after+12
    movl  %ebp, _neocast_probe_after+16
    movl  _neocast_probe_frame, %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

namespace neocast::wintest {

void checkProbe(const char* name, std::uint32_t argumentCount) {
    const ProbeRegisters& b = neocast_probe_before;
    const ProbeRegisters& a = neocast_probe_after;
    if (a.esp != b.esp) {
        const auto moved = static_cast<std::int32_t>(a.esp - b.esp);
        reportAbiViolation(std::string(name) + ": ESP is off by " + std::to_string(moved) +
                           " bytes after the call (a stdcall export with " +
                           std::to_string(argumentCount) + " argument slots removes " +
                           std::to_string(4 * argumentCount) + " bytes itself)");
    }
    const struct {
        const char* reg;
        std::uint32_t before, after;
    } kept[] = {
        {"EBX", b.ebx, a.ebx}, {"ESI", b.esi, a.esi}, {"EDI", b.edi, a.edi}, {"EBP", b.ebp, a.ebp}};
    for (const auto& k : kept) {
        if (k.before != k.after) {
            reportAbiViolation(std::string(name) + ": " + k.reg + " not preserved");
        }
    }
}

} // namespace neocast::wintest

#endif
