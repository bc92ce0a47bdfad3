# The opt-in warm start from the entry index.
add_fixture_tree(indexed SPEC indexed.spec MAIN app.exe)
foreach(name indexed_whole indexed_repair indexed_folder)
  add_test_launcher(${name} FIXTURE indexed MAIN app.exe INDEXED)
endforeach()
add_test_launcher(indexed_trace FIXTURE indexed MAIN app.exe INDEXED)
add_end_to_end_test(indexed_tests SOURCES e2e/indexed_warm_start_test.cpp DEPENDS zt_indexed_whole zt_indexed_repair zt_indexed_folder zt_indexed_trace)
add_test(NAME IndexedWarmStart.WarmRunWritesNothingAndNeverDecodes
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/indexed_trace.sh ${ZT_LAUNCHER_DIR}/indexed_trace.exe)
set_tests_properties(IndexedWarmStart.WarmRunWritesNothingAndNeverDecodes PROPERTIES TIMEOUT 300)
