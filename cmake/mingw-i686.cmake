# The 32-bit Windows DLL, the one hosts load.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZVK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# SSE2 doubles: the same IEEE arithmetic as the Linux build (not x87's extended
# precision), and vector code for the per-scan loops. Every Windows since 8 needs
# SSE2 anyway.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
