# The progress display (--progress, shown at once): start kinds, no display, the failure window
# and the console line read from Wine's traces (tests/progress_trace.sh); the windows themselves
# on a display (tests/progress_display_test.sh, under Xvfb; skipped without it).
add_test_child(window_child user32)
target_link_options(window_child PRIVATE -mwindows)
add_test_child(handleless_start)
add_fixture_tree(progress_app SPEC progress_app.spec MAIN app.exe)
add_fixture_tree(progress_window_app SPEC progress_app.spec MAIN app.exe PROGRAM window_child)
set(progress_options --progress --progress-delay 0)
add_test_launcher(progress_gui FIXTURE progress_app MAIN app.exe PACK_OPTIONS ${progress_options})
add_test_launcher(progress_indexed FIXTURE progress_app MAIN app.exe INDEXED PACK_OPTIONS ${progress_options})
add_test_launcher(progress_console FIXTURE progress_app MAIN app.exe PACK_OPTIONS ${progress_options} --console)
add_test_launcher(progress_console_long FIXTURE progress_app MAIN app.exe PACK_OPTIONS ${progress_options} --console
  PRODUCT_NAME "Holvanterra Marrowdelve Expedition Companion Suite")
add_test_launcher(progress_none FIXTURE progress_app MAIN app.exe)
add_test_launcher(progress_window FIXTURE progress_window_app MAIN app.exe PACK_OPTIONS ${progress_options})
# An unpack that outlasts a delay of 150 ms by far and moves evenly: 3000 files of 8000 zero bytes
# in 30 folders after the program, for the window's time and its bar on a cold start and a repair.
set(many_spec ${ZT_BUILD_DIR}/fixtures/progress_many.spec)
set(many_lines "")
foreach(folder RANGE 29)
  foreach(file RANGE 99)
    string(APPEND many_lines "f${folder}/file${file}.bin zeros 8000\n")
  endforeach()
endforeach()
file(WRITE ${many_spec}.new "${many_lines}")
file(COPY_FILE ${many_spec}.new ${many_spec} ONLY_IF_DIFFERENT)
add_fixture_tree(progress_many SPEC ${many_spec} MAIN app.exe PROGRAM window_child)
add_test_launcher(progress_timed FIXTURE progress_many MAIN app.exe PACK_OPTIONS --progress --progress-delay 150)
# For the failure window: a copy of progress_gui with a byte of its frame changed (a damaged
# launcher), and a payload whose program is a text file (a program that cannot start).
add_custom_command(OUTPUT ${ZT_LAUNCHER_DIR}/progress_damaged.exe
  COMMAND ${ZEPRIL_CRAFT} flip ${ZT_LAUNCHER_DIR}/progress_gui.exe ${ZT_LAUNCHER_DIR}/progress_damaged.exe
    find:51565a28b52ffd+3000 0x20
  DEPENDS ${ZT_LAUNCHER_DIR}/progress_gui.exe ${ZEPRIL_CRAFT} VERBATIM)
add_custom_target(zt_progress_damaged DEPENDS ${ZT_LAUNCHER_DIR}/progress_damaged.exe)
add_dependencies(zt_progress_damaged zt_progress_gui)
add_crafted_payload(progress_no_program
  COMMANDS stream progress_no_program.stream app.exe=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/progress_app.spec
    THEN frame progress_no_program.stream progress_no_program.bin
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/progress_app.spec)
add_test_launcher(progress_no_program PAYLOAD ${ZT_BUILD_DIR}/crafted/progress_no_program.bin
  PACK_OPTIONS ${progress_options})
add_custom_target(zt_progress_inputs ALL DEPENDS zt_progress_timed zt_progress_damaged zt_progress_no_program zt_progress_gui zt_progress_indexed zt_progress_console
  zt_progress_console_long zt_progress_none zt_progress_window handleless_start)

add_test(NAME progress_trace
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/progress_trace.sh ${CMAKE_SOURCE_DIR} ${ZT_LAUNCHER_DIR} ${ZT_BUILD_DIR})
# Both read when the display shows against the pass's own pace: alone, so that the other tests'
# load cannot hold up the display's thread.
set_tests_properties(progress_trace PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

# Run only on a display, by the script: not discovered into the suite.
add_executable(progress_window_tests e2e/progress_window_test.cpp)
target_link_libraries(progress_window_tests PRIVATE zt_harness gtest_main)
target_compile_options(progress_window_tests PRIVATE ${ZEPRIL_WARNINGS})
target_link_options(progress_window_tests PRIVATE -static)
add_dependencies(progress_window_tests zt_progress_inputs)
add_test(NAME progress_display
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/progress_display_test.sh ${CMAKE_SOURCE_DIR}
    $<TARGET_FILE:progress_window_tests>)
set_tests_properties(progress_display PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
