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
add_end_to_end_test(identity_tests SOURCES e2e/identity_warm_start_test.cpp
  DEPENDS zt_identity_plain zt_identity_repair zt_identity_record zt_identity_indexed zt_identity_framed
          zt_identity_other)
