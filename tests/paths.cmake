# Path templates: expansion, random token, own executable path, bounded text; and the
# launcher's target directory as built (directory spec through CMake and C++ escaping,
# the full-path bound, the launcher's variables as its child sees them).
add_unit_test(paths_unit_tests unit/paths_template_test.cpp unit/paths_support_test.cpp)

add_fixture_tree(paths_app SPEC paths_app.spec MAIN app.exe)
# A stream with only its end marker: nothing to unpack, so an accepted target directory
# goes on to fail the child's start without creating anything.
add_crafted_payload(paths_empty
  COMMANDS stream paths_empty.stream THEN frame paths_empty.stream paths_empty.bin)

zt_path_of_length(full_4095 "C:\\zt-paths-full-4095\\" p 4095)
zt_path_of_length(literal_4096 "C:\\zt-paths-literal-4096\\" p 4096)
# Relative, resolved against the current directory C:\ (3 characters more).
zt_path_of_length(relative_4092 "zt-paths-relative-4095\\" p 4092)
zt_path_of_length(relative_4093 "zt-paths-relative-4096\\" p 4093)

add_test_launcher(paths_unknown FIXTURE paths_app MAIN app.exe UNCHECKED_SPEC
  DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\paths_unknown\\{NOPE}")
add_test_launcher(paths_literal_4096 FIXTURE paths_app MAIN app.exe DIRECTORY_SPEC "${literal_4096}")
add_test_launcher(paths_full_4095 PAYLOAD ${ZT_BUILD_DIR}/crafted/paths_empty.bin DIRECTORY_SPEC "${full_4095}")
add_test_launcher(paths_relative_4095 PAYLOAD ${ZT_BUILD_DIR}/crafted/paths_empty.bin UNCHECKED_SPEC DIRECTORY_SPEC "${relative_4092}")
add_test_launcher(paths_relative_4096 PAYLOAD ${ZT_BUILD_DIR}/crafted/paths_empty.bin UNCHECKED_SPEC DIRECTORY_SPEC "${relative_4093}")
add_test_launcher(paths_env FIXTURE paths_app MAIN app.exe)
add_test_launcher(paths_cached FIXTURE paths_app MAIN app.exe
  DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\paths_cached\\{TIME}-{RANDOM}")
add_test_launcher(paths_program FIXTURE paths_app MAIN app.exe DIRECTORY_SPEC "{PROGRAM_BASE}.d")

add_end_to_end_test(target_directory_tests SOURCES e2e/target_directory_test.cpp
  DEPENDS zt_paths_unknown zt_paths_literal_4096 zt_paths_full_4095 zt_paths_relative_4095
          zt_paths_relative_4096 zt_paths_env zt_paths_cached zt_paths_program)
