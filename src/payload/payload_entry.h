// One record of the decoded entry stream (layout in payload/payload_format.h). An empty name
// is the end marker.
#pragma once
#include <stdint.h>

#include "payload/payload_format.h"

struct PayloadEntry {
    wchar_t name[ENTRY_NAME_CAPACITY];
    uint64_t size;
    uint32_t checksum;
};
