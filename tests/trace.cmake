# The decision trace of ZEPRIL_ONEFILE_TRACE, read from the launchers' standard error or file.
set(zt_trace_launchers)
foreach(row "trace_plain" "trace_file" "trace_indexed;INDEXED" "trace_framed;PACK_OPTIONS;--frame-bytes;16384"
            "trace_identity;PACK_OPTIONS;--identity-warm-start")
  list(POP_FRONT row name)
  add_test_launcher(${name} FIXTURE indexed MAIN app.exe ${row})
  list(APPEND zt_trace_launchers zt_${name})
endforeach()
add_end_to_end_test(trace_tests SOURCES e2e/trace_test.cpp DEPENDS ${zt_trace_launchers})
