# The kernel on Windows, included from kernel/CMakeLists.txt: exported by
# plain name and ordinal. The import library that the linker writes would
# name the undecorated symbols, which no __stdcall caller looks for; it is
# replaced by one that dlltool makes from the same .def, binding the
# decorated names to the plain exported ones (-k). Hosts and tests link the
# kernel through it, by name; the filter module imports it by ordinal
# (cmake/win32.cmake).
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${EPSF_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
endif()
function(vx_kernel_exports target def)
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -D VXKRN11n.dll -d ${def} -l $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
vx_kernel_exports(vx_kernel ${CMAKE_SOURCE_DIR}/kernel/VXKRN11n.def)

# The test kernel's table: the real one's, every ordinal kept, and the fault
# control after it (kernel/test/VXKRN11n-faults.def). Written when it changes.
set(real_def ${CMAKE_SOURCE_DIR}/kernel/VXKRN11n.def)
set(faults_def ${CMAKE_SOURCE_DIR}/kernel/test/VXKRN11n-faults.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${real_def} ${faults_def})
file(READ ${real_def} real_exports)
file(READ ${faults_def} fault_exports)
set(test_def ${CMAKE_CURRENT_BINARY_DIR}/VXKRN11n-test.def)
set(test_exports "${real_exports}${fault_exports}")
set(written_exports "")
if(EXISTS ${test_def})
  file(READ ${test_def} written_exports)
endif()
if(NOT written_exports STREQUAL test_exports)
  file(WRITE ${test_def} "${test_exports}")
endif()
vx_kernel_exports(vx_kernel_test ${test_def})
