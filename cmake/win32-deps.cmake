# The 32-bit Windows build's libraries, found before any target needs them:
# zlib from mingw-w64's folder (Debian's libz-mingw-w64-dev) and libjpeg-turbo,
# libtiff, libpng and libspng from the prefix that scripts/win32-deps
# cross-builds (EPSF_WIN32_DEPS, which the win32 preset names; the toolchain
# file searches it). All of them are static, and none is optional: a build
# without them would be another product. Included by the top-level
# CMakeLists.txt.
if(NOT EPSF_WIN32_DEPS OR NOT EXISTS "${EPSF_WIN32_DEPS}/VERSIONS")
  message(FATAL_ERROR "The cross-built libraries are not in '${EPSF_WIN32_DEPS}': "
    "EPSF_WITH_WINDOWS=1 scripts/install-deps builds them (scripts/win32-deps)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${EPSF_WIN32_DEPS}/VERSIONS")
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(PNG REQUIRED)
# A static libtiff brings the libraries of its codecs along.
set_property(TARGET TIFF::TIFF APPEND PROPERTY INTERFACE_LINK_LIBRARIES JPEG::JPEG ZLIB::ZLIB)
# libspng, for what reads and writes PNG through it: its static library
# wants SPNG_STATIC defined wherever spng.h is included.
find_path(EPSF_SPNG_INCLUDE_DIR spng.h REQUIRED)
find_library(EPSF_SPNG_LIBRARY NAMES spng_static REQUIRED)
if(NOT TARGET SPNG::spng)
  add_library(SPNG::spng STATIC IMPORTED)
  set_target_properties(SPNG::spng PROPERTIES IMPORTED_LOCATION ${EPSF_SPNG_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${EPSF_SPNG_INCLUDE_DIR} INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
endif()
file(STRINGS "${EPSF_WIN32_DEPS}/VERSIONS" epsf_win32_deps_versions REGEX "^source ")
list(TRANSFORM epsf_win32_deps_versions REPLACE "^source " "")
message(STATUS "Cross-built libraries (${EPSF_WIN32_DEPS}): ${epsf_win32_deps_versions}")
