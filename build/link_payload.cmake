# The link step of the attached data: an assembler unit that places the bytes in the image's
# read-only data as `payload_data`, and the unit that gives their length.
# Usage: cmake -DPAYLOAD=<file> -DOUT_DIR=<dir> -P link_payload.cmake
file(SIZE "${PAYLOAD}" length)
if(length LESS 3)
  message(FATAL_ERROR "attached data '${PAYLOAD}' is too short")
endif()
set(assembly ".section .rdata,\"dr\"\n.globl payload_data\n.p2align 4\npayload_data:\n.incbin \"${PAYLOAD}\"\n")
set(lengths "#include <stdint.h>\n#define PAYLOAD_LENGTH ${length}ull\nextern const uint64_t PAYLOAD_LENGTH_VALUE;\nconst uint64_t PAYLOAD_LENGTH_VALUE = PAYLOAD_LENGTH;\n")
# The entry index of the indexed warm start, when the build has one.
if(INDEX)
  file(SIZE "${INDEX}" index_length)
  string(APPEND assembly ".globl payload_index\n.p2align 4\npayload_index:\n.incbin \"${INDEX}\"\n")
  string(APPEND lengths "extern const uint64_t PAYLOAD_INDEX_LENGTH_VALUE;\nconst uint64_t PAYLOAD_INDEX_LENGTH_VALUE = ${index_length}ull;\n")
endif()
file(WRITE "${OUT_DIR}/payload_link.S.new" "${assembly}")
file(WRITE "${OUT_DIR}/payload_length.cpp.new" "${lengths}")
foreach(name payload_link.S payload_length.cpp)
  file(COPY_FILE "${OUT_DIR}/${name}.new" "${OUT_DIR}/${name}")
  file(REMOVE "${OUT_DIR}/${name}.new")
endforeach()
