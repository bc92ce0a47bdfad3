// Which decoder decodes which frame of a payload with a frame table (payload/payload_frames.h):
// each frame is claimed once, by the first decoder that takes it up; a frame that lies wholly
// inside one entry's contents is left to the decoder of that entry. With the index, a frame
// that starts no entry to write is claimed but not decoded.
#pragma once

// Prepares the claims of payload_frames; false when there is no memory.
bool open_frame_claims();
// The first frame no decoder has claimed that starts an entry to write, now claimed; -1 when
// none is left.
int claim_next_frame();
// Claims `frame` for a decoder that has come to it at its lead; false when another decoder has
// it, or it starts no entry to write.
bool claim_frame(int frame);
// The decoded bytes of the frames to decode, for the progress display: set with the index only.
void count_frames_to_decode();
