# The package command, end to end on the host (included by the host build only).
if(CMAKE_CROSSCOMPILING)
  return()
endif()
add_test(NAME package_command COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package_test.sh)
set_tests_properties(package_command PROPERTIES
  ENVIRONMENT "ZEPRIL_HOST_BUILD=${CMAKE_BINARY_DIR};ZEPRIL_PACKAGE_WORK=${CMAKE_BINARY_DIR}/package_test/work;ZT_PACKAGE_DIR=${CMAKE_BINARY_DIR}/package_test"
  TIMEOUT 600)
