# The payload reader and the file extraction: frames read in every request pattern, update in
# place shown by the system calls, directories, and damaged payloads refused before the child.
set(zt_crafted ${ZT_BUILD_DIR}/crafted)

# ---- Reader: frames around one entry stream, which is also kept as the expected bytes.
add_fixture_tree(extraction_reader SPEC extraction_reader.spec MAIN child.exe)
set(zt_reader_tree ${ZT_BUILD_DIR}/fixtures/extraction_reader)
add_crafted_payload(reader_checked
  COMMANDS stream extraction_reader.stream big.bin=${zt_reader_tree}/big.bin child.exe=${zt_reader_tree}/child.exe
    THEN frame extraction_reader.stream reader_checked.bin
  DEPENDS ${ZT_BUILD_DIR}/fixtures/extraction_reader.stamp)
set(zt_reader_frames ${zt_crafted}/reader_checked.bin)
foreach(variant "plain;--no-checksum" "skippable;--skippable-first" "window28;--window-log;28")
  list(POP_FRONT variant name)
  add_crafted_payload(reader_${name} COMMANDS frame extraction_reader.stream reader_${name}.bin ${variant}
    DEPENDS ${zt_crafted}/reader_checked.bin)
  list(APPEND zt_reader_frames ${zt_crafted}/reader_${name}.bin)
endforeach()
# Attached offsets: 3 the frame magic, 9 the first block header (a raw block: bit 1-2 = 0 ->
# xor 6 gives the reserved type 3), 12 + k byte k of the stream, stored verbatim.
foreach(variant "bad_magic;3" "bad_block;9;0x06" "bad_content;5012")
  list(POP_FRONT variant name)
  add_crafted_payload(reader_${name} COMMANDS flip reader_checked.bin reader_${name}.bin ${variant}
    DEPENDS ${zt_crafted}/reader_checked.bin)
  list(APPEND zt_reader_frames ${zt_crafted}/reader_${name}.bin)
endforeach()
add_custom_target(zt_reader_frames DEPENDS ${zt_reader_frames})
add_unit_test(payload_unit_tests unit/payload_reader_test.cpp unit/file_checksum_test.cpp unit/work_queue_test.cpp)
add_dependencies(payload_unit_tests zt_reader_frames)

# ---- Extraction: one fixture tree, a launcher (and so a tree) per test that changes it.
add_fixture_tree(extraction_tree SPEC extraction_tree.spec MAIN app.exe)
set(zt_extraction_launchers)
foreach(name extract_update extract_edit extract_blocked extract_trace)
  add_test_launcher(${name} FIXTURE extraction_tree MAIN app.exe)
  list(APPEND zt_extraction_launchers zt_${name})
endforeach()

# Damaged payloads, each with an intact one beside it.
add_fixture_tree(extraction_fault SPEC extraction_fault.spec MAIN app.exe)
add_test_launcher(extract_intact FIXTURE extraction_fault MAIN app.exe KEEP_ATTACHED)
add_test_launcher(extract_intact_plain FIXTURE extraction_fault MAIN app.exe KEEP_ATTACHED PACK_OPTIONS --no-content-checksum)
set(zt_intact ${CMAKE_BINARY_DIR}/tests/zt_extract_intact.launcher/attached.bin)
set(zt_intact_plain ${CMAKE_BINARY_DIR}/tests/zt_extract_intact_plain.launcher/attached.bin)
# Bytes 150000..150007 of lib/a_raw.bin (std::mt19937 seeded 41), inside a raw block.
set(zt_raw_bytes find:acc56f266906c003)
# "lib\b_name.bin" in UTF-16LE, between the two random files; +12 is its "n" ("b_oame.bin").
set(zt_name_bytes find:6c00690062005c0062005f006e0061006d0065002e00620069006e00)
add_crafted_payload(extract_damaged_raw COMMANDS flip ${zt_intact} extract_damaged_raw.bin ${zt_raw_bytes}
  DEPENDS ${zt_intact})
add_crafted_payload(extract_damaged_raw_plain COMMANDS flip ${zt_intact_plain} extract_damaged_raw_plain.bin ${zt_raw_bytes}
  DEPENDS ${zt_intact_plain})
add_crafted_payload(extract_damaged_name COMMANDS flip ${zt_intact} extract_damaged_name.bin ${zt_name_bytes}+12
  DEPENDS ${zt_intact})
# Its first unit made 0: an end marker early, with the rest of the frame behind it.
add_crafted_payload(extract_early_end COMMANDS flip ${zt_intact} extract_early_end.bin ${zt_name_bytes} 0x6c
  DEPENDS ${zt_intact})

