# The child process: command line, console event relay, and launched children end to end.
add_unit_test(launcher_command_line_tests unit/launcher_command_line_test.cpp)
add_unit_test(launcher_console_relay_tests unit/launcher_console_relay_test.cpp)

add_fixture_tree(child_app SPEC child_app.spec MAIN app.exe)
set(child_launchers)
foreach(name child_status child_show_window child_arguments child_module_path child_environment)
  add_test_launcher(${name} FIXTURE child_app MAIN app.exe)
  list(APPEND child_launchers zt_${name})
endforeach()

# A payload that ends before its first entry: there is no program to start.
add_crafted_payload(child_no_entries
  COMMANDS stream child_no_entries.stream THEN frame child_no_entries.stream child_no_entries.bin)
add_test_launcher(child_no_entries PAYLOAD ${ZT_BUILD_DIR}/crafted/child_no_entries.bin)
list(APPEND child_launchers zt_child_no_entries)

# A launcher whose program outlives console events, so that only the relay can end it.
add_test_child(steadfast_child)
set(steadfast_tree ${ZT_BUILD_DIR}/fixtures/child_steadfast)
add_custom_command(OUTPUT ${steadfast_tree}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${steadfast_tree}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${steadfast_tree}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:steadfast_child> ${steadfast_tree}/app.exe
  COMMAND ${CMAKE_COMMAND} -E touch ${steadfast_tree}.stamp
  DEPENDS steadfast_child
  VERBATIM)
add_test_launcher(child_console FIXTURE child_steadfast MAIN app.exe)
list(APPEND child_launchers zt_child_console)

add_end_to_end_test(child_launch_tests SOURCES e2e/child_launch_test.cpp DEPENDS ${child_launchers} steadfast_child)
