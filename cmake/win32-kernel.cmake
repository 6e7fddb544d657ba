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
set(vx_kernel_def ${CMAKE_SOURCE_DIR}/kernel/VXKRN11n.def)
target_sources(vx_kernel PRIVATE ${vx_kernel_def})
target_link_options(vx_kernel PRIVATE -Wl,--kill-at)
add_custom_command(TARGET vx_kernel POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -k -D VXKRN11n.dll -d ${vx_kernel_def} -l $<TARGET_LINKER_FILE:vx_kernel>
  VERBATIM)
