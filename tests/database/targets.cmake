# A second request taker in a process of its own (see
# tools/request_taker_main.cpp); the requests test runs it.
add_executable(request_taker ${CMAKE_CURRENT_LIST_DIR}/tools/request_taker_main.cpp)
target_link_libraries(request_taker PRIVATE kwx_testsupport)
add_dependencies(database_requests_test request_taker)
target_compile_definitions(database_requests_test PRIVATE KWX_REQUEST_TAKER="$<TARGET_FILE:request_taker>")

# The creation command test runs the program itself.
add_dependencies(database_creation_command_test kwx02)
