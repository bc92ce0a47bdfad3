// The attached data and its entry stream, byte by byte: the one definition that the launcher,
// the packer, the payload crafting tool and the test support build from. Platform-neutral.
//
//   attached data: PAYLOAD_MAGIC, one zstd frame holding the entry stream, PAYLOAD_TRAILER_ZEROS
//                  zero bytes, then the u64 LE length of everything before that field
//   entry stream:  entries back to back, then the end marker (one 0 unit)
//   entry:         name (UTF-16LE units, 1 to ENTRY_NAME_MAX_UNITS, then a 0 unit), size (u64 LE),
//                  stored checksum (u32 LE, see stored_checksum), then `size` content bytes
//   index:         the entry headers without contents, in stream order, then the end marker
#pragma once
#include <stdint.h>

const unsigned char PAYLOAD_MAGIC[3] = {'Q', 'V', 'Z'};
const uint64_t PAYLOAD_MAGIC_LENGTH = 3;
const uint64_t PAYLOAD_TRAILER_ZEROS = 4;
const uint64_t PAYLOAD_LENGTH_FIELD = 8;
// Bytes around the frame: the magic before it, the zeros and the length field after it.
const uint64_t PAYLOAD_FRAME_OVERHEAD = PAYLOAD_MAGIC_LENGTH + PAYLOAD_TRAILER_ZEROS + PAYLOAD_LENGTH_FIELD;
// The length field's value behind a frame of `frame_size` bytes.
inline uint64_t payload_length_field_value(uint64_t frame_size) {
    return PAYLOAD_MAGIC_LENGTH + frame_size + PAYLOAD_TRAILER_ZEROS;
}

// The payload's identity: XXH3-128 of the whole attached data, written by the packer into the
// launcher record and carried by the tree records; the launcher never computes it.
const int PAYLOAD_DIGEST_BYTES = 16;

// Largest frame window the launcher's decoder accepts (zstd's default limit, set explicitly).
const int PAYLOAD_MAX_WINDOW_LOG = 27;

const int ENTRY_NAME_CAPACITY = 1024;                    // units, terminator included
const int ENTRY_NAME_MAX_UNITS = ENTRY_NAME_CAPACITY - 1;  // without the terminator
const uint64_t ENTRY_NAME_UNIT_BYTES = 2;  // one UTF-16LE unit; the end marker is one 0 unit
const uint64_t ENTRY_SIZE_BYTES = 8;
const uint64_t ENTRY_CHECKSUM_BYTES = 4;

// A checksum of 0 means "no usable file" to the up-to-date check, so a CRC-32 of 0 (the empty
// file's among them) is stored, and compared, as 1.
inline uint32_t stored_checksum(uint32_t crc) { return crc == 0 ? 1u : crc; }
