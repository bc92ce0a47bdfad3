// The frame table of a payload of several frames: the one reader and writer of its bytes, for the
// launcher, the packer and the host tools. Platform-neutral, no allocation.
//
// With several frames the compressed stream is the frames back to back (each a run of the entry
// stream, its content size in its header, compressed on its own), then the table: a zstd
// skippable frame, so that plain zstd still decodes the whole as the entry stream.
//   u32 FRAME_TABLE_MAGIC, u32 bytes that follow, per frame a record of FRAME_RECORD_BYTES
//   (u64 compressed bytes, u64 decoded bytes, u64 offset of its first byte in its entry's
//   contents or FRAME_AT_HEADER, u32 ordinal of that entry, u32 bytes before the first header
//   that starts in it: 0 at a header, all of it when none does), then u32 frame count and
//   u32 FRAME_TABLE_TAG. A frame starts at an entry header (or the end marker, whose ordinal is
//   the entry count) or inside an entry's contents, never inside a header.
#pragma once
#include <stdint.h>

#include "payload/entry_header.h"

const uint32_t FRAME_TABLE_MAGIC = 0x184D2A5B;  // a skippable frame's magic
const uint32_t FRAME_TABLE_TAG = 0x54465A5A;    // "ZZFT"
const uint64_t FRAME_RECORD_BYTES = 32;
const uint64_t FRAME_TABLE_HEAD_BYTES = 8;  // the magic and the length
const uint64_t FRAME_TABLE_FOOT_BYTES = 8;  // the count and the tag
const uint64_t FRAME_AT_HEADER = UINT64_MAX;
const uint64_t FRAME_SIZE_DEFAULT_MIB = 32;

struct FrameRecord {
    uint64_t compressed;
    uint64_t decoded;
    uint64_t entry_offset;  // FRAME_AT_HEADER when the frame starts at a header
    uint32_t ordinal;
    uint32_t lead;  // bytes of the frame before its first header
};

inline uint64_t frame_table_bytes(uint64_t frames) {
    return FRAME_TABLE_HEAD_BYTES + frames * FRAME_RECORD_BYTES + FRAME_TABLE_FOOT_BYTES;
}

inline void encode_frame_record(unsigned char* out, const FrameRecord& record) {
    write_le(out, record.compressed, 8);
    write_le(out + 8, record.decoded, 8);
    write_le(out + 16, record.entry_offset, 8);
    write_le(out + 24, record.ordinal, 4);
    write_le(out + 28, record.lead, 4);
}

inline FrameRecord decode_frame_record(const unsigned char* table, uint64_t frame) {
    const unsigned char* at = table + FRAME_TABLE_HEAD_BYTES + frame * FRAME_RECORD_BYTES;
    FrameRecord record;
    record.compressed = read_le(at, 8);
    record.decoded = read_le(at + 8, 8);
    record.entry_offset = read_le(at + 16, 8);
    record.ordinal = static_cast<uint32_t>(read_le(at + 24, 4));
    record.lead = static_cast<uint32_t>(read_le(at + 28, 4));
    return record;
}

// The frame count of the table that ends at `end` within `bytes` (0 when there is none: its
// magic, length or tag do not fit); `*table` is where it starts.
inline uint64_t find_frame_table(const unsigned char* bytes, uint64_t end, uint64_t* table) {
    if (end < frame_table_bytes(1)) return 0;
    if (read_le(bytes + end - 4, 4) != FRAME_TABLE_TAG) return 0;
    const uint64_t frames = read_le(bytes + end - 8, 4);
    if (frames < 2 || frame_table_bytes(frames) > end) return 0;
    const uint64_t start = end - frame_table_bytes(frames);
    if (read_le(bytes + start, 4) != FRAME_TABLE_MAGIC ||
        read_le(bytes + start + 4, 4) != frame_table_bytes(frames) - FRAME_TABLE_HEAD_BYTES) {
        return 0;
    }
    *table = start;
    return frames;
}
