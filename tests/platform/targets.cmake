# The desktop helper's channel, between this test program and itself started
# again as the helper (its own main, not the shared test main).
add_executable(platform_desktop_process ${CMAKE_CURRENT_LIST_DIR}/desktop_process.cpp)
target_link_libraries(platform_desktop_process PRIVATE kwx_testsupport)
gtest_discover_tests(platform_desktop_process DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
