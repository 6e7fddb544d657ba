# Run by cmake --install (cmake/install.cmake sets the EPSF_PC_ variables):
# writes vxfilter.pc for the prefix of this install and installs it. Folders
# given relative to the prefix are written as ${prefix}/FOLDER.
set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
set(pc_version "${EPSF_PC_VERSION}")
set(pc_libs "${EPSF_PC_LIBS}")
foreach(name INCLUDEDIR LIBDIR MODULEDIR)
  if(IS_ABSOLUTE "${EPSF_PC_${name}}")
    set(pc_${name} "${EPSF_PC_${name}}")
  else()
    set(pc_${name} "\${prefix}/${EPSF_PC_${name}}")
  endif()
endforeach()
configure_file("${EPSF_PC_TEMPLATE}" "${EPSF_PC_OUTPUT}" @ONLY)

set(pc_folder "${EPSF_PC_LIBDIR}/pkgconfig")
if(NOT IS_ABSOLUTE "${pc_folder}")
  set(pc_folder "${CMAKE_INSTALL_PREFIX}/${pc_folder}")
endif()
file(INSTALL "${EPSF_PC_OUTPUT}" DESTINATION "${pc_folder}")
