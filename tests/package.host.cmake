# zepril-pack writing finished launchers, end to end on the host (included by the host build
# only). Its good runs need the launcher image of the Windows build at its default place.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
add_test(NAME package_command
  COMMAND ${CMAKE_COMMAND} -E env ZEPRIL_PACK=$<TARGET_FILE:zepril-pack> ZT_PACKAGE_DIR=${CMAKE_BINARY_DIR}/package_test
          bash ${CMAKE_SOURCE_DIR}/tests/package_test.sh)
set_tests_properties(package_command PROPERTIES TIMEOUT 120)
