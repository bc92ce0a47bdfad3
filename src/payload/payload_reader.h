// Hands out the decoded entry stream of the attached zstd frame, exactly N bytes at a time,
// through one 128 KiB window, on one thread. Damaged data ends the process through the
// caller's reporter.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

const size_t PAYLOAD_WINDOW_SIZE = 131072;

struct PayloadReader {
    ZSTD_DCtx* decoder;
    ZSTD_inBuffer input;    // the compressed bytes, read in place
    ZSTD_outBuffer window;  // between requests: size = fill level, pos = read position
};

// `report_damage` is called, and must not return, when the data turns out damaged; false when
// there is no memory for the decoder or its window.
bool payload_reader_open(const unsigned char* data, size_t length, void (*report_damage)());
void payload_read_exact(void* destination, size_t count);
// Takes between 1 and `count` bytes (count > 0) into `destination` and returns how many: what
// the window still holds, else one decoder call's output, decoded straight into `destination`
// when it has room for a whole window (no copy through the window).
size_t payload_read_some(void* destination, size_t count);
// Decodes and drops `count` bytes.
void payload_skip_exact(uint64_t count);
// After the end marker: lets the decoder finish the frame (its end and its content checksum,
// if the frame has one). Decoded bytes behind the end marker or a frame that does not end
// there are a decode failure.
void payload_reader_finish_frame();
// The compressed bytes the decoder has taken so far.
uint64_t payload_reader_input_used();
void payload_reader_close();
