# The hexadecimal raster loader's tests (tests/read/raster_*.cpp).
file(GLOB raster_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/raster_*.cpp)
add_executable(read_raster_tests ${raster_test_sources})
target_include_directories(read_raster_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(read_raster_tests PRIVATE eps_module_objects test_support GTest::gtest_main)
gtest_discover_tests(read_raster_tests TEST_PREFIX "read.")
