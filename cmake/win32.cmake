# Windows (32-bit, mingw-w64) wiring of the modules: export tables from .def
# files, the kernel imported by ordinal, the Windows-only tests. Included by
# the top-level CMakeLists.txt after every target exists.
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${EPSF_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
endif()

# The kernel's exports and import library: cmake/win32-kernel.cmake, included
# from kernel/ (a post-build step belongs to the target's own directory).

# What the filter module imports from the kernel: ordinals only.
set(vx_kernel_ordinals ${CMAKE_BINARY_DIR}/lib/libVXKRN11n-ordinals.a)
add_custom_command(OUTPUT ${vx_kernel_ordinals}
  COMMAND ${CMAKE_DLLTOOL} -D VXKRN11n.dll -d ${CMAKE_SOURCE_DIR}/kernel/VXKRN11n-import.def
          -l ${vx_kernel_ordinals}
  DEPENDS ${CMAKE_SOURCE_DIR}/kernel/VXKRN11n-import.def VERBATIM)
add_custom_target(vx_kernel_ordinals_lib DEPENDS ${vx_kernel_ordinals})

# The module: its exports from its .def, and the kernel through the ordinal
# import library in place of the kernel's by-name one.
target_sources(eps_module PRIVATE ${CMAKE_SOURCE_DIR}/filters/eps/frame/VFEPS11N.def)
target_link_options(eps_module PRIVATE -Wl,--kill-at)
get_target_property(eps_module_links eps_module LINK_LIBRARIES)
list(REMOVE_ITEM eps_module_links vx_kernel)
set_property(TARGET eps_module PROPERTY LINK_LIBRARIES ${eps_module_links} ${vx_kernel_ordinals})
add_dependencies(eps_module vx_kernel_ordinals_lib vx_kernel)

# The PostScript raster filter likewise: its .def, the kernel by ordinal.
target_sources(psraster_module PRIVATE ${CMAKE_SOURCE_DIR}/filters/psraster/VFPSR11N.def)
target_link_options(psraster_module PRIVATE -Wl,--kill-at)
get_target_property(psraster_module_links psraster_module LINK_LIBRARIES)
list(REMOVE_ITEM psraster_module_links vx_kernel)
set_property(TARGET psraster_module PROPERTY LINK_LIBRARIES ${psraster_module_links} ${vx_kernel_ordinals})
add_dependencies(psraster_module vx_kernel_ordinals_lib vx_kernel)

# Sibling filters export their entries by plain name, as the module looks
# them up ("fltInfo", "fltLoad").
foreach(t tiff_sibling wmf_sibling)
  if(TARGET ${t})
    target_link_options(${t} PRIVATE -Wl,--kill-at)
  endif()
endforeach()
# The lifecycle's test siblings likewise. A DLL is a runtime file on Windows,
# so those that stand in folders of their own go there by their library
# folder, with their import libraries beside them, where no two share a name.
foreach(t lifecycle_sibling_tiff lifecycle_sibling_wmf lifecycle_sibling_tiff_noload)
  if(TARGET ${t})
    target_link_options(${t} PRIVATE -Wl,--kill-at)
    get_target_property(dir ${t} LIBRARY_OUTPUT_DIRECTORY)
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir}
      ARCHIVE_OUTPUT_DIRECTORY ${dir}/lib)
  endif()
endforeach()

if(EPSF_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
endif()
