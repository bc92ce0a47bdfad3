# Cross build: the launcher's code, the launchers themselves, the demo application and the
# Windows-side tests.
include(${CMAKE_CURRENT_LIST_DIR}/settings.cmake)

set(ZEPRIL_PACKER "" CACHE FILEPATH "The host-built zepril-pack")
if(NOT ZEPRIL_PACKER)
  message(FATAL_ERROR "ZEPRIL_PACKER must name the host-built zepril-pack")
endif()

set(ZEPRIL_DEPS "${CMAKE_SOURCE_DIR}/out/deps" CACHE PATH "Windows builds of the dependencies")
add_library(zepril_zstd STATIC IMPORTED)
set_target_properties(zepril_zstd PROPERTIES
  IMPORTED_LOCATION ${ZEPRIL_DEPS}/zstd/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZEPRIL_DEPS}/zstd/lib)
find_library(ZEPRIL_ZLIB NAMES libz.a REQUIRED)

# The packer's zstd has compression and multithreading (scripts/setup.sh builds it beside the
# launcher's decompression-only library).
add_library(zepril_packer_zstd STATIC IMPORTED)
set_target_properties(zepril_packer_zstd PROPERTIES
  IMPORTED_LOCATION ${ZEPRIL_DEPS}/zstd-windows-mt/static/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZEPRIL_DEPS}/zstd/lib)
add_library(zepril_packer_zlib STATIC IMPORTED)
set_target_properties(zepril_packer_zlib PROPERTIES IMPORTED_LOCATION ${ZEPRIL_ZLIB})
find_package(Threads REQUIRED)

set(ZEPRIL_WARNINGS -Wall -Wextra -Werror)

# Everything that does not depend on one build's constants, compiled once.
add_library(zepril_core STATIC
  src/paths/text_buffers.cpp
  src/paths/long_path.cpp
  src/paths/environment.cpp
  src/paths/trace.cpp
  src/paths/path_template.cpp
  src/paths/cache_base.cpp
  src/paths/random_token.cpp
  src/paths/own_executable_path.cpp
  src/payload/payload_reader.cpp
  src/payload/file_checksum.cpp
  src/payload/patient_open.cpp
  src/payload/crc32_folding.cpp
  src/payload/directories.cpp
  src/payload/file_extraction.cpp
  src/payload/frame_claims.cpp
  src/payload/payload_frames.cpp
  src/payload/indexed_warm_start.cpp
  src/payload/work_queue.cpp
  src/payload/file_worker.cpp
  src/payload/close_stage.cpp
  src/payload/thread_stack.cpp
  src/payload/unpack_failure.cpp
  src/payload/update_lock.cpp
  src/launcher/error_reports.cpp
  src/launcher/command_line.cpp
  src/launcher/console_relay.cpp
  src/launcher/child_process.cpp
  src/launcher/child_job.cpp
  src/launcher/progress_display.cpp
  src/launcher/progress_window.cpp
  src/launcher/progress_line.cpp
  src/launcher/failure_window.cpp
  src/launcher/window_calls.cpp
  src/launcher/unpack_listeners.cpp
  src/launcher/unpack_targets.cpp
  src/cache/admin_tree.cpp
  src/cache/file_identity.cpp
  src/cache/folder_listing.cpp
  src/cache/tree_check.cpp
  src/cache/tree_files.cpp
  src/cache/tree_record.cpp
  src/cache/tree_hold.cpp
  src/cache/tree_removal.cpp
  src/cache/recorded_place.cpp
  src/cache/old_folders.cpp
  src/cache/tree_reuse.cpp
  src/cache/cache_upkeep.cpp
  src/launcher/run_sequence.cpp)
target_include_directories(zepril_core PUBLIC src)
# In Release the launcher's code is built at -O2, the level its size and speed are measured at
# (Release's -O3 makes it larger); other build types keep their own flags. No guards for function-local
# statics: they would bring in the C++ runtime's exception support (about 85 KiB).
target_compile_options(zepril_core PRIVATE ${ZEPRIL_WARNINGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics
  $<$<CONFIG:Release>:-O2>)
# The frames' table and claims and the update lock run once a start, and the decoders' parsing,
# the directory step and the index's checks are bound by zstd and the file calls, not by their
# code: built for size.
set_source_files_properties(src/payload/frame_claims.cpp src/payload/payload_frames.cpp
  src/payload/file_extraction.cpp src/payload/directories.cpp src/payload/update_lock.cpp
  src/payload/indexed_warm_start.cpp PROPERTIES COMPILE_OPTIONS $<$<CONFIG:Release>:-Os>)
# So is all the code outside the file work, which runs once a start or beside it: the run sequence,
# the child, the display and the cache upkeep.
file(GLOB zepril_size_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/cache/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/launcher/*.cpp ${CMAKE_CURRENT_LIST_DIR}/../src/paths/*.cpp)
set_source_files_properties(${zepril_size_sources} PROPERTIES COMPILE_OPTIONS $<$<CONFIG:Release>:-Os>)
target_compile_definitions(zepril_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0600)
target_link_libraries(zepril_core PUBLIC zepril_zstd ${ZEPRIL_ZLIB} shell32)

include(${CMAKE_CURRENT_LIST_DIR}/launcher.cmake)

# zepril-pack.exe, from the packer's sources.
add_subdirectory(build/packer)

add_subdirectory(demo)
if(NOT ZEPRIL_NO_TESTS)
  add_subdirectory(tests)
endif()
