# The run sequence's own checks: payload header, resources, import table.
add_fixture_tree(basic SPEC basic.spec MAIN app.exe)
add_test_launcher(basic FIXTURE basic MAIN app.exe KEEP_ATTACHED)

foreach(position 0 1 2)
  add_crafted_payload(bad_magic_${position}
    COMMANDS flip ${CMAKE_BINARY_DIR}/tests/zt_basic.launcher/attached.bin bad_magic_${position}.bin ${position} 0x20
    DEPENDS ${CMAKE_BINARY_DIR}/tests/zt_basic.launcher/attached.bin)
  add_test_launcher(bad_magic_${position} PAYLOAD ${ZT_BUILD_DIR}/crafted/bad_magic_${position}.bin)
endforeach()

add_end_to_end_test(foundation_tests SOURCES e2e/foundation_test.cpp
  DEPENDS zt_basic zt_bad_magic_0 zt_bad_magic_1 zt_bad_magic_2)