# Hand-made entry streams that the packer cannot write.
set(zt_readme ${ZT_BUILD_DIR}/fixtures/extraction_tree/readme.txt)
set(zt_stream_inputs ${ZT_BUILD_DIR}/fixtures/extraction_tree.stamp report_child)
zt_path_of_length(zt_name_1024 "" n 1024)
zt_path_of_length(zt_name_1023 "" n 1023)
add_crafted_payload(extract_cut
  COMMANDS stream extract_cut.stream --no-end-marker app.exe=$<TARGET_FILE:report_child> readme.txt=${zt_readme}
    THEN frame extract_cut.stream extract_cut.bin
  DEPENDS ${zt_stream_inputs})
# 1024 units and then the terminator: one unit more than the name buffer holds.
add_crafted_payload(extract_long_name
  COMMANDS stream extract_long_name.stream app.exe=$<TARGET_FILE:report_child> ${zt_name_1024}=${zt_readme}
    THEN frame extract_long_name.stream extract_long_name.bin
  DEPENDS ${zt_stream_inputs})
# The longest name, below a target directory so deep that the joined path does not fit.
add_crafted_payload(extract_overlong
  COMMANDS stream extract_overlong.stream app.exe=$<TARGET_FILE:report_child> ${zt_name_1023}=${zt_readme}
    THEN frame extract_overlong.stream extract_overlong.bin
  DEPENDS ${zt_stream_inputs})
# An empty entry whose stored checksum is 2 instead of 1 (byte 28 after its name), in a frame
# without content checksum: an empty file on disk must not make it count as up to date.
add_crafted_payload(extract_empty_checksum
  COMMANDS stream extract_empty_checksum.stream app.exe=$<TARGET_FILE:report_child>
      empty.dat=${ZT_BUILD_DIR}/fixtures/extraction_tree/empty.dat
    THEN flip extract_empty_checksum.stream extract_empty_checksum.damaged
      find:65006d007000740079002e006400610074000000+28 0x03
    THEN frame extract_empty_checksum.damaged extract_empty_checksum.bin --no-checksum
  DEPENDS ${zt_stream_inputs})
foreach(name extract_damaged_raw extract_damaged_raw_plain extract_damaged_name extract_early_end extract_cut
    extract_long_name extract_empty_checksum)
  add_test_launcher(${name} PAYLOAD ${zt_crafted}/${name}.bin)
  list(APPEND zt_extraction_launchers zt_${name})
