# The simulated dongles as a program of their own, for runs of the whole
# service and for scripts: see tools/dongle_sim_main.cpp for its options.
add_executable(dongle_sim ${CMAKE_CURRENT_LIST_DIR}/tools/dongle_sim_main.cpp)
target_link_libraries(dongle_sim PRIVATE kwx_testsupport)
