# Build settings of the launcher. Each can be overridden on the cmake command line (-DNAME=value).
set(ZEPRIL_DIRECTORY_SPEC "{CACHE_DIR}\\Holvanterra\\Marrowdelve\\{VERSION}" CACHE STRING
    "Where the launcher unpacks its files; placeholders in braces")
set(ZEPRIL_PRODUCT_NAME "Holvanterra Bot" CACHE STRING "ProductName, FileDescription and {PRODUCT}")
set(ZEPRIL_VERSION_TEXT "2.5.36" CACHE STRING "{VERSION}; also the file and product version (up to four numbers)")
set(ZEPRIL_INTERNAL_NAME "Holvanterra" CACHE STRING "InternalName of the version block")
set(ZEPRIL_ORIGINAL_FILENAME "Holvanterra.exe" CACHE STRING "OriginalFilename of the version block")
set(ZEPRIL_ICON "${CMAKE_CURRENT_LIST_DIR}/resources/app.ico" CACHE FILEPATH "Application icon (.ico)")
set(ZEPRIL_APP_DIR "" CACHE PATH "Application directory to pack (empty: the demo application)")
set(ZEPRIL_APP_MAIN "" CACHE STRING "Main executable, relative to ZEPRIL_APP_DIR (empty: the demo's)")
set(ZEPRIL_COMPRESSION_LEVEL "19" CACHE STRING "zstd level used by the packer")
set(ZEPRIL_OUTPUT_NAME "Holvanterra" CACHE STRING "File name of the finished launcher, without .exe")
option(ZEPRIL_INDEXED_WARM_START "Carry an index of the entries so a warm start skips decoding" OFF)
