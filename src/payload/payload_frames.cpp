#include "payload/payload_frames.h"

#include <stdlib.h>
#include <zstd.h>

#include "payload/file_checksum.h"
#include "payload/frame_table.h"
#include "payload/payload_data.h"

namespace {
const uint64_t SMALLEST_HEADER = 2 * ENTRY_NAME_UNIT_BYTES + ENTRY_FIELDS_BYTES;  // one unit, its 0, fields

// Where frame `frame` starts against the one before it.
bool follows(const PayloadFrame& before, const PayloadFrame& frame) {
    if (frame.ordinal < before.ordinal || frame.decoded == 0 || frame.lead > frame.decoded) return false;
    if (frame.entry_offset == FRAME_AT_HEADER) return frame.lead == 0 && frame.ordinal > before.ordinal;
    // A frame starting inside contents has at least one content byte before any header.
    if (frame.lead == 0) return false;
    // With offset 100 and 50 decoded bytes in `before`, all of them lead, this frame must start at
    // content offset 150.
    if (frame.ordinal == before.ordinal && before.entry_offset != FRAME_AT_HEADER) {
        // One entry's contents fill `before` and run on.
        return before.lead == before.decoded && frame.entry_offset == before.entry_offset + before.decoded;
    }
    // The entry's header lies in `before`, at or after its lead.
    return before.lead < before.decoded && frame.entry_offset + SMALLEST_HEADER <= before.decoded - before.lead;
}
}  // namespace

FramesLoad load_payload_frames() {
    const unsigned char* table_bytes = payload_data + PAYLOAD_FRAME_TABLE_OFFSET;
    if (crc32_of_bytes(0, table_bytes, PAYLOAD_FRAME_TABLE_LENGTH) != PAYLOAD_FRAME_TABLE_CRC) return FRAMES_DAMAGED;
    uint64_t table = 0;
    const uint64_t end = PAYLOAD_FRAME_TABLE_OFFSET + PAYLOAD_FRAME_TABLE_LENGTH;
    const uint64_t count = find_frame_table(payload_data, end, &table);
    // The upper bound also keeps the later cast to int in range.
    if (count == 0 || table != PAYLOAD_FRAME_TABLE_OFFSET || count > INT32_MAX / 2) return FRAMES_DAMAGED;
    payload_frames = static_cast<PayloadFrame*>(malloc(count * sizeof(PayloadFrame)));
    if (payload_frames == nullptr) return FRAMES_NO_MEMORY;
    uint64_t at = PAYLOAD_MAGIC_LENGTH;
    uint64_t stream_offset = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const FrameRecord record = decode_frame_record(table_bytes, i);
        PayloadFrame& frame = payload_frames[i];
        // Comparing with the room left avoids a sum that a huge length could wrap.
        if (record.compressed > table - at) return FRAMES_DAMAGED;
        frame = {payload_data + at, record.compressed, record.decoded, stream_offset, record.entry_offset,
                 record.ordinal, record.lead};
        if (ZSTD_getFrameContentSize(frame.data, static_cast<size_t>(frame.compressed)) != frame.decoded) {
            return FRAMES_DAMAGED;
        }
        if (i == 0 ? frame.ordinal != 0 || frame.entry_offset != FRAME_AT_HEADER || frame.lead != 0
                   : !follows(payload_frames[i - 1], frame)) {
            return FRAMES_DAMAGED;
        }
        at += frame.compressed;
        stream_offset += frame.decoded;
    }
    // Frames of 100 and 50 bytes start at 3 and 103, so the table must start at 153.
    if (at != table) return FRAMES_DAMAGED;
    payload_frame_count = static_cast<int>(count);
    return FRAMES_LOADED;
}
