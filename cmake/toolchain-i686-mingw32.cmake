# Cross build for 32-bit Windows with Debian's mingw-w64 (posix-thread
# compilers: the win32-thread ones lack std::mutex and std::thread). The
# runtime is linked statically, so the DLLs and programs need nothing but the
# system's own DLLs. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(EPSF_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${EPSF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EPSF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EPSF_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${EPSF_MINGW_TRIPLE}-dlltool)

# The target's libraries: mingw-w64's own folder (zlib is Debian's package
# libz-mingw-w64-dev), and the prefix that scripts/win32-deps cross-builds
# libtiff, libjpeg-turbo, libpng and libspng into (build/win32-deps, named by
# the win32 preset). pkg-config looks there alone, never at the build
# machine's own .pc files.
set(EPSF_WIN32_DEPS "" CACHE PATH "The prefix of the cross-built libraries (scripts/win32-deps)")
set(CMAKE_FIND_ROOT_PATH /usr/${EPSF_MINGW_TRIPLE})
if(EPSF_WIN32_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${EPSF_WIN32_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${EPSF_WIN32_DEPS}/lib/pkgconfig:/usr/${EPSF_MINGW_TRIPLE}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/${EPSF_MINGW_TRIPLE}/lib/pkgconfig)
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(EPSF_WINE NAMES wine)
if(EPSF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${EPSF_WINE})
endif()
