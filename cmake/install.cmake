# What cmake --install puts where (PREFIX is --prefix, or CMAKE_INSTALL_PREFIX):
#
#   PREFIX/bin/epsf                                  the host
#   PREFIX/LIBDIR/vxfilter/                          EPSF_INSTALL_MODULEDIR:
#       VFEPS11N.DLL VFPSR11N.DLL VXKRN11n.dll VFTIF11N.DLL VFWMF11N.DLL
#       libvxthreadend.so (POSIX: the module's thread-local slots)
#       vxwmfplay (vxwmfplay.exe on Windows: the WMF filter's player
#       process, which it finds next to itself)
#   PREFIX/share/man/man1/epsf.1                     the man page (host/)
#   PREFIX/share/bash-completion/completions/epsf    bash completion (POSIX)
#   PREFIX/share/zsh/site-functions/_epsf            zsh completion (POSIX)
#   PREFIX/include/*.h                               the public headers
#   PREFIX/lib/*.def, PREFIX/lib/libVXKRN11n.dll.a   Windows: the export tables
#       and the kernel's import library (the module folder is PREFIX/bin,
#       beside epsf.exe; the runtime is linked statically)
#   PREFIX/LIBDIR/pkgconfig/vxfilter.pc              pkg-config: vxfilter
#   PREFIX/LIBDIR/cmake/VXFilter/                    find_package(VXFilter)
#
# A host compiles against the headers, links the kernel and loads the module
# at run time from the module folder, which the pkg-config variable moduledir
# and the CMake variable VXFilter_MODULE_DIR both name. The module and the
# siblings find the kernel next to themselves ($ORIGIN); epsf finds both in
# the module folder relative to its own (host/CMakeLists.txt). Included by the
# top-level CMakeLists.txt once every target exists.
include(CMakePackageConfigHelpers)

set(epsf_modules eps_module psraster_module)
foreach(t vx_thread_end tiff_sibling wmf_sibling wmf_player)
  if(TARGET ${t})
    list(APPEND epsf_modules ${t})
  endif()
endforeach()
# The filter modules are loaded, not linked: no import libraries for them.
install(TARGETS ${epsf_modules}
  LIBRARY DESTINATION ${EPSF_INSTALL_MODULEDIR}
  RUNTIME DESTINATION ${EPSF_INSTALL_MODULEDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)

# The kernel and the headers, as the package's targets VXFilter::kernel and
# VXFilter::headers (the kernel brings the headers along).
set_target_properties(vx_kernel PROPERTIES EXPORT_NAME kernel)
set_target_properties(vx_headers PROPERTIES EXPORT_NAME headers)
install(TARGETS vx_kernel vx_headers EXPORT VXFilterTargets
  LIBRARY DESTINATION ${EPSF_INSTALL_MODULEDIR}
  RUNTIME DESTINATION ${EPSF_INSTALL_MODULEDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Every header in include/, whichever are there when the install runs.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(TARGETS epsf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Shell completion of epsf, beside its man page: where bash-completion and
# zsh look in the prefix (host/completion/; each asks the epsf it completes
# for its commands and options).
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/host/completion/epsf.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME epsf)
  install(FILES ${CMAKE_SOURCE_DIR}/host/completion/_epsf DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

# Windows: the export tables beside the kernel's import library, for a host
# whose tools make their own import libraries (lib /def:VXKRN11n.def) or
# that binds the modules' entries by ordinal.
if(WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/kernel/VXKRN11n.def ${CMAKE_SOURCE_DIR}/filters/eps/frame/VFEPS11N.def
    ${CMAKE_SOURCE_DIR}/filters/psraster/VFPSR11N.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The installed files are built with a run path of their own for the build
# tree ($ORIGIN and the build tree's bin/, where the tests' copies of the
# modules find libvxthreadend.so and the kernel), which the install sets to
# their install run path: CMake would otherwise pad the build tree's with an
# empty entry, the current folder (see the top-level CMakeLists.txt).
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  foreach(t ${epsf_modules} vx_kernel epsf)
    get_target_property(installed_rpath ${t} INSTALL_RPATH)
    set(dir ${EPSF_INSTALL_MODULEDIR})
    if(t STREQUAL "epsf")
      set(dir ${CMAKE_INSTALL_BINDIR})
    endif()
    set_target_properties(${t} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "$ORIGIN:${CMAKE_BINARY_DIR}/bin")
    install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${t}>\"
      NEW_RPATH [[${installed_rpath}]])")
  endforeach()
endif()

# CMake package: find_package(VXFilter), relocatable with the prefix.
set(epsf_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VXFilter)
install(EXPORT VXFilterTargets NAMESPACE VXFilter:: DESTINATION ${epsf_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VXFilterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/VXFilterConfig.cmake
  INSTALL_DESTINATION ${epsf_cmake_dir}
  PATH_VARS EPSF_INSTALL_MODULEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/VXFilterConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/VXFilterConfig.cmake
  ${CMAKE_BINARY_DIR}/install/VXFilterConfigVersion.cmake DESTINATION ${epsf_cmake_dir})

# pkg-config: vxfilter.pc, written when the install runs, so that it names
# the prefix given then.
if(WIN32)
  set(epsf_pc_libs "-L\${libdir} -lVXKRN11n")
else()
  # The kernel's file name has no lib prefix; the run path lets a host find it
  # in the module folder, where the module finds it too.
  set(epsf_pc_libs "-L\${moduledir} -l:VXKRN11n.dll -Wl,-rpath,\${moduledir}")
endif()
install(CODE "
  set(EPSF_PC_TEMPLATE [[${CMAKE_SOURCE_DIR}/cmake/vxfilter.pc.in]])
  set(EPSF_PC_OUTPUT [[${CMAKE_BINARY_DIR}/install/vxfilter.pc]])
  set(EPSF_PC_VERSION [[${PROJECT_VERSION}]])
  set(EPSF_PC_LIBS [[${epsf_pc_libs}]])
  set(EPSF_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  set(EPSF_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(EPSF_PC_MODULEDIR [[${EPSF_INSTALL_MODULEDIR}]])")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/write-pkgconfig.cmake)
