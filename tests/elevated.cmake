# Launchers packed requireAdministrator: the tree only administrators can change, set aside when
# it fails the check, no warm start by identity, records of their own. Beside each an asInvoker
# launcher of the same tree.
set(elevated --execution-level requireAdministrator)
add_test_launcher(elevated_plain FIXTURE indexed MAIN app.exe PACK_OPTIONS ${elevated})
add_test_launcher(elevated_trusting FIXTURE indexed MAIN app.exe TRUSTING PACK_OPTIONS ${elevated})
add_test_launcher(elevated_invoker FIXTURE indexed MAIN app.exe
  DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\elevated_plain")
add_test_launcher(elevated_identity FIXTURE indexed MAIN app.exe TRUSTING
  PACK_OPTIONS ${elevated} --identity-warm-start)
add_test_launcher(elevated_identity_invoker FIXTURE indexed MAIN app.exe PACK_OPTIONS --identity-warm-start)
add_test_launcher(elevated_trace FIXTURE indexed MAIN app.exe PACK_OPTIONS ${elevated})
add_test_launcher(elevated_trace_invoker FIXTURE indexed MAIN app.exe
  DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\elevated_trace")
set(elevated_launchers zt_elevated_trusting zt_elevated_trace zt_elevated_trace_invoker zt_elevated_plain
  zt_elevated_invoker zt_elevated_identity zt_elevated_identity_invoker)
# 1.0 asInvoker, 1.5, 1.6 and 2.0 elevated (of the trusting image), all keeping whole records (those
# of the warm start by identity); 2.0 removes and takes unchanged files from old versions.
foreach(version 1.0 1.5 1.6 2.0)
  set(options --identity-warm-start)
  set(image)
  set(indexed)
  if(NOT version STREQUAL 1.0)
    list(APPEND options ${elevated})
    set(image IMAGE_TARGET zt_trusting_image)
  endif()
  if(version STREQUAL 2.0)
    set(options --remove-old-versions --reuse-old-versions ${elevated})
    set(indexed INDEXED)
  endif()
  add_zepril_launcher(zt_elevated_removal_${version} ${indexed} APP_DIR ${ZT_BUILD_DIR}/fixtures/indexed MAIN app.exe
    DEPENDS ${ZT_BUILD_DIR}/fixtures/indexed.stamp PACK_OPTIONS --level 3 ${options} ${image}
    DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\elevated_removal\\{VERSION}" PRODUCT_NAME Elevare
    VERSION_TEXT ${version} OUTPUT_NAME elevated_removal_${version} OUTPUT_DIRECTORY ${ZT_LAUNCHER_DIR})
  list(APPEND elevated_launchers zt_elevated_removal_${version})
endforeach()
add_end_to_end_test(elevated_tests SOURCES e2e/elevated_tree_test.cpp DEPENDS ${elevated_launchers})
target_link_libraries(elevated_tests PRIVATE advapi32)
add_test(NAME elevated_relay_trace
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/elevated_trace.sh ${CMAKE_SOURCE_DIR}
    ${ZT_LAUNCHER_DIR}/elevated_trace.exe ${ZT_LAUNCHER_DIR}/elevated_trace_invoker.exe elevated_trace)
set_tests_properties(elevated_relay_trace PROPERTIES TIMEOUT 300)
