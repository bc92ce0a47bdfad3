# The Zepril onefile packer of this release, for CMake: find_package(ZeprilPack CONFIG) with the
# unpacked release folder on CMAKE_PREFIX_PATH (or ZeprilPack_DIR set to this folder), then
#
#   zepril_pack(OUTPUT MyApp.exe APP_DIR stage MAIN myapp.exe [TARGET name] [DEPENDS targets...]
#               [COMPONENT component] [EXTRA_ARGS args...] [option value...] [flag...])
#
# adds the target `name` (default: zepril_pack_<OUTPUT's name>), built by default: it installs the
# project (`cmake --install`, of COMPONENT if given) into the staging folder APP_DIR once the
# DEPENDS targets are built, then writes OUTPUT with zepril-pack from APP_DIR. OUTPUT is written
# again only when a staged file, the icon, the packer or the image changed. The options are the
# packer's, upper-cased with '_' for '-': DIRECTORY_SPEC "{CACHE_DIR}\\Co\\App\\{VERSION}",
# VERSION_TEXT 1.2.3, CONSOLE, PROGRESS, ... (see zepril-pack --help); EXTRA_ARGS go as they are.
# A file the install rules no longer name stays in APP_DIR until it is removed by hand.
if(CMAKE_VERSION VERSION_LESS 3.20)
  set(ZeprilPack_FOUND FALSE)
  set(ZeprilPack_NOT_FOUND_MESSAGE "zepril_pack() needs CMake 3.20 or later")
  return()
endif()

get_filename_component(_zepril_pack_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_HOST_WIN32)
  set(ZEPRIL_PACK_EXECUTABLE "${_zepril_pack_root}/zepril-pack.exe")
else()
  set(ZEPRIL_PACK_EXECUTABLE "${_zepril_pack_root}/zepril-pack")
endif()
set(ZEPRIL_PACK_LAUNCHER_IMAGE "${_zepril_pack_root}/zepril-launcher-image.exe")
set(_zepril_pack_stamp_script "${CMAKE_CURRENT_LIST_DIR}/ZeprilPackStamp.cmake")
foreach(_zepril_pack_file IN ITEMS "${ZEPRIL_PACK_EXECUTABLE}" "${ZEPRIL_PACK_LAUNCHER_IMAGE}")
  if(NOT EXISTS "${_zepril_pack_file}")
    set(ZeprilPack_FOUND FALSE)
    set(ZeprilPack_NOT_FOUND_MESSAGE "${_zepril_pack_file} is missing: keep the release folder whole")
    return()
  endif()
endforeach()

function(zepril_pack)
  set(flags CONSOLE INDEXED_WARM_START IDENTITY_WARM_START REMOVE_OLD_VERSIONS REUSE_OLD_VERSIONS
      REMOVE_RUN_FOLDER PROGRESS NO_CONTENT_CHECKSUM QUIET)
  set(values DIRECTORY_SPEC FALLBACK_DIRECTORY_SPEC SHARED_DIRECTORY_SPEC PRODUCT_NAME VERSION_TEXT
      INTERNAL_NAME ORIGINAL_FILENAME COMPANY_NAME COPYRIGHT ICON EXECUTION_LEVEL LEVEL THREADS
      FRAME_SIZE PROGRESS_DELAY)
  cmake_parse_arguments(PARSE_ARGV 0 Z "${flags}" "OUTPUT;APP_DIR;MAIN;TARGET;COMPONENT;${values}"
                        "DEPENDS;EXTRA_ARGS")
  if(Z_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zepril_pack: unknown arguments ${Z_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required OUTPUT APP_DIR MAIN)
    if(NOT Z_${required})
      message(FATAL_ERROR "zepril_pack: ${required} is missing")
    endif()
  endforeach()
  get_filename_component(output "${Z_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(app_dir "${Z_APP_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT Z_TARGET)
    get_filename_component(stem "${output}" NAME_WE)
    string(MAKE_C_IDENTIFIER "zepril_pack_${stem}" Z_TARGET)
  endif()

  set(arguments --app-dir "${app_dir}" --main "${Z_MAIN}" --output "${output}" --image "${ZEPRIL_PACK_LAUNCHER_IMAGE}")
  set(inputs "${ZEPRIL_PACK_EXECUTABLE}" "${ZEPRIL_PACK_LAUNCHER_IMAGE}")
  if(Z_ICON)
    get_filename_component(Z_ICON "${Z_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND inputs "${Z_ICON}")
  endif()
  foreach(name IN LISTS flags values)
    if(NOT DEFINED Z_${name} OR "${Z_${name}}" STREQUAL "FALSE")
      continue()
    endif()
    string(TOLOWER "--${name}" option)
    string(REPLACE "_" "-" option "${option}")
    if(name IN_LIST flags)
      list(APPEND arguments "${option}")
    else()
      list(APPEND arguments "${option}" "${Z_${name}}")
    endif()
  endforeach()
  list(APPEND arguments ${Z_EXTRA_ARGS})

  # The staging folder's state (names, sizes, times) in a stamp that changes only with it, so
  # that the packing below runs only when a staged file changed.
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${Z_TARGET}.staged")
  set(install --install "${CMAKE_BINARY_DIR}" --prefix "${app_dir}")
  if(Z_COMPONENT)
    list(APPEND install --component "${Z_COMPONENT}")
  endif()
  add_custom_target(${Z_TARGET}_staging
    COMMAND "${CMAKE_COMMAND}" ${install} "$<$<BOOL:$<CONFIG>>:--config;$<CONFIG>>"
    COMMAND "${CMAKE_COMMAND}" "-DTREE=${app_dir}" "-DSTAMP=${stamp}" -P "${_zepril_pack_stamp_script}"
    BYPRODUCTS "${stamp}"
    COMMENT "Staging the application in ${app_dir}"
    COMMAND_EXPAND_LISTS VERBATIM)
  if(Z_DEPENDS)
    add_dependencies(${Z_TARGET}_staging ${Z_DEPENDS})
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND "${ZEPRIL_PACK_EXECUTABLE}" ${arguments}
    DEPENDS "${stamp}" ${inputs}
    COMMENT "Writing the launcher ${output}"
    VERBATIM)
  add_custom_target(${Z_TARGET} ALL DEPENDS "${output}")
  add_dependencies(${Z_TARGET} ${Z_TARGET}_staging)
endfunction()
