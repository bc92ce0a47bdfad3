# The link step of the attached data: an assembler unit that places the bytes (and the entry
# index, when the build has one) in the image's read-only data, and the unit that holds the
# build constants and the launcher record pointing at all of them.
# Usage: cmake -DPAYLOAD=<file> [-DINDEX=<file>] -DVALUES=<build_values.cpp> -DOUT_DIR=<dir> -P link_payload.cmake
include(${CMAKE_CURRENT_LIST_DIR}/release_version.cmake)
file(SIZE "${PAYLOAD}" length)
if(length LESS 3)
  message(FATAL_ERROR "attached data '${PAYLOAD}' is too short")
endif()
set(assembly ".section .rdata,\"dr\"\n.globl linked_payload_data\n.p2align 4\nlinked_payload_data:\n.incbin \"${PAYLOAD}\"\n")
set(index_length 0)
set(index_rva ".long 0")
if(INDEX)
  file(SIZE "${INDEX}" index_length)
  string(APPEND assembly ".globl linked_payload_index\n.p2align 4\nlinked_payload_index:\n.incbin \"${INDEX}\"\n")
  set(index_rva ".rva linked_payload_index")
endif()

# The record, field by field as LauncherRecord (src/payload/launcher_record.h) lays it out; the
# compiler counts the units of the constants. The assembler of PE targets cannot push and pop
# sections, so the function that carries the statement has a section of its own to return to.
string(LENGTH "${ZEPRIL_RELEASE_VERSION}" version_bytes)
math(EXPR version_padding "24 - ${version_bytes}")
set(record "#include \"${VALUES}\"\n
__attribute__((used, section(\".text$linked_record\"))) static void linked_launcher_record() {
    asm(\".section .zeprec,\\\"dr\\\"\\n.globl launcher_record\\n.p2align 3\\nlauncher_record:\\n\"
        \".ascii \\\"ZPRECORD\\\"\\n.ascii \\\"${ZEPRIL_RELEASE_VERSION}\\\"\\n.fill ${version_padding}, 1, 0\\n\"
        \".rva linked_payload_data\\n${index_rva}\\n.quad ${length}\\n.quad ${index_length}\\n\"
        \".rva linked_directory_spec\\n.long %c0\\n.rva linked_product_name\\n.long %c1\\n\"
        \".rva linked_version_text\\n.long %c2\\n.section .text$linked_record,\\\"x\\\"\\n\"
        :: \"i\"(sizeof linked_directory_spec / 2 - 1), \"i\"(sizeof linked_product_name / 2 - 1),
           \"i\"(sizeof linked_version_text / 2 - 1));
}
")
file(WRITE "${OUT_DIR}/payload_link.S.new" "${assembly}")
file(WRITE "${OUT_DIR}/linked_record.cpp.new" "${record}")
foreach(name payload_link.S linked_record.cpp)
  file(COPY_FILE "${OUT_DIR}/${name}.new" "${OUT_DIR}/${name}")
  file(REMOVE "${OUT_DIR}/${name}.new")
endforeach()
