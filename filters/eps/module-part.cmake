# eps_module_part(target sources...): one part of the EPS filter module
# VFEPS11N.DLL (frame/, read/, write/, platform/), as an object library so
# that the unit tests can link the same objects directly; the module itself
# is linked from the parts' objects at the top level. The module uses no
# exceptions, RTTI or standard containers: plain functions over plain
# records, every buffer from kernAlloc.
function(eps_module_part target)
  add_library(${target} OBJECT ${ARGN})
  target_link_libraries(${target} PUBLIC vx_headers)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endfunction()
