# Cross-compiling for Windows with Debian's mingw-w64, included by the toolchain file
# of each architecture once it has set ZVK_MINGW_PREFIX. The shipped DLLs are built
# with the default (win32-thread) compilers; -DZVK_MINGW_THREADS=posix selects the
# posix-thread ones, whose C++ library has std::thread and std::mutex (the tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZVK_MINGW_THREADS)
set(suffix "")
if(ZVK_MINGW_THREADS)
  set(suffix "-${ZVK_MINGW_THREADS}")
endif()
set(CMAKE_C_COMPILER ${ZVK_MINGW_PREFIX}-gcc${suffix})
set(CMAKE_CXX_COMPILER ${ZVK_MINGW_PREFIX}-g++${suffix})
set(CMAKE_RC_COMPILER ${ZVK_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZVK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
