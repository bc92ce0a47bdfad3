# The launcher's checks of its own image: the record, its strings and the index.
add_fixture_tree(image_checks SPEC indexed.spec MAIN start.exe)
foreach(name record_cold record_warm index_damage)
  add_test_launcher(${name} FIXTURE image_checks MAIN start.exe INDEXED)
endforeach()
add_end_to_end_test(image_check_tests SOURCES e2e/image_check_test.cpp
  DEPENDS zt_record_cold zt_record_warm zt_index_damage)
target_include_directories(image_check_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(image_check_tests PRIVATE ${ZEPRIL_ZLIB})
