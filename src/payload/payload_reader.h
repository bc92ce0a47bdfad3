// Hands out a decoded run of the entry stream (one zstd frame, or a stream of them), exactly N
// bytes at a time, through one 128 KiB window; one reader for each decoding thread. Damaged data
// makes the reader `damaged`: from then on every call fails (false, or 0 bytes).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

const size_t PAYLOAD_WINDOW_SIZE = 131072;

struct PayloadReader {
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;    // the compressed bytes, read in place
    ZSTD_outBuffer window;  // between requests: size = fill level, pos = read position
    bool frame_completed;   // the last decoder call completed the frame (the decoder's result 0)
    bool output_was_full;   // the last decoder call filled its output: the decoder may hold more
    bool counted;           // decoded bytes count for the progress display
    bool damaged;
};

// False when there is no memory for the decoder or its window.
bool payload_reader_open(PayloadReader& reader);
// Starts decoding `length` compressed bytes at `data`, dropping whatever the last ones left.
void payload_reader_start(PayloadReader& reader, const unsigned char* data, size_t length);
bool payload_read_exact(PayloadReader& reader, void* destination, size_t count);
// Takes between 1 and `count` bytes (count > 0) into `destination` and returns how many (0 when
// damaged): what the window still holds, else one decoder call's output, decoded straight into
// `destination` when it has room for a whole window (no copy through the window).
size_t payload_read_some(PayloadReader& reader, void* destination, size_t count);
// Decodes and drops `count` bytes.
bool payload_skip_exact(PayloadReader& reader, uint64_t count);
// Where the decoded run ends: lets the decoder finish the frame (its end and its content
// checksum, if the frame has one). Decoded bytes behind that point or a frame that does not end
// there are damage.
bool payload_reader_finish_frame(PayloadReader& reader);
// The compressed bytes the decoder has taken so far.
uint64_t payload_reader_input_used(const PayloadReader& reader);
void payload_reader_close(PayloadReader& reader);
