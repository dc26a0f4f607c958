# 32-bit Windows (i686), the host editor's platform.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NEOCAST_MINGW_TRIPLE i686-w64-mingw32)
# SSE2 for the encoders' vector paths (every x86 processor of this century has it). Hosts may call
# with the stack aligned to 4 bytes only, so functions that keep 16-byte values on the stack
# realign it themselves.
set(CMAKE_C_FLAGS_INIT "-msse2 -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mincoming-stack-boundary=2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
