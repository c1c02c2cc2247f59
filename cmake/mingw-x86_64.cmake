# The 64-bit Windows DLL, for 64-bit hosts.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZVK_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
