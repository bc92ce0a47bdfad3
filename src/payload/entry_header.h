// The entry header's bytes (layout in payload/payload_format.h): the one reader and writer of its
// little-endian fields and of a whole header held in memory, for the launcher's index, the
// extraction, the packer and the host tools. Platform-neutral, no allocation.
#pragma once
#include <stdint.h>

#include "payload/payload_format.h"

// The size and checksum fields that follow a name's 0 unit.
const uint64_t ENTRY_FIELDS_BYTES = ENTRY_SIZE_BYTES + ENTRY_CHECKSUM_BYTES;

inline uint64_t read_le(const unsigned char* bytes, uint64_t count) {
    uint64_t value = 0;
    for (uint64_t i = count; i > 0; --i) value = value << 8 | bytes[i - 1];
    return value;
}

inline void write_le(unsigned char* out, uint64_t value, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

struct EntryFields {
    uint64_t size;
    uint32_t checksum;
};

inline EntryFields decode_entry_fields(const unsigned char* bytes) {
    EntryFields fields;
    fields.size = read_le(bytes, ENTRY_SIZE_BYTES);
    fields.checksum = static_cast<uint32_t>(read_le(bytes + ENTRY_SIZE_BYTES, ENTRY_CHECKSUM_BYTES));
    return fields;
}

inline void encode_entry_fields(unsigned char* out, uint64_t size, uint32_t checksum) {
    write_le(out, size, ENTRY_SIZE_BYTES);
    write_le(out + ENTRY_SIZE_BYTES, checksum, ENTRY_CHECKSUM_BYTES);
}

// One header read from bytes in memory (the index). `name` points at its first unit, in place.
struct EntryHeaderView {
    const unsigned char* name;
    uint32_t name_units;  // without the 0 unit
    EntryFields fields;
    uint64_t bytes;  // the whole header: name, its 0 unit and the fields
};

enum EntryHeaderParse { ENTRY_HEADER_READ, ENTRY_HEADER_END_MARKER, ENTRY_HEADER_DAMAGED };

// Reads the header or end marker at the start of `data` (`available` bytes). A name longer than
// ENTRY_NAME_MAX_UNITS or cut by the end of the bytes, or fields cut by it, is damaged.
inline EntryHeaderParse parse_entry_header(const unsigned char* data, uint64_t available, EntryHeaderView* header) {
    uint64_t units = 0;
    for (;;) {
        if ((units + 1) * ENTRY_NAME_UNIT_BYTES > available) return ENTRY_HEADER_DAMAGED;
        if (read_le(data + units * ENTRY_NAME_UNIT_BYTES, ENTRY_NAME_UNIT_BYTES) == 0) break;
        if (++units > static_cast<uint64_t>(ENTRY_NAME_MAX_UNITS)) return ENTRY_HEADER_DAMAGED;
    }
    uint64_t name_bytes = (units + 1) * ENTRY_NAME_UNIT_BYTES;
    if (units == 0) {
        header->bytes = name_bytes;
        return ENTRY_HEADER_END_MARKER;
    }
    if (name_bytes + ENTRY_FIELDS_BYTES > available) return ENTRY_HEADER_DAMAGED;
    header->name = data;
    header->name_units = static_cast<uint32_t>(units);
    header->fields = decode_entry_fields(data + name_bytes);
    header->bytes = name_bytes + ENTRY_FIELDS_BYTES;
    return ENTRY_HEADER_READ;
}
