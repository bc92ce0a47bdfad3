# The opt-in warm start by file identity: the indexed fixture, with and without the index, and
# a launcher of another payload (another level) for the same target.
foreach(name identity_plain identity_repair identity_record)
  add_test_launcher(${name} FIXTURE indexed MAIN app.exe PACK_OPTIONS --identity-warm-start)
endforeach()
add_test_launcher(identity_indexed FIXTURE indexed MAIN app.exe INDEXED PACK_OPTIONS --identity-warm-start)
# In frames of 16 KiB: several decoding threads, files over several frames.
add_test_launcher(identity_framed FIXTURE indexed MAIN app.exe PACK_OPTIONS --identity-warm-start --frame-bytes 16384)
add_test_launcher(identity_other FIXTURE indexed MAIN app.exe PACK_OPTIONS --identity-warm-start --level 1
  DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\identity_record")

# Two builds of one version: build B's engine.bin differs from build A's (the indexed fixture) in
# 4 bytes near its start, so that both payloads have the same length. In frames of 16 KiB, and
# in one frame without the content checksum.
set(build_b ${ZT_BUILD_DIR}/fixtures/indexed_b)
set(engine_b ${build_b}/lib/core/engine.bin)
add_custom_command(OUTPUT ${build_b}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${build_b}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZT_BUILD_DIR}/fixtures/indexed ${build_b}
  COMMAND ${ZEPRIL_CRAFT} flip ${engine_b} ${engine_b} 1000 0x5a
  COMMAND ${ZEPRIL_CRAFT} flip ${engine_b} ${engine_b} 1001 0x5a
  COMMAND ${ZEPRIL_CRAFT} flip ${engine_b} ${engine_b} 1002 0x5a
  COMMAND ${ZEPRIL_CRAFT} flip ${engine_b} ${engine_b} 1003 0x5a
  COMMAND ${CMAKE_COMMAND} -E touch ${build_b}.stamp
  DEPENDS ${ZT_BUILD_DIR}/fixtures/indexed.stamp ${ZEPRIL_CRAFT}
  VERBATIM)
set(build_launchers)
foreach(packing framed unchecked)
  set(options --identity-warm-start --frame-bytes 16384)
  if(packing STREQUAL "unchecked")
    set(options --identity-warm-start --frame-size 0 --no-content-checksum)
  endif()
  foreach(build a b)
    set(fixture indexed)
    if(build STREQUAL "b")
      set(fixture indexed_b)
    endif()
    add_test_launcher(identity_build_${packing}_${build} FIXTURE ${fixture} MAIN app.exe PACK_OPTIONS ${options}
      DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\identity_build_${packing}")
    list(APPEND build_launchers zt_identity_build_${packing}_${build})
  endforeach()
endforeach()
add_end_to_end_test(identity_tests SOURCES e2e/identity_warm_start_test.cpp
  DEPENDS zt_identity_plain zt_identity_repair zt_identity_record zt_identity_indexed zt_identity_framed
          zt_identity_other ${build_launchers})
target_include_directories(identity_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
