# The wizard's window runs offscreen in its own test program (a QApplication
# instead of the shared test main).
add_executable(setup_frm_setup_form ${CMAKE_CURRENT_LIST_DIR}/frm_setup_form.cpp)
target_link_libraries(setup_frm_setup_form PRIVATE kwx_testsupport Qt6::Widgets)
gtest_discover_tests(setup_frm_setup_form DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
