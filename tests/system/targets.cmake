# The system tests run the kwx02 binary against the world of SystemWorld:
# every tests/system/*_test.cpp program links the fixture, knows the binary's
# path and is built after it.
add_library(kwx_systemworld STATIC ${CMAKE_CURRENT_LIST_DIR}/SystemWorld.cpp ${CMAKE_CURRENT_LIST_DIR}/SystemWorld.h)
target_link_libraries(kwx_systemworld PUBLIC kwx_testsupport)
target_compile_definitions(kwx_systemworld PUBLIC KWX_SERVICE_BINARY="$<TARGET_FILE:kwx02>")

file(GLOB system_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(system_test_source IN LISTS system_test_sources)
  get_filename_component(system_test_name ${system_test_source} NAME_WE)
  target_link_libraries(system_${system_test_name} PRIVATE kwx_systemworld)
  add_dependencies(system_${system_test_name} kwx02)
endforeach()

# The setup wizard's window is clicked on its X display.
find_package(X11 REQUIRED)
target_sources(system_setup_window_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/XInput.cpp)
target_link_libraries(system_setup_window_test PRIVATE X11::X11 ${CMAKE_DL_LIBS})
