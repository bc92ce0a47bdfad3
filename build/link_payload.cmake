# The link step of the attached data: an assembler unit that places the bytes in the image's
# read-only data as `payload_data`, and the unit that gives their length.
# Usage: cmake -DPAYLOAD=<file> -DOUT_DIR=<dir> -P link_payload.cmake
file(SIZE "${PAYLOAD}" length)
if(length LESS 3)
  message(FATAL_ERROR "attached data '${PAYLOAD}' is too short")
endif()
file(WRITE "${OUT_DIR}/payload_link.S.new"
".section .rdata,\"dr\"\n.globl payload_data\n.p2align 4\npayload_data:\n.incbin \"${PAYLOAD}\"\n")
file(WRITE "${OUT_DIR}/payload_length.cpp.new"
"#include <stdint.h>\n#define PAYLOAD_LENGTH ${length}ull\nextern const uint64_t PAYLOAD_LENGTH_VALUE;\nconst uint64_t PAYLOAD_LENGTH_VALUE = PAYLOAD_LENGTH;\n")
foreach(name payload_link.S payload_length.cpp)
  file(COPY_FILE "${OUT_DIR}/${name}.new" "${OUT_DIR}/${name}")
  file(REMOVE "${OUT_DIR}/${name}.new")
endforeach()
