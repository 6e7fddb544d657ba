# The test folder. The module binds to its kernel by file name (and on
# Windows by ordinal), so the test kernel, which is the kernel with its fault
# control, cannot stand beside the shipped one; a process loads one
# VXKRN11n.dll, and a DLL that a test process loads later (a sibling, a copy
# of the module) binds to that one. The build tree holds:
#
#   bin/        what cmake --install ships: epsf, VFEPS11N.DLL, the shipped
#               VXKRN11n.dll, VFTIF11N.DLL, VFWMF11N.DLL, libvxthreadend.so
#               and vxwmfplay; the benchmarks; the test programs
#               that check the shipped files themselves:
#               kernel_shipped_tests, which links the shipped kernel, and on
#               Windows windows_tests with the folder windows-siblings/
#               (tests/windows)
#   bin/test/   EPSF_TEST_BIN_DIR: the test kernel VXKRN11n.dll (the real
#               kernel's exports and, on Windows, its ordinals, then the
#               fault control), every other test program and fuzz target,
#               all linking it, copies of VFTIF11N.DLL and VFWMF11N.DLL
#               beside them for the module's objects in those programs to
#               load (and of vxwmfplay, which the WMF filter starts from its
#               own folder), and the lifecycle's folders of test siblings
#               (lifecycle/*/)
#
# On Windows the test kernel's import library is lib/test/libVXKRN11n.dll.a.
# The Wine runs of ./test (scripts/test-windows) run the same programs from
# the same folders of build/win32. Included by the top-level CMakeLists.txt
# once the siblings exist.
set(test_folder_copies)
foreach(sibling tiff_sibling wmf_sibling wmf_player)
  if(TARGET ${sibling})
    get_target_property(name ${sibling} OUTPUT_NAME)
    get_target_property(type ${sibling} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    else()
      get_target_property(suffix ${sibling} SUFFIX)
    endif()
    set(copy ${EPSF_TEST_BIN_DIR}/${name}${suffix})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${sibling}> ${copy}
      DEPENDS ${sibling} VERBATIM)
    list(APPEND test_folder_copies ${copy})
  endif()
endforeach()
add_custom_target(test_folder_siblings DEPENDS ${test_folder_copies})
# Whatever links the test build's objects gets the copies.
add_dependencies(eps_module_objects test_folder_siblings)
