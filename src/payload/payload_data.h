// Where this launcher's attached data (layout in payload/payload_format.h) and index are, as
// its launcher record says.
#pragma once
#include <stdint.h>

#include "payload/payload_format.h"

extern const unsigned char* payload_data;
extern uint64_t PAYLOAD_LENGTH_VALUE;
extern const unsigned char* payload_index;  // valid for PAYLOAD_INDEX_LENGTH_VALUE bytes
extern uint64_t PAYLOAD_INDEX_LENGTH_VALUE;   // 0: no index, the ordinary warm start
extern uint32_t PAYLOAD_INDEX_CRC_VALUE;      // the index's CRC-32 as the record gives it
// The frame table (payload/frame_table.h) at this offset of the attached data; length 0: one frame.
extern uint64_t PAYLOAD_FRAME_TABLE_OFFSET;
extern uint32_t PAYLOAD_FRAME_TABLE_LENGTH;
extern uint32_t PAYLOAD_FRAME_TABLE_CRC;
// The payload's digest (payload/payload_format.h) as the launcher record gives it.
extern unsigned char PAYLOAD_DIGEST[PAYLOAD_DIGEST_BYTES];

// Reads the launcher record into the values above and into the build constants
// (paths/build_constants.h). False, with nothing read, without attached data, or when the record,
// the image's headers and what the record points at disagree.
bool load_launcher_record();
