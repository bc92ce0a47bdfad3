# Payloads of several frames, at 64 KiB a frame: the tree, damage to the frame table, a damaged
# middle frame among files in flight, and an indexed repair that decodes only what it needs.
add_fixture_tree(frames SPEC frames.spec MAIN app.exe)
set(zt_frames_options PACK_OPTIONS --frame-bytes 65536)
set(zt_frames_launchers)
foreach(name frames_tree frames_damaged frames_single)
  add_test_launcher(${name} FIXTURE frames MAIN app.exe KEEP_ATTACHED ${zt_frames_options})
  list(APPEND zt_frames_launchers zt_${name})
endforeach()
add_test_launcher(frames_indexed FIXTURE frames MAIN app.exe INDEXED ${zt_frames_options})
list(APPEND zt_frames_launchers zt_frames_indexed)
set(zt_frames_attached ${CMAKE_BINARY_DIR}/tests/zt_frames_tree.launcher/attached.bin)

# The table's records, each changed where the launcher can tell before it decodes: frames 0 to
# about 7 hold app.exe (the report child), so frames 1 and 2 start inside its contents.
foreach(variant "size;frame-table;1;decoded;1" "compressed;frame-table;1;compressed;1"
    "ordinal;frame-table;2;ordinal;1" "offset;frame-table;2;offset;1" "lead;frame-table;1;lead;-1" "cut;cut-table")
  list(POP_FRONT variant name command)
  add_crafted_payload(frames_table_${name} COMMANDS ${command} ${zt_frames_attached} frames_table_${name}.bin ${variant}
    DEPENDS ${zt_frames_attached})
  add_test_launcher(frames_table_${name} PAYLOAD ${ZT_BUILD_DIR}/crafted/frames_table_${name}.bin)
  list(APPEND zt_frames_launchers zt_frames_table_${name})
endforeach()
add_test_launcher(frames_table_crc_base PAYLOAD ${zt_frames_attached}
  DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\frames_table_crc")
# Copies of written launchers that unpack where their originals do: the table's CRC (a byte of
# the table changed), a middle frame damaged (inside 2.bin, among the frames of no header), and
# the indexed launcher's last frame damaged.
add_custom_command(OUTPUT ${ZT_LAUNCHER_DIR}/frames_table_crc.exe
  COMMAND ${ZEPRIL_CRAFT} flip-frame ${ZT_LAUNCHER_DIR}/frames_table_crc_base.exe
    ${ZT_LAUNCHER_DIR}/frames_table_crc.exe table
  DEPENDS ${ZT_LAUNCHER_DIR}/frames_table_crc_base.exe ${ZEPRIL_CRAFT} VERBATIM)
add_custom_command(OUTPUT ${ZT_LAUNCHER_DIR}/frames_damaged_middle.exe
  COMMAND ${ZEPRIL_CRAFT} flip-frame ${ZT_LAUNCHER_DIR}/frames_damaged.exe
    ${ZT_LAUNCHER_DIR}/frames_damaged_middle.exe 9
  DEPENDS ${ZT_LAUNCHER_DIR}/frames_damaged.exe ${ZEPRIL_CRAFT} VERBATIM)
add_custom_command(OUTPUT ${ZT_LAUNCHER_DIR}/frames_indexed_damaged.exe
  COMMAND ${ZEPRIL_CRAFT} flip-frame ${ZT_LAUNCHER_DIR}/frames_indexed.exe ${ZT_LAUNCHER_DIR}/frames_indexed_damaged.exe
    last
  DEPENDS ${ZT_LAUNCHER_DIR}/frames_indexed.exe ${ZEPRIL_CRAFT} VERBATIM)
# The launcher for one processor, its middle frame damaged as above.
add_custom_command(OUTPUT ${ZT_LAUNCHER_DIR}/frames_single_damaged.exe
  COMMAND ${ZEPRIL_CRAFT} flip-frame ${ZT_LAUNCHER_DIR}/frames_single.exe ${ZT_LAUNCHER_DIR}/frames_single_damaged.exe 9
  DEPENDS ${ZT_LAUNCHER_DIR}/frames_single.exe ${ZEPRIL_CRAFT} VERBATIM)
add_custom_target(zt_frames_copies DEPENDS ${ZT_LAUNCHER_DIR}/frames_table_crc.exe
  ${ZT_LAUNCHER_DIR}/frames_single_damaged.exe
  ${ZT_LAUNCHER_DIR}/frames_damaged_middle.exe ${ZT_LAUNCHER_DIR}/frames_indexed_damaged.exe)
add_dependencies(zt_frames_copies zt_frames_table_crc_base zt_frames_damaged zt_frames_indexed zt_frames_single)
list(APPEND zt_frames_launchers zt_frames_copies)

add_end_to_end_test(frames_tests SOURCES e2e/frames_test.cpp DEPENDS ${zt_frames_launchers})
