# GoogleTest for a cross build: compiled from the distribution's sources into
# the build tree (there is no prebuilt GoogleTest for the target), with the
# static C runtime, and given the names find_package(GTest) would give.
set(EPSF_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if(NOT EXISTS ${EPSF_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${EPSF_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${EPSF_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# On Windows the test programs get a main of their own in place of
# gtest_main's: it waits, before the process ends, until no thread of the
# process is still starting, since Wine crashes a process that ends one
# (tests/support/thread_starts.h). GTest::gtest_main names it still.
if(WIN32)
  set_property(TARGET gtest_main PROPERTY SOURCES ${CMAKE_SOURCE_DIR}/tests/support/win32_test_main.cpp)
  target_include_directories(gtest_main PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
endif()
foreach(lib gtest gtest_main gmock gmock_main)
  if(TARGET ${lib} AND NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
include(GoogleTest)
