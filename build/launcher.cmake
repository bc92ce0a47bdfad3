# add_zepril_launcher(<target>
#     PAYLOAD <attached data file> | APP_DIR <dir> MAIN <relative name> [PACK_OPTIONS ...]
#     [DIRECTORY_SPEC ...] [PRODUCT_NAME ...] [VERSION_TEXT ...] [INTERNAL_NAME ...]
#     [ORIGINAL_FILENAME ...] [ICON ...] [OUTPUT_NAME ...] [OUTPUT_DIRECTORY ...] [DEPENDS ...]
#     [INDEXED [INDEX <index file written with PAYLOAD>]])
# INDEXED also links the packer's entry index, so a warm start
# checks the files without decoding the stream.
# Packs the application (unless PAYLOAD is given), links the attached data into the image and
# compiles the build constants and resources into one small unit per launcher.
#
# Also defines the launcher image (target zepril_launcher_image, file ZEPRIL_LAUNCHER_IMAGE):
# the same code with an empty launcher record, from which the image writer makes finished
# launchers without a compiler.
set(ZEPRIL_BUILD_DIR ${CMAKE_CURRENT_LIST_DIR})
# Page-aligned sections let the loader map the attached data from the file instead of
# copying it into private memory (Wine copies sections that are not page-aligned).
set(ZEPRIL_LAUNCHER_LINK_OPTIONS -municode -mwindows -static -s -Wl,--file-alignment=4096 -Wl,--no-insert-timestamp)

# The version block's numbers of a version text: <out>_COMMAS "2,5,36,0", <out>_DOTS "2.5.36.0".
function(zepril_version_numbers out text)
  string(REGEX MATCHALL "[0-9]+" numbers "${text}")
  list(LENGTH numbers count)
  if(count EQUAL 0 OR count GREATER 4)
    message(FATAL_ERROR "version text '${text}' does not fit a version block (one to four numbers)")
  endif()
  set(decimal_numbers "")
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "version text '${text}' does not fit a version block (numbers up to 65535)")
    endif()
    math(EXPR number "${number}")  # no leading zeros: the resource compiler reads 010 as octal
    list(APPEND decimal_numbers ${number})
  endforeach()
  set(numbers ${decimal_numbers})
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," commas)
  list(JOIN numbers "." dots)
  set(${out}_COMMAS ${commas} PARENT_SCOPE)
  set(${out}_DOTS ${dots} PARENT_SCOPE)
endfunction()

# The image: resources of build/settings.cmake (the writer replaces them) and no payload.
set(ZEPRIL_LAUNCHER_IMAGE ${CMAKE_BINARY_DIR}/image/zepril-launcher-image.exe)
set(image_work ${CMAKE_BINARY_DIR}/image/work)
file(MAKE_DIRECTORY ${image_work})
zepril_version_numbers(VERSION "${ZEPRIL_VERSION_TEXT}")
foreach(setting PRODUCT_NAME INTERNAL_NAME ORIGINAL_FILENAME)
  string(REPLACE "\\" "\\\\" escaped "${ZEPRIL_${setting}}")
  string(REPLACE "\"" "\"\"" RC_${setting} "${escaped}")
endforeach()
set(MANIFEST_FILE ${image_work}/manifest.xml)
set(ICON_FILE ${ZEPRIL_ICON})
set(EXECUTION_LEVEL asInvoker)
configure_file(${ZEPRIL_BUILD_DIR}/resources/manifest.xml.in ${MANIFEST_FILE} @ONLY)
configure_file(${ZEPRIL_BUILD_DIR}/resources/resources.rc.in ${image_work}/resources.rc @ONLY)
set_source_files_properties(${image_work}/resources.rc PROPERTIES OBJECT_DEPENDS "${MANIFEST_FILE};${ZEPRIL_ICON}")
add_executable(zepril_launcher_image WIN32 ${CMAKE_SOURCE_DIR}/src/launcher/entry_point.cpp
  ${CMAKE_SOURCE_DIR}/src/payload/launcher_record.cpp ${CMAKE_SOURCE_DIR}/src/payload/image_record.cpp
  ${image_work}/resources.rc)
target_link_libraries(zepril_launcher_image PRIVATE zepril_core)
target_compile_options(zepril_launcher_image PRIVATE ${ZEPRIL_WARNINGS})
target_compile_definitions(zepril_launcher_image PRIVATE ZEPRIL_RELEASE_VERSION="${ZEPRIL_RELEASE_VERSION}")
target_link_options(zepril_launcher_image PRIVATE ${ZEPRIL_LAUNCHER_LINK_OPTIONS})
set_target_properties(zepril_launcher_image PROPERTIES OUTPUT_NAME zepril-launcher-image
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/image)

