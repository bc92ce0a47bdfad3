# The release folder used from outside the checkout (tests/release_folder_test.sh).
get_filename_component(zt_host_build ${ZEPRIL_PACKER} DIRECTORY)
get_filename_component(zt_host_build ${zt_host_build}/../.. ABSOLUTE)
add_test(NAME release_folder COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/release_folder_test.sh)
set_tests_properties(release_folder PROPERTIES
  ENVIRONMENT "ZT_HOST_BUILD=${zt_host_build};ZT_WINDOWS_BUILD=${CMAKE_BINARY_DIR};ZT_REPORT_CHILD=$<TARGET_FILE:report_child>;ZT_SCRATCH=${ZT_BUILD_DIR}/release_folder"
  TIMEOUT 300)

# The archives and their checksums (tests/release_archives_test.sh), and the CMake package from the
# unpacked Linux archive building a small cross-built application (tests/cmake_package_test.sh).
foreach(name release_archives cmake_package)
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.sh)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ZT_HOST_BUILD=${zt_host_build};ZT_WINDOWS_BUILD=${CMAKE_BINARY_DIR};ZT_SCRATCH=${ZT_BUILD_DIR}/${name}"
    TIMEOUT 300)
endforeach()
