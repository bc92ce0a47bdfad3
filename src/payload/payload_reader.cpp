#include "payload/payload_reader.h"

#include <stdlib.h>
#include <string.h>

#include "payload/payload_format.h"
#include "payload/decoded_bytes.h"

namespace {
PayloadReader payload_reader;
// Set when the last decoder call completed the frame (the decoder's result 0).
bool frame_completed = false;
// Set while the last decoder call filled its output: the decoder may still hold output of its
// own after the input is used up.
bool output_was_full = false;
const size_t DIRECT_PIECE_SIZE = 256 * 1024;
void (*report_damage)() = nullptr;

[[noreturn]] void stop_for_damage() {
    report_damage();
    abort();  // the reporter does not return
}

bool window_drained() { return payload_reader.window.pos == payload_reader.window.size; }
bool input_left() { return payload_reader.input.pos < payload_reader.input.size; }

// One decoder call into the whole, empty window. Returns the number of bytes produced.
size_t refill_window() {
    payload_reader.window.size = PAYLOAD_WINDOW_SIZE;
    payload_reader.window.pos = 0;
    size_t result = ZSTD_decompressStream(payload_reader.decoder, &payload_reader.window, &payload_reader.input);
    if (ZSTD_isError(result)) stop_for_damage();
    frame_completed = result == 0;
    size_t produced = payload_reader.window.pos;
    count_decoded_bytes(produced);  // all the progress display reads
    output_was_full = produced == PAYLOAD_WINDOW_SIZE;
    payload_reader.window.size = produced;
    payload_reader.window.pos = 0;
    return produced;
}
}  // namespace

bool payload_reader_open(const unsigned char* data, size_t length, void (*report)()) {
    report_damage = report;
    payload_reader.window.dst = malloc(PAYLOAD_WINDOW_SIZE);
    payload_reader.window.size = 0;
    payload_reader.window.pos = 0;
    if (payload_reader.window.dst == nullptr) return false;
    payload_reader.decoder = ZSTD_createDCtx();
    if (payload_reader.decoder == nullptr) return false;
    // The packer's frames stay within this window; a larger one is refused as damaged data.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(payload_reader.decoder, ZSTD_d_windowLogMax, PAYLOAD_MAX_WINDOW_LOG))) {
        stop_for_damage();
    }
    payload_reader.input.src = data;
    payload_reader.input.size = length;
    payload_reader.input.pos = 0;
    frame_completed = false;
    output_was_full = false;
    return true;
}

namespace {
// Takes `count` bytes of the stream; copies them to `out` unless it is null.
void take_exact(unsigned char* out, size_t count) {
    while (count > 0) {
        if (!window_drained()) {
            size_t available = payload_reader.window.size - payload_reader.window.pos;
            size_t taken = count < available ? count : available;
            if (out != nullptr) {
                memcpy(out, static_cast<const unsigned char*>(payload_reader.window.dst) + payload_reader.window.pos, taken);
                out += taken;
            }
            payload_reader.window.pos += taken;
            count -= taken;
            continue;
        }
        if (!input_left() && !output_was_full) stop_for_damage();
        refill_window();
    }
}
}  // namespace

size_t payload_read_some(void* destination, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    if (!window_drained() || count < PAYLOAD_WINDOW_SIZE) {
        while (window_drained()) {
            if (!input_left() && !output_was_full) stop_for_damage();
            refill_window();
        }
        size_t available = payload_reader.window.size - payload_reader.window.pos;
        size_t taken = count < available ? count : available;
        memcpy(out, static_cast<const unsigned char*>(payload_reader.window.dst) + payload_reader.window.pos, taken);
        payload_reader.window.pos += taken;
        return taken;
    }
    ZSTD_outBuffer direct = {out, count, 0};
    // Whole blocks until a quarter of a MiB or the request is filled: fewer, larger writes.
    while (direct.pos < DIRECT_PIECE_SIZE && direct.pos < direct.size) {
        if (direct.pos > 0 && (frame_completed || (!input_left() && !output_was_full))) break;
        if (!input_left() && !output_was_full) stop_for_damage();
        const size_t before = direct.pos;
        size_t result = ZSTD_decompressStream(payload_reader.decoder, &direct, &payload_reader.input);
        if (ZSTD_isError(result)) stop_for_damage();
        count_decoded_bytes(direct.pos - before);
        frame_completed = result == 0;
        output_was_full = direct.pos == direct.size;
    }
    return direct.pos;
}

void payload_read_exact(void* destination, size_t count) { take_exact(static_cast<unsigned char*>(destination), count); }

void payload_skip_exact(uint64_t count) {
    const uint64_t PIECE = 1u << 30;
    while (count > 0) {
        uint64_t piece = count < PIECE ? count : PIECE;
        take_exact(nullptr, static_cast<size_t>(piece));
        count -= piece;
    }
}

void payload_reader_finish_frame() {
    if (!window_drained()) stop_for_damage();
    while (!frame_completed) {
        payload_reader.window.size = PAYLOAD_WINDOW_SIZE;
        payload_reader.window.pos = 0;
        size_t input_before = payload_reader.input.pos;
        size_t result = ZSTD_decompressStream(payload_reader.decoder, &payload_reader.window, &payload_reader.input);
        if (ZSTD_isError(result) || payload_reader.window.pos != 0) stop_for_damage();
        payload_reader.window.size = 0;
        payload_reader.window.pos = 0;
        frame_completed = result == 0;  // the frame has ended, its checksum verified
        if (!frame_completed && (!input_left() || payload_reader.input.pos == input_before)) {
            stop_for_damage();
        }
    }
}

uint64_t payload_reader_input_used() { return payload_reader.input.pos; }

void payload_reader_close() {
    ZSTD_freeDCtx(payload_reader.decoder);
    free(payload_reader.window.dst);
}