endforeach()
# 16 folders of 199 "d" below the usual tree (the test builds the same path).
string(REPEAT "d" 199 zt_deep_folder)
string(REPEAT "\\${zt_deep_folder}" 16 zt_deep_folders)
add_test_launcher(extract_overlong PAYLOAD ${zt_crafted}/extract_overlong.bin
  DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\extract_overlong${zt_deep_folders}")
list(APPEND zt_extraction_launchers zt_extract_intact zt_extract_intact_plain zt_extract_overlong)

# ---- File work on worker threads: sizes in a row, a stream that breaks only near its end, an
# early failure while later entries are in flight, two entries for one file, the update lock.
add_fixture_tree(extraction_pipeline SPEC extraction_pipeline.spec MAIN app.exe)
add_test_launcher(extract_pipeline FIXTURE extraction_pipeline MAIN app.exe KEEP_ATTACHED)
add_test_launcher(extract_pipeline_lock FIXTURE extraction_pipeline MAIN app.exe)
list(APPEND zt_extraction_launchers zt_extract_pipeline zt_extract_pipeline_lock)
set(zt_pipeline ${CMAKE_BINARY_DIR}/tests/zt_extract_pipeline.launcher/attached.bin)
add_crafted_payload(extract_broken_tail COMMANDS break-last-block ${zt_pipeline} extract_broken_tail.bin
  DEPENDS ${zt_pipeline})
# Two entries for dup.bin, the readme last: it must win on disk, on every run. slow.bin before
# them is up to date on a second run and takes its check a while (it is read whole), so the
# directory step of the first dup.bin waits while the second one is already handed over.
add_crafted_payload(extract_duplicate
  COMMANDS stream extract_duplicate.stream app.exe=$<TARGET_FILE:report_child>
      slow.bin=${ZT_BUILD_DIR}/fixtures/extraction_pipeline/seq/02.bin dup.bin=${zt_reader_tree}/big.bin
      dup.bin=${zt_readme}
    THEN frame extract_duplicate.stream extract_duplicate.bin
  DEPENDS ${zt_stream_inputs} ${ZT_BUILD_DIR}/fixtures/extraction_pipeline.stamp
    ${ZT_BUILD_DIR}/fixtures/extraction_reader.stamp)
# A small first entry, then incompressible data whose last block is broken: the decoder meets
# the damage almost at once, before the first entry's file could have been opened.
add_crafted_payload(extract_early_failure
  COMMANDS stream extract_early_failure.stream blocked.txt=${zt_readme} big.bin=${zt_reader_tree}/big.bin
    THEN frame extract_early_failure.stream extract_early_failure.frame
    THEN break-last-block extract_early_failure.frame extract_early_failure.bin
  DEPENDS ${zt_stream_inputs} ${ZT_BUILD_DIR}/fixtures/extraction_reader.stamp)
# 150 small files (small\100.txt .. small\249.txt, each the readme), then incompressible data
# whose last block is broken: the decoder meets the damage while the files near the end of the
# small ones are still in flight; the test makes the last one's open fail (a folder in the way).
set(zt_many_small app.exe=$<TARGET_FILE:report_child>)
foreach(number RANGE 100 249)
  list(APPEND zt_many_small small\\${number}.txt=${zt_readme})
endforeach()
add_crafted_payload(extract_late_failure
  COMMANDS stream extract_late_failure.stream ${zt_many_small} tail.bin=${zt_reader_tree}/big.bin
    THEN frame extract_late_failure.stream extract_late_failure.frame
    THEN break-last-block extract_late_failure.frame extract_late_failure.bin
  DEPENDS ${zt_stream_inputs} ${ZT_BUILD_DIR}/fixtures/extraction_reader.stamp)
add_test_launcher(extract_late_failure PAYLOAD ${zt_crafted}/extract_late_failure.bin)
list(APPEND zt_extraction_launchers zt_extract_late_failure)
foreach(name extract_broken_tail extract_early_failure extract_duplicate)
  add_test_launcher(${name} PAYLOAD ${zt_crafted}/${name}.bin)
  list(APPEND zt_extraction_launchers zt_${name})
endforeach()

# Closes delayed by the benchmark's scanner stand-in on drive Q: (tests/delayed_close_test.sh):
# a cold start of many small files and one with a late failure, both watched from Linux.
add_test_launcher(delayed_lock FIXTURE concurrent MAIN app.exe DIRECTORY_SPEC "Q:\\zepril-tests\\delayed_lock")
add_test_launcher(delayed_late_failure PAYLOAD ${zt_crafted}/extract_late_failure.bin
  DIRECTORY_SPEC "Q:\\zepril-tests\\delayed_late_failure")
list(APPEND zt_extraction_launchers zt_delayed_lock zt_delayed_late_failure)
add_test(NAME FileWork.TheLockIsHeldAndAFailureReportedOnlyOnceEveryDelayedCloseHasReturned
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/delayed_close_test.sh ${CMAKE_SOURCE_DIR} ${ZT_LAUNCHER_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/delayed_close Q:)
set_tests_properties(FileWork.TheLockIsHeldAndAFailureReportedOnlyOnceEveryDelayedCloseHasReturned
  PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

add_end_to_end_test(extraction_tests SOURCES e2e/extraction_test.cpp DEPENDS ${zt_extraction_launchers})

# The system calls themselves, read on the Linux side from Wine's relay trace.
add_test(NAME extraction_relay_trace
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/extraction_trace.sh ${CMAKE_SOURCE_DIR}
    ${ZT_LAUNCHER_DIR}/extract_trace.exe extract_trace ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/extraction_trace.calls)
set_tests_properties(extraction_relay_trace PROPERTIES TIMEOUT 300)
# The same with --remove-old-versions, beside an older version's recorded tree that it removes
# (the older launcher keeps a record, and removes no other version).
foreach(version_option 1.0:--remove-run-folder 2.0:--remove-old-versions)
  string(REPLACE ":" ";" version_option ${version_option})
  list(GET version_option 0 version)
  list(GET version_option 1 option)
  add_zepril_launcher(zt_extract_kept_${version} APP_DIR ${ZT_BUILD_DIR}/fixtures/extraction_tree MAIN app.exe
    DEPENDS ${ZT_BUILD_DIR}/fixtures/extraction_tree.stamp PACK_OPTIONS --level 3 ${option}
    DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\extract_kept\\{VERSION}" VERSION_TEXT ${version}
    OUTPUT_NAME extract_kept_${version} OUTPUT_DIRECTORY ${ZT_LAUNCHER_DIR})
endforeach()
add_test(NAME extraction_relay_trace_beside_an_older_version
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/extraction_trace.sh ${CMAKE_SOURCE_DIR}
    ${ZT_LAUNCHER_DIR}/extract_kept_2.0.exe extract_kept/2.0 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/extraction_trace.calls
    ${ZT_LAUNCHER_DIR}/extract_kept_1.0.exe extract_kept/1.0)
# The older tree goes beside the child, which lives long enough for that under the relay trace.
set_tests_properties(extraction_relay_trace_beside_an_older_version PROPERTIES TIMEOUT 300
  ENVIRONMENT ZT_SLEEP_MS=1500)

