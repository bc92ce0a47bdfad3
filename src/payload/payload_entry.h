// One record of the decoded entry stream: name (UTF-16LE units up to a 0 unit), size (u64 LE),
// checksum (u32 LE, CRC-32 with 0 stored as 1), then `size` content bytes. An empty name is
// the end marker.
#pragma once
#include <stdint.h>

const int ENTRY_NAME_CAPACITY = 1024;  // units, terminator included

struct PayloadEntry {
    wchar_t name[ENTRY_NAME_CAPACITY];
    uint64_t size;
    uint32_t checksum;
};
