# Where a launcher unpacks, beyond its directory spec: the cache base of ZEPRIL_ONEFILE_CACHE_BASE,
# a fallback directory spec, and a shared tree that is only read.
add_test_launcher(base_plain FIXTURE indexed MAIN app.exe PACK_OPTIONS --remove-old-versions)
add_test_launcher(fallback_plain FIXTURE indexed MAIN app.exe
  DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\fallback_first\\{RANDOM}"
  PACK_OPTIONS --remove-run-folder --fallback-directory-spec "{CACHE_DIR}\\zepril-tests\\fallback_second\\app")
# The shared tree below {PROGRAM_DATA}, filled by an asInvoker launcher of the same payload; the
# trusting image's launcher starts from it when it passes the check, the ordinary image's never
# does under Wine (every folder is the user's).
set(shared_spec "{PROGRAM_DATA}\\zepril-tests\\shared_tree")
add_test_launcher(shared_filler FIXTURE indexed MAIN app.exe INDEXED DIRECTORY_SPEC "${shared_spec}")
add_test_launcher(shared_trusting FIXTURE indexed MAIN app.exe INDEXED TRUSTING
  PACK_OPTIONS --shared-directory-spec "${shared_spec}")
add_test_launcher(shared_plain FIXTURE indexed MAIN app.exe INDEXED
  PACK_OPTIONS --shared-directory-spec "${shared_spec}")
add_end_to_end_test(target_tests SOURCES e2e/unpack_targets_test.cpp
  DEPENDS zt_base_plain zt_fallback_plain zt_shared_filler zt_shared_trusting zt_shared_plain zt_media_readonly
          zt_media_full)
target_link_libraries(target_tests PRIVATE advapi32)
# On real media (tmpfs drives): a read-only one falls back, a full one does not.
foreach(medium readonly full)
  set(letter R)
  if(medium STREQUAL full)
    set(letter F)
  endif()
  add_test_launcher(media_${medium} FIXTURE indexed MAIN app.exe DIRECTORY_SPEC "${letter}:\\app"
    PACK_OPTIONS --fallback-directory-spec "{CACHE_DIR}\\zepril-tests\\media_${medium}\\app")
endforeach()
add_test(NAME FallbackDirectorySpec.AReadOnlyDriveFallsBackAFullOneDoesNot
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fallback_media_test.sh ${CMAKE_SOURCE_DIR} ${ZT_LAUNCHER_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/fallback_media)
set_tests_properties(FallbackDirectorySpec.AReadOnlyDriveFallsBackAFullOneDoesNot PROPERTIES SKIP_RETURN_CODE 77
  TIMEOUT 120)
