// The frames of a payload with a frame table (payload/frame_table.h), as the launcher record
// places it, checked once before anything is decoded or written.
#pragma once
#include <stdint.h>

struct PayloadFrame {
    const unsigned char* data;  // its compressed bytes, in place
    uint64_t compressed;
    uint64_t decoded;
    uint64_t stream_offset;  // of its first decoded byte in the entry stream
    uint64_t entry_offset;   // of that byte in its entry's contents, or FRAME_AT_HEADER
    uint32_t ordinal;        // of that byte's entry
    uint32_t lead;           // bytes before the first header that starts in it
};

extern PayloadFrame* payload_frames;
extern int payload_frame_count;

enum FramesLoad { FRAMES_LOADED, FRAMES_DAMAGED, FRAMES_NO_MEMORY };
// Reads the table into payload_frames. Damaged: its CRC is not the record's, it does not end
// where the record says, its frames do not fill the attached data up to it, a frame's header
// does not state its decoded size, or ordinals, offsets and leads contradict one another.
FramesLoad load_payload_frames();
