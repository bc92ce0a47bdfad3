# zepril-pack writing finished launchers, end to end on the host (included by build/host.cmake).
# Its good runs need the launcher image of the Windows build at its default place.
add_test(NAME package_command
  COMMAND ${CMAKE_COMMAND} -E env ZEPRIL_PACK=$<TARGET_FILE:zepril-pack> ZT_PACKAGE_DIR=${CMAKE_BINARY_DIR}/package_test
          bash ${CMAKE_SOURCE_DIR}/tests/package_test.sh)
set_tests_properties(package_command PROPERTIES TIMEOUT 120)

# Launchers written from the launcher image: layout read back with binutils, resources with
# windres, signing with osslsigncode, runs under Wine (the prefix of scripts/wine-session.sh).
get_filename_component(zt_windows_build ${ZEPRIL_LAUNCHER_IMAGE} DIRECTORY)
get_filename_component(zt_windows_build ${zt_windows_build} DIRECTORY)
add_test(NAME written_launcher
  COMMAND ${CMAKE_COMMAND} -E env ZEPRIL_PACK=$<TARGET_FILE:zepril-pack> ZT_IMAGE=${ZEPRIL_LAUNCHER_IMAGE}
          ZT_CHILD=${zt_windows_build}/tests/report_child.exe ZT_WRITTEN_DIR=${CMAKE_BINARY_DIR}/written_test
          bash ${CMAKE_SOURCE_DIR}/tests/written_launcher_test.sh)
set_tests_properties(written_launcher PROPERTIES TIMEOUT 600)
