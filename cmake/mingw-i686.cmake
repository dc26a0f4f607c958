# 32-bit Windows (i686), the host editor's platform.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NEOCAST_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