function(add_zepril_launcher target)
  # PARSE_ARGV keeps a trailing backslash or a ";" of a setting as it is.
  cmake_parse_arguments(PARSE_ARGV 1 L "INDEXED" "PAYLOAD;INDEX;APP_DIR;MAIN;DIRECTORY_SPEC;PRODUCT_NAME;VERSION_TEXT;INTERNAL_NAME;ORIGINAL_FILENAME;ICON;OUTPUT_NAME;OUTPUT_DIRECTORY"
                        "PACK_OPTIONS;DEPENDS")
  foreach(setting DIRECTORY_SPEC PRODUCT_NAME VERSION_TEXT INTERNAL_NAME ORIGINAL_FILENAME ICON)
    if(NOT DEFINED L_${setting})
      set(L_${setting} "${ZEPRIL_${setting}}")
    endif()
  endforeach()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.launcher)
  file(MAKE_DIRECTORY ${work})

  if(L_INDEXED AND L_PAYLOAD AND NOT L_INDEX)
    message(FATAL_ERROR "${target}: the indexed warm start needs the INDEX written with the payload")
  endif()
  if(NOT L_PAYLOAD)
    set(L_PAYLOAD ${work}/attached.bin)
    set(index_output)
    set(index_option)
    if(L_INDEXED)
      set(L_INDEX ${work}/index.bin)
      set(index_output ${L_INDEX})
      set(index_option --index ${L_INDEX})
    endif()
    add_custom_command(OUTPUT ${L_PAYLOAD} ${index_output}
      COMMAND ${ZEPRIL_PACKER} --quiet --level ${ZEPRIL_COMPRESSION_LEVEL} ${index_option} ${L_PACK_OPTIONS} ${L_APP_DIR} ${L_MAIN} ${L_PAYLOAD}
      DEPENDS ${ZEPRIL_PACKER} ${L_DEPENDS}
      COMMENT "Packing ${L_APP_DIR} for ${target}"
      VERBATIM)
  endif()

  zepril_version_numbers(VERSION "${L_VERSION_TEXT}")

  foreach(setting DIRECTORY_SPEC PRODUCT_NAME VERSION_TEXT INTERNAL_NAME ORIGINAL_FILENAME)
    string(REPLACE "\\" "\\\\" escaped "${L_${setting}}")
    string(REPLACE "\"" "\"\"" rc_escaped "${escaped}")
    string(REPLACE "\"" "\\\"" escaped "${escaped}")
    set(C_${setting} "${escaped}")
    set(RC_${setting} "${rc_escaped}")
  endforeach()
  set(MANIFEST_FILE ${work}/manifest.xml)
  set(ICON_FILE ${L_ICON})
  set(EXECUTION_LEVEL asInvoker)
  configure_file(${ZEPRIL_BUILD_DIR}/resources/manifest.xml.in ${MANIFEST_FILE} @ONLY)
  configure_file(${ZEPRIL_BUILD_DIR}/resources/resources.rc.in ${work}/resources.rc @ONLY)
  configure_file(${ZEPRIL_BUILD_DIR}/resources/build_values.cpp.in ${work}/build_values.cpp @ONLY)

  # The attached data and its length become known when the payload is there.
  set(index_define)
  if(L_INDEXED)
    set(index_define -DINDEX=${L_INDEX})
  endif()
  add_custom_command(OUTPUT ${work}/payload_link.S ${work}/linked_record.cpp
    COMMAND ${CMAKE_COMMAND} -DPAYLOAD=${L_PAYLOAD} ${index_define} -DVALUES=${work}/build_values.cpp -DOUT_DIR=${work} -P ${ZEPRIL_BUILD_DIR}/link_payload.cmake
    DEPENDS ${L_PAYLOAD} ${L_INDEX} ${ZEPRIL_BUILD_DIR}/link_payload.cmake ${ZEPRIL_BUILD_DIR}/release_version.cmake
    COMMENT "Linking the attached data of ${target}"
    VERBATIM)
  set_source_files_properties(${work}/payload_link.S PROPERTIES OBJECT_DEPENDS "${L_PAYLOAD};${L_INDEX}")
  set_source_files_properties(${work}/linked_record.cpp PROPERTIES OBJECT_DEPENDS "${work}/build_values.cpp")
  set_source_files_properties(${work}/resources.rc PROPERTIES OBJECT_DEPENDS "${MANIFEST_FILE};${L_ICON}")

  add_executable(${target} WIN32 ${CMAKE_SOURCE_DIR}/src/launcher/entry_point.cpp
    ${CMAKE_SOURCE_DIR}/src/payload/launcher_record.cpp ${work}/linked_record.cpp ${work}/payload_link.S ${work}/resources.rc)
  target_link_libraries(${target} PRIVATE zepril_core)
  target_compile_options(${target} PRIVATE ${ZEPRIL_WARNINGS})
  target_link_options(${target} PRIVATE ${ZEPRIL_LAUNCHER_LINK_OPTIONS})
  if(L_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
  endif()
  if(L_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${L_OUTPUT_DIRECTORY})
  endif()
endfunction()
