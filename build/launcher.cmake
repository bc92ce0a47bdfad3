# add_zepril_launcher(<target>
#     APP_DIR <dir> MAIN <relative name> [PACK_OPTIONS ...] [INDEXED] [KEEP_ATTACHED] [DEPENDS ...]
#   | ATTACHED <attached data file> [PACK_OPTIONS ...]
#     [DIRECTORY_SPEC ... | UNCHECKED_DIRECTORY_SPEC ...] [PRODUCT_NAME ...] [VERSION_TEXT ...]
#     [INTERNAL_NAME ...] [ORIGINAL_FILENAME ...] [ICON ...] [OUTPUT_NAME ...] [OUTPUT_DIRECTORY ...]
#     [IMAGE_TARGET <an image of add_zepril_launcher_image>])
# A custom target that writes <OUTPUT_DIRECTORY>/<OUTPUT_NAME>.exe with zepril-pack from the
# launcher image: the application packed on the way (with INDEXED the launcher also carries the
# entry index, so a warm start checks the files without decoding the stream), or attached data
# taken as it is (ATTACHED, for crafted payloads; PACK_OPTIONS are then the launcher's, such as
# --progress). KEEP_ATTACHED packs into
# <binary dir>/<target>.launcher/attached.bin first, for tests that derive damaged copies from it.
# Settings left out are those of build/settings.cmake; zepril-pack checks them all.
set(ZEPRIL_BUILD_DIR ${CMAKE_CURRENT_LIST_DIR})

# The launcher image: the launcher's code with an empty launcher record (src/payload/
# launcher_record.h) and no resources, built once; zepril-pack writes every finished launcher
# from it, adding the attached data, the build constants and the resources.
set(ZEPRIL_LAUNCHER_IMAGE ${CMAKE_BINARY_DIR}/launcher/zepril-launcher-image.exe)
set(ZEPRIL_LAUNCHER_IMAGE_TARGET zepril_launcher_image)
# add_zepril_launcher_image(<target> <directory> [SOURCES ...] [DEFINITIONS ...]): an image at
# <directory>/<target with - for _>.exe; SOURCES are compiled into it ahead of zepril_core, so that
# their definitions stand in for the library's (a test image's).
function(add_zepril_launcher_image target directory)
  cmake_parse_arguments(I "" "" "SOURCES;DEFINITIONS" ${ARGN})
  add_executable(${target} WIN32 ${CMAKE_SOURCE_DIR}/src/launcher/entry_point.cpp
    ${CMAKE_SOURCE_DIR}/src/payload/launcher_record.cpp ${CMAKE_SOURCE_DIR}/src/payload/image_record.cpp ${I_SOURCES})
  target_link_libraries(${target} PRIVATE zepril_core)
  target_compile_options(${target} PRIVATE ${ZEPRIL_WARNINGS})
  target_compile_definitions(${target} PRIVATE ZEPRIL_RELEASE_VERSION="${ZEPRIL_RELEASE_VERSION}" ${I_DEFINITIONS})
  # Page-aligned sections let the loader map the attached data from the file instead of copying it
  # into private memory (Wine copies sections that are not page-aligned). No time stamp: the writer
  # sets it.
  target_link_options(${target} PRIVATE -municode -mwindows -static -s -Wl,--file-alignment=4096
    -Wl,--no-insert-timestamp)
  string(REPLACE "_" "-" name ${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${directory})
endfunction()
add_zepril_launcher_image(zepril_launcher_image ${CMAKE_BINARY_DIR}/launcher)

function(add_zepril_launcher target)
  # PARSE_ARGV keeps a trailing backslash or a ";" of a setting as it is.
  cmake_parse_arguments(PARSE_ARGV 1 L "INDEXED;KEEP_ATTACHED"
    "ATTACHED;APP_DIR;MAIN;DIRECTORY_SPEC;UNCHECKED_DIRECTORY_SPEC;PRODUCT_NAME;VERSION_TEXT;INTERNAL_NAME;ORIGINAL_FILENAME;ICON;OUTPUT_NAME;OUTPUT_DIRECTORY;IMAGE_TARGET"
    "PACK_OPTIONS;DEPENDS")
  foreach(setting DIRECTORY_SPEC PRODUCT_NAME VERSION_TEXT INTERNAL_NAME ORIGINAL_FILENAME ICON)
    if(NOT DEFINED L_${setting})
      set(L_${setting} "${ZEPRIL_${setting}}")
    endif()
  endforeach()
  if(NOT L_OUTPUT_NAME)
    set(L_OUTPUT_NAME ${target})
  endif()
  if(NOT L_OUTPUT_DIRECTORY)
    set(L_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(output ${L_OUTPUT_DIRECTORY}/${L_OUTPUT_NAME}.exe)
  file(MAKE_DIRECTORY ${L_OUTPUT_DIRECTORY})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.launcher)

  # Each setting stays one quoted argument below, so that a ";" in it is kept.
  set(spec_option "--directory-spec=${L_DIRECTORY_SPEC}")
  if(DEFINED L_UNCHECKED_DIRECTORY_SPEC)
    set(spec_option "--unchecked-directory-spec=${L_UNCHECKED_DIRECTORY_SPEC}")
  endif()

  set(image ${ZEPRIL_LAUNCHER_IMAGE})
  set(image_target ${ZEPRIL_LAUNCHER_IMAGE_TARGET})
  if(L_IMAGE_TARGET)
    set(image $<TARGET_FILE:${L_IMAGE_TARGET}>)
    set(image_target ${L_IMAGE_TARGET})
  endif()
  set(inputs ${ZEPRIL_PACKER} ${image} ${L_ICON})
  if(L_KEEP_ATTACHED)
    if(L_INDEXED)
      message(FATAL_ERROR "${target}: KEEP_ATTACHED and INDEXED do not go together")
    endif()
    set(L_ATTACHED ${work}/attached.bin)
    file(MAKE_DIRECTORY ${work})
    add_custom_command(OUTPUT ${L_ATTACHED}
      COMMAND ${ZEPRIL_PACKER} --quiet --level ${ZEPRIL_COMPRESSION_LEVEL} ${L_PACK_OPTIONS} ${L_APP_DIR} ${L_MAIN} ${L_ATTACHED}
      DEPENDS ${ZEPRIL_PACKER} ${L_DEPENDS}
      COMMENT "Packing ${L_APP_DIR} for ${target}"
      VERBATIM)
  endif()
  if(L_ATTACHED)
    set(source --attached=${L_ATTACHED})
    if(NOT L_KEEP_ATTACHED)
      list(APPEND source ${L_PACK_OPTIONS})
    endif()
    list(APPEND inputs ${L_ATTACHED})
  else()
    set(source --app-dir=${L_APP_DIR} --main=${L_MAIN} --level=${ZEPRIL_COMPRESSION_LEVEL} ${L_PACK_OPTIONS})
    if(L_INDEXED)
      list(APPEND source --indexed-warm-start)
    endif()
    list(APPEND inputs ${L_DEPENDS})
  endif()

  add_custom_command(OUTPUT ${output}
    COMMAND ${ZEPRIL_PACKER} --quiet --image=${image} ${source} "${spec_option}"
      "--product-name=${L_PRODUCT_NAME}" "--version-text=${L_VERSION_TEXT}" "--internal-name=${L_INTERNAL_NAME}"
      "--original-filename=${L_ORIGINAL_FILENAME}" "--icon=${L_ICON}" "--output=${output}"
    DEPENDS ${inputs}
    COMMENT "Writing the launcher ${L_OUTPUT_NAME}.exe"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  add_dependencies(${target} ${image_target})
endfunction()
