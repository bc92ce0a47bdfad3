# Host build: the packer and the tools that make test payloads.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# The packer's libraries, linked statically: zstd built by scripts/setup.sh from Debian's source
# with multithreading (Debian's own libzstd.a is single-threaded), the same code as in the
# Windows packer, and Debian's static zlib.
set(ZEPRIL_DEPS "${CMAKE_SOURCE_DIR}/out/deps" CACHE PATH "Builds of the dependencies")
add_library(zepril_packer_zstd STATIC IMPORTED)
set_target_properties(zepril_packer_zstd PROPERTIES
  IMPORTED_LOCATION ${ZEPRIL_DEPS}/zstd-host-mt/static/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZEPRIL_DEPS}/zstd/lib)
find_library(ZEPRIL_HOST_ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(zepril_packer_zlib STATIC IMPORTED)
set_target_properties(zepril_packer_zlib PROPERTIES IMPORTED_LOCATION ${ZEPRIL_HOST_ZLIB_STATIC})

add_compile_options(-Wall -Wextra -Werror)
add_subdirectory(build/packer)
add_subdirectory(tests/packer)
add_subdirectory(tests/tools)
include(tests/package.host.cmake)
