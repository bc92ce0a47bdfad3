# zepril-pack.exe under Wine, beside the Linux packer (tests/windows_packer_test.sh).
add_test(NAME windows_packer COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_packer_test.sh)
set_tests_properties(windows_packer PROPERTIES
  ENVIRONMENT "ZT_LINUX_PACKER=${ZEPRIL_PACKER};ZT_WINDOWS_PACKER=$<TARGET_FILE:zepril-pack>;ZT_SCRATCH=${ZT_BUILD_DIR}/windows_packer"
  TIMEOUT 300)
