# The cache kept bounded: the child's job, tree records, and the removal of old versions and
# per-run folders by launchers written with --remove-old-versions / --remove-run-folder.
add_test_child(family_child)

set(cache_tree ${ZT_BUILD_DIR}/fixtures/cache_app)
add_custom_command(OUTPUT ${cache_tree}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${cache_tree}
  COMMAND ${ZEPRIL_CRAFT} tree ${cache_tree} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/cache_app.spec
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:family_child> ${cache_tree}/app.exe
  COMMAND ${CMAKE_COMMAND} -E make_directory ${cache_tree}/tools
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:family_child> ${cache_tree}/tools/helper.exe
  COMMAND ${CMAKE_COMMAND} -E touch ${cache_tree}.stamp
  DEPENDS family_child ${ZEPRIL_CRAFT} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/cache_app.spec
  VERBATIM)

# A tree of 3000 small files in 30 folders, for removal that outlasts its child.
set(large_tree ${ZT_BUILD_DIR}/fixtures/cache_large)
set(large_spec ${ZT_BUILD_DIR}/fixtures/cache_large.spec)
set(large_lines "")
foreach(folder RANGE 29)
  foreach(file RANGE 99)
    string(APPEND large_lines "f${folder}/file${file}.txt text ${folder} ${file}\n")
  endforeach()
endforeach()
file(WRITE ${large_spec}.new "${large_lines}")
file(COPY_FILE ${large_spec}.new ${large_spec} ONLY_IF_DIFFERENT)
add_custom_command(OUTPUT ${large_tree}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${large_tree}
  COMMAND ${ZEPRIL_CRAFT} tree ${large_tree} ${large_spec}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:family_child> ${large_tree}/app.exe
  COMMAND ${CMAKE_COMMAND} -E touch ${large_tree}.stamp
  DEPENDS family_child ${ZEPRIL_CRAFT} ${large_spec}
  VERBATIM)

# The cache application with one file whose path in the tree is over 300 characters long.
set(deep_tree ${ZT_BUILD_DIR}/fixtures/cache_deep)
string(REPEAT "x" 40 deep_letters)
set(deep_name "")
foreach(level RANGE 1 6)
  string(APPEND deep_name "level${level}_${deep_letters}/")
endforeach()
file(WRITE ${deep_tree}.spec.new "${deep_name}deep.txt text far below the root\n")
file(COPY_FILE ${deep_tree}.spec.new ${deep_tree}.spec ONLY_IF_DIFFERENT)
add_custom_command(OUTPUT ${deep_tree}.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${deep_tree}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${cache_tree} ${deep_tree}
  COMMAND ${ZEPRIL_CRAFT} tree ${deep_tree} ${deep_tree}.spec
  COMMAND ${CMAKE_COMMAND} -E touch ${deep_tree}.stamp
  DEPENDS ${cache_tree}.stamp ${ZEPRIL_CRAFT} ${deep_tree}.spec
  VERBATIM)

# cache_<name>_<version>: product <product>, unpacking into
# {CACHE_DIR}\zepril-tests\cache_<name>\<spec tail>, written with the options that follow, of
# the tree ${launcher_tree}.
set(cache_launchers)
set(launcher_tree ${cache_tree})
function(add_cache_launcher name version product tail)
  set(target zt_cache_${name}_${version})
  add_zepril_launcher(${target} APP_DIR ${launcher_tree} MAIN app.exe DEPENDS ${launcher_tree}.stamp
    PACK_OPTIONS --level 3 ${ARGN}
    DIRECTORY_SPEC "{CACHE_DIR}\\zepril-tests\\cache_${name}\\${tail}" PRODUCT_NAME "${product}"
    VERSION_TEXT ${version} OUTPUT_NAME cache_${name}_${version} OUTPUT_DIRECTORY ${ZT_LAUNCHER_DIR})
  set(cache_launchers ${cache_launchers} ${target} PARENT_SCOPE)
endfunction()

# Version 1.0 keeps a record and removes no other version (so that its run never races with
# the newer version's), 2.0 removes the others.
foreach(name old busy changed link moved renamed linked restored helper readonly)
  add_cache_launcher(${name} 1.0 Cachet {VERSION} --remove-run-folder)
  add_cache_launcher(${name} 2.0 Cachet {VERSION} --remove-old-versions)
endforeach()
add_cache_launcher(other 1.0 Othello {PRODUCT}\\{VERSION} --remove-run-folder)
add_cache_launcher(other 2.0 Cachet {PRODUCT}\\{VERSION} --remove-old-versions)
foreach(version 1.0 2.0)
  add_cache_launcher(plain ${version} Cachet {VERSION})
endforeach()
# 1.0 trusts its record on a warm start; 2.0 removes it, but for a main program made read-only.
# The same in frames of 16 KiB (quick_framed, deep_framed).
foreach(packing "" _framed)
  set(frames)
  if(packing)
    set(frames --frame-bytes 16384)
  endif()
  set(launcher_tree ${cache_tree})
  add_cache_launcher(quick${packing} 1.0 Cachet {VERSION} --identity-warm-start ${frames})
  add_cache_launcher(quick${packing} 2.0 Cachet {VERSION} --remove-old-versions ${frames})
  set(launcher_tree ${deep_tree})
  add_cache_launcher(deep${packing} 1.0 Cachet {VERSION} --remove-run-folder ${frames})
  add_cache_launcher(deep${packing} 2.0 Cachet {VERSION} --remove-old-versions ${frames})
endforeach()
set(launcher_tree ${large_tree})
add_cache_launcher(large 1.0 Cachet {VERSION} --remove-run-folder)
add_cache_launcher(large 2.0 Cachet {VERSION} --remove-old-versions)
set(launcher_tree ${cache_tree})
add_cache_launcher(run 1.0 Cachet run-{RANDOM}\\app --remove-run-folder)
add_cache_launcher(kill 1.0 Cachet {PID}-{TIME_US} --remove-run-folder --remove-old-versions)

add_end_to_end_test(cache_tests SOURCES e2e/cache_removal_test.cpp DEPENDS ${cache_launchers} family_child)

add_unit_test(cache_unit_tests unit/tree_record_test.cpp unit/tree_removal_test.cpp unit/admin_tree_test.cpp)
