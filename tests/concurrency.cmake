# Several launchers of one build started together on an empty cache.
add_fixture_tree(concurrent SPEC concurrent.spec MAIN app.exe)
add_test_launcher(concurrent FIXTURE concurrent MAIN app.exe)
# What every child checks: every file of the tree but itself, whole.
add_custom_command(OUTPUT ${ZT_BUILD_DIR}/fixtures/concurrent.list
  COMMAND ${ZEPRIL_CRAFT} list ${ZT_BUILD_DIR}/fixtures/concurrent ${ZT_BUILD_DIR}/fixtures/concurrent.list app.exe
  DEPENDS ${ZT_BUILD_DIR}/fixtures/concurrent.stamp ${ZEPRIL_CRAFT}
  VERBATIM)
add_custom_target(zt_concurrent_list DEPENDS ${ZT_BUILD_DIR}/fixtures/concurrent.list)
add_end_to_end_test(concurrency_tests SOURCES e2e/concurrent_launch_test.cpp DEPENDS zt_concurrent zt_concurrent_list)
# One tree per test, so that the tests can run in parallel. Two names of one tree that differ
# only in letter case share one lock.
add_test_launcher(concurrent_mixed FIXTURE concurrent MAIN app.exe)
add_test_launcher(concurrent_case FIXTURE concurrent MAIN app.exe DIRECTORY_SPEC "{CACHE_DIR}\\ZEPRIL-TESTS\\Concurrent_MIXED")
add_test_launcher(concurrent_hold FIXTURE concurrent MAIN app.exe)
add_test_launcher(concurrent_kill FIXTURE concurrent MAIN app.exe)
add_test_launcher(lock_fallback FIXTURE concurrent MAIN app.exe)
# The same killed in frames of 1 MiB: each large file over several frames, written by several threads.
add_test_launcher(concurrent_kill_frames FIXTURE concurrent MAIN app.exe PACK_OPTIONS --frame-size 1)
add_dependencies(concurrency_tests zt_concurrent_mixed zt_concurrent_case zt_concurrent_hold zt_concurrent_kill zt_lock_fallback
  zt_concurrent_kill_frames)

# A launcher killed during its update (SIGKILL of its Wine process: a Windows-side
# TerminateProcess can leave Wine's Unix process behind, holding ctest's output pipe).
add_test(NAME ConcurrentLaunch.ALauncherThatDiesDuringTheUpdateFreesTheLockAndItsCutFileIsRewritten
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/concurrent_kill.sh ${ZT_LAUNCHER_DIR}/concurrent_kill.exe
          ${ZT_BUILD_DIR}/fixtures/concurrent.list)
set_tests_properties(ConcurrentLaunch.ALauncherThatDiesDuringTheUpdateFreesTheLockAndItsCutFileIsRewritten
  PROPERTIES TIMEOUT 300)
add_test(NAME ConcurrentLaunch.ALauncherInFramesThatDiesDuringTheUpdateFreesTheLockAndItsCutFilesAreRewritten
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/concurrent_kill.sh ${ZT_LAUNCHER_DIR}/concurrent_kill_frames.exe
          ${ZT_BUILD_DIR}/fixtures/concurrent.list concurrent_kill_frames)
set_tests_properties(ConcurrentLaunch.ALauncherInFramesThatDiesDuringTheUpdateFreesTheLockAndItsCutFilesAreRewritten
  PROPERTIES TIMEOUT 300)
