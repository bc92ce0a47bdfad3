# The decision trace of ZEPRIL_ONEFILE_TRACE, read from the launchers' standard error or file.
set(zt_trace_launchers)
foreach(row "trace_plain" "trace_file" "trace_lock" "trace_indexed;INDEXED" "trace_framed;PACK_OPTIONS;--frame-bytes;16384"
            "trace_identity;PACK_OPTIONS;--identity-warm-start")
  list(POP_FRONT row name)
  add_test_launcher(${name} FIXTURE indexed MAIN app.exe ${row})
  list(APPEND zt_trace_launchers zt_${name})
endforeach()
add_end_to_end_test(trace_tests SOURCES e2e/trace_test.cpp DEPENDS ${zt_trace_launchers})
# Removal: 1.0 keeps a record, 2.0 removes other versions (the cache tests' application, whose
# child can wait for a removal).
foreach(row "1.0;--remove-run-folder" "2.0;--remove-old-versions")
  list(POP_FRONT row version)
  add_zepril_launcher(zt_trace_old_${version} APP_DIR ${ZT_BUILD_DIR}/fixtures/cache_app MAIN app.exe
    DEPENDS ${ZT_BUILD_DIR}/fixtures/cache_app.stamp PACK_OPTIONS --level 3 ${row}
    DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\trace_old\\{VERSION}" PRODUCT_NAME Tracer VERSION_TEXT ${version}
    OUTPUT_NAME trace_old_${version} OUTPUT_DIRECTORY ${ZT_LAUNCHER_DIR})
  add_dependencies(trace_tests zt_trace_old_${version})
endforeach()
