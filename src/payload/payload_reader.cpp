#include "payload/payload_reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "payload/payload_format.h"

namespace {
PayloadReader payload_reader;
// Set when the last decoder call completed the frame (the decoder's result 0).
bool frame_completed = false;

bool window_drained() { return payload_reader.window.pos == payload_reader.window.size; }
bool input_left() { return payload_reader.input.pos < payload_reader.input.size; }

// One decoder call into the whole, empty window. Returns the number of bytes produced.
size_t refill_window() {
    payload_reader.window.size = PAYLOAD_WINDOW_SIZE;
    payload_reader.window.pos = 0;
    size_t result = ZSTD_decompressStream(payload_reader.decoder, &payload_reader.window, &payload_reader.input);
    if (ZSTD_isError(result)) fail_payload_decode();
    frame_completed = result == 0;
    size_t produced = payload_reader.window.pos;
    payload_reader.window.size = produced;
    payload_reader.window.pos = 0;
    return produced;
}
}  // namespace

void fail_payload_decode() {
    puts("Error, couldn't decode attached data.");
    exit(2);
}

void payload_reader_open(const unsigned char* data, size_t length) {
    payload_reader.window.dst = malloc(PAYLOAD_WINDOW_SIZE);
    payload_reader.window.size = 0;
    payload_reader.window.pos = 0;
    if (payload_reader.window.dst == nullptr) {
        puts("Error, couldn't allocate memory.");
        exit(2);
    }
    payload_reader.decoder = ZSTD_createDCtx();
    if (payload_reader.decoder == nullptr) {
        puts("Error, couldn't allocate memory.");
        exit(2);
    }
    // The packer's frames stay within this window; a larger one is refused as damaged data.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(payload_reader.decoder, ZSTD_d_windowLogMax, PAYLOAD_MAX_WINDOW_LOG))) {
        fail_payload_decode();
    }
    payload_reader.input.src = data;
    payload_reader.input.size = length;
    payload_reader.input.pos = 0;
    frame_completed = false;
}

void payload_read_exact(void* destination, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    // Set while the last decoder call filled the window: the decoder may still hold output
    // of its own after the input is used up.
    bool window_was_full = false;
    while (count > 0) {
        if (!window_drained()) {
            size_t available = payload_reader.window.size - payload_reader.window.pos;
            size_t taken = count < available ? count : available;
            memcpy(out, static_cast<const unsigned char*>(payload_reader.window.dst) + payload_reader.window.pos, taken);
            payload_reader.window.pos += taken;
            out += taken;
            count -= taken;
            continue;
        }
        if (!input_left() && !window_was_full) fail_payload_decode();
        window_was_full = refill_window() == PAYLOAD_WINDOW_SIZE;
    }
}

void payload_reader_finish_frame() {
    if (!window_drained()) fail_payload_decode();
    while (!frame_completed) {
        payload_reader.window.size = PAYLOAD_WINDOW_SIZE;
        payload_reader.window.pos = 0;
        size_t input_before = payload_reader.input.pos;
        size_t result = ZSTD_decompressStream(payload_reader.decoder, &payload_reader.window, &payload_reader.input);
        if (ZSTD_isError(result) || payload_reader.window.pos != 0) fail_payload_decode();
        payload_reader.window.size = 0;
        payload_reader.window.pos = 0;
        frame_completed = result == 0;  // the frame has ended, its checksum verified
        if (!frame_completed && (!input_left() || payload_reader.input.pos == input_before)) {
            fail_payload_decode();
        }
    }
}

void payload_reader_close() {
    ZSTD_freeDCtx(payload_reader.decoder);
    free(payload_reader.window.dst);
}
