# --reuse-old-versions: an update takes the unchanged files of the old version's tree. Two
# versions of one application (tests/fixtures/reuse_v1.spec, reuse_v2.spec), in frames of 16 KiB.
set(reuse_launchers)
# The same with 400 more small files, unchanged between the versions: moves that take a while.
set(many_lines "")
foreach(file RANGE 399)
  string(APPEND many_lines "many/f${file}.txt text small file ${file}\n")
endforeach()
foreach(version 1 2)
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/reuse_v${version}.spec base_lines)
  file(WRITE ${ZT_BUILD_DIR}/fixtures/reuse_many_v${version}.spec.new "${base_lines}${many_lines}")
  file(COPY_FILE ${ZT_BUILD_DIR}/fixtures/reuse_many_v${version}.spec.new
       ${ZT_BUILD_DIR}/fixtures/reuse_many_v${version}.spec ONLY_IF_DIFFERENT)
endforeach()
foreach(version 1 2)
  foreach(kind reuse reuse_many)
    set(tree ${ZT_BUILD_DIR}/fixtures/${kind}_v${version})
    set(spec ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/reuse_v${version}.spec)
    if(kind STREQUAL "reuse_many")
      set(spec ${ZT_BUILD_DIR}/fixtures/reuse_many_v${version}.spec)
    endif()
    add_custom_command(OUTPUT ${tree}.stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${tree}
      COMMAND ${ZEPRIL_CRAFT} tree ${tree} ${spec}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:family_child> ${tree}/app.exe
      COMMAND ${CMAKE_COMMAND} -E make_directory ${tree}/tools
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:family_child> ${tree}/tools/helper.exe
      COMMAND ${CMAKE_COMMAND} -E touch ${tree}.stamp
      DEPENDS family_child ${ZEPRIL_CRAFT} ${spec}
      VERBATIM)
  endforeach()
  # reuse_<case>_<version>.0 unpacks into {CACHE_DIR}\zepril-tests\reuse_<case>\<version>.0.
  # killed and changed: 400 more files, and a 2.0 whose moves are slow.
  foreach(case update refused killed drive extra changed)
    set(tree ${ZT_BUILD_DIR}/fixtures/reuse_v${version})
    set(image)
    if(case STREQUAL "killed" OR case STREQUAL "changed")
      set(tree ${ZT_BUILD_DIR}/fixtures/reuse_many_v${version})
      if(version EQUAL 2)
        set(image IMAGE_TARGET zt_slow_moves_image)
      endif()
    endif()
    set(target zt_reuse_${case}_${version}.0)
    add_zepril_launcher(${target} APP_DIR ${tree} MAIN app.exe DEPENDS ${tree}.stamp ${image}
      PACK_OPTIONS --level 3 --frame-bytes 16384 --reuse-old-versions
      DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\reuse_${case}\\{VERSION}" PRODUCT_NAME Reusable
      VERSION_TEXT ${version}.0 OUTPUT_NAME reuse_${case}_${version}.0 OUTPUT_DIRECTORY ${ZT_LAUNCHER_DIR})
    list(APPEND reuse_launchers ${target})
  endforeach()
endforeach()
add_end_to_end_test(reuse_tests SOURCES e2e/reuse_test.cpp DEPENDS ${reuse_launchers} family_child)
# The old tree on another drive letter and volume (a tmpfs drive of the prefix).
add_test(NAME ReuseOldVersions.AnOldTreeOnAnotherDriveAndVolumeIsLeftAlone
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/reuse_drive_test.sh ${CMAKE_SOURCE_DIR} ${ZT_LAUNCHER_DIR}
    ${ZT_BUILD_DIR}/fixtures ${CMAKE_CURRENT_BINARY_DIR}/reuse_drive)
set_tests_properties(ReuseOldVersions.AnOldTreeOnAnotherDriveAndVolumeIsLeftAlone PROPERTIES SKIP_RETURN_CODE 77
  TIMEOUT 120)
