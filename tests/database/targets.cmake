# A second request taker in a process of its own (see
# tools/request_taker_main.cpp); the requests test runs it.
add_executable(request_taker ${CMAKE_CURRENT_LIST_DIR}/tools/request_taker_main.cpp)
target_link_libraries(request_taker PRIVATE kwx_testsupport)
add_dependencies(database_requests_test request_taker)
target_compile_definitions(database_requests_test PRIVATE KWX_REQUEST_TAKER="$<TARGET_FILE:request_taker>")

# The creation command test runs the program itself.
add_dependencies(database_creation_command_test kwx02)

# Connections of the program in a process of its own, under a driver list the
# test chooses (see tools/driver_log_probe_main.cpp).
add_executable(driver_log_probe ${CMAKE_CURRENT_LIST_DIR}/tools/driver_log_probe_main.cpp)
target_link_libraries(driver_log_probe PRIVATE kwx_testsupport)
add_dependencies(database_driver_log_test driver_log_probe)
target_compile_definitions(database_driver_log_test PRIVATE KWX_DRIVER_LOG_PROBE="$<TARGET_FILE:driver_log_probe>")
