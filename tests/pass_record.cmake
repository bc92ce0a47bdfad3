# What a pass records on either packing, one frame and frames of 16 KiB: the tree held and
# recorded on its cold start, for each option that keeps a record; a file changed after the pass
# was done with it; a file that another program holds for a while. The cache tests' tree
# (family_child as app.exe). Each test has launchers of its own, which unpack into folders of their
# own.
set(pass_launchers)
foreach(packing one frames)
  if(packing STREQUAL one)
    set(packing_options --frame-size 0)
  else()
    set(packing_options --frame-bytes 16384)
  endif()
  foreach(option identity old run plain changed)
    set(spec "{CACHE_DIR}\\zepril-tests\\pass_${packing}_${option}\\{VERSION}")
    set(options)
    if(option STREQUAL identity OR option STREQUAL changed)
      set(options --identity-warm-start)
    elseif(option STREQUAL old)
      set(options --remove-old-versions)
    elseif(option STREQUAL run)
      set(options --remove-run-folder)
      set(spec "{CACHE_DIR}\\zepril-tests\\pass_${packing}_${option}\\run-{RANDOM}\\app")
    endif()
    set(versions 1.0)
    if(option STREQUAL old)
      set(versions 1.0 2.0)
    endif()
    foreach(version IN LISTS versions)
      set(target zt_pass_${packing}_${option}_${version})
      add_zepril_launcher(${target} APP_DIR ${cache_tree} MAIN app.exe DEPENDS ${cache_tree}.stamp
        PACK_OPTIONS --level 3 ${packing_options} ${options}
        DIRECTORY_SPEC "${spec}" PRODUCT_NAME "Passer" VERSION_TEXT ${version}
        OUTPUT_NAME pass_${packing}_${option}_${version} OUTPUT_DIRECTORY ${ZT_LAUNCHER_DIR})
      list(APPEND pass_launchers ${target})
    endforeach()
  endforeach()
endforeach()
add_end_to_end_test(pass_record_tests SOURCES e2e/pass_record_test.cpp DEPENDS ${pass_launchers} family_child)
