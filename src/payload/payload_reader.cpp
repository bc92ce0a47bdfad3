#include "payload/payload_reader.h"

#include <stdlib.h>
#include <string.h>

#include "payload/decoded_bytes.h"
#include "payload/payload_format.h"

namespace {
const size_t DIRECT_PIECE_SIZE = 256 * 1024;

bool fail(PayloadReader& r) {
    r.damaged = true;
    return false;
}

bool window_drained(const PayloadReader& r) { return r.window.pos == r.window.size; }
bool input_left(const PayloadReader& r) { return r.input.pos < r.input.size; }

void count_decoded(const PayloadReader& r, size_t bytes) {
    if (r.counted) count_decoded_bytes(bytes);  // all the progress display reads
}

// One decoder call into the whole, empty window.
bool refill_window(PayloadReader& r) {
    r.window.size = PAYLOAD_WINDOW_SIZE;
    r.window.pos = 0;
    const size_t result = ZSTD_decompressStream(r.decoder, &r.window, &r.input);
    const size_t produced = ZSTD_isError(result) ? 0 : r.window.pos;
    r.window.size = produced;
    r.window.pos = 0;
    if (ZSTD_isError(result)) return fail(r);
    r.frame_completed = result == 0;
    count_decoded(r, produced);
    r.output_was_full = produced == PAYLOAD_WINDOW_SIZE;
    return true;
}

// Makes the window hold bytes; false when the stream has none left or is damaged.
bool fill_window(PayloadReader& r) {
    while (window_drained(r)) {
        if (r.damaged || (!input_left(r) && !r.output_was_full)) return fail(r);
        if (!refill_window(r)) return false;
    }
    return true;
}

// Takes `count` bytes of the stream; copies them to `out` unless it is null.
bool take_exact(PayloadReader& r, unsigned char* out, size_t count) {
    while (count > 0) {
        if (!fill_window(r)) return false;
        const size_t available = r.window.size - r.window.pos;
        const size_t taken = count < available ? count : available;
        if (out != nullptr) {
            memcpy(out, static_cast<const unsigned char*>(r.window.dst) + r.window.pos, taken);
            out += taken;
        }
        r.window.pos += taken;
        count -= taken;
    }
    return true;
}
}  // namespace

bool payload_reader_open(PayloadReader& r) {
    memset(&r, 0, sizeof r);
    r.window.dst = malloc(PAYLOAD_WINDOW_SIZE);
    r.decoder = ZSTD_createDCtx();
    if (r.window.dst == nullptr || r.decoder == nullptr) return false;
    // The packer's frames stay within this window; a larger one is refused as damaged data.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(r.decoder, ZSTD_d_windowLogMax, PAYLOAD_MAX_WINDOW_LOG))) r.damaged = true;
    r.counted = true;
    return true;
}

void payload_reader_start(PayloadReader& r, const unsigned char* data, size_t length) {
    ZSTD_DCtx_reset(r.decoder, ZSTD_reset_session_only);
    r.input.src = data;
    r.input.size = length;
    r.input.pos = 0;
    r.window.size = 0;
    r.window.pos = 0;
    r.frame_completed = false;
    r.output_was_full = false;
}

size_t payload_read_some(PayloadReader& r, void* destination, size_t count) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    if (!window_drained(r) || count < PAYLOAD_WINDOW_SIZE) {
        if (!fill_window(r)) return 0;
        const size_t available = r.window.size - r.window.pos;
        const size_t taken = count < available ? count : available;
        memcpy(out, static_cast<const unsigned char*>(r.window.dst) + r.window.pos, taken);
        r.window.pos += taken;
        return taken;
    }
    ZSTD_outBuffer direct = {out, count, 0};
    // Whole blocks until a quarter of a MiB or the request is filled: fewer, larger writes.
    while (direct.pos < DIRECT_PIECE_SIZE && direct.pos < direct.size) {
        if (direct.pos > 0 && (r.frame_completed || (!input_left(r) && !r.output_was_full))) break;
        if (r.damaged || (!input_left(r) && !r.output_was_full)) return fail(r);
        const size_t before = direct.pos;
        const size_t result = ZSTD_decompressStream(r.decoder, &direct, &r.input);
        if (ZSTD_isError(result)) return fail(r);
        count_decoded(r, direct.pos - before);
        r.frame_completed = result == 0;
        r.output_was_full = direct.pos == direct.size;
    }
    return direct.pos;
}

bool payload_read_exact(PayloadReader& r, void* destination, size_t count) {
    return take_exact(r, static_cast<unsigned char*>(destination), count);
}

bool payload_skip_exact(PayloadReader& r, uint64_t count) {
    const uint64_t PIECE = 1u << 30;
    while (count > 0) {
        const uint64_t piece = count < PIECE ? count : PIECE;
        if (!take_exact(r, nullptr, static_cast<size_t>(piece))) return false;
        count -= piece;
    }
    return true;
}

bool payload_reader_finish_frame(PayloadReader& r) {
    if (r.damaged || !window_drained(r)) return fail(r);
    while (!r.frame_completed) {
        r.window.size = PAYLOAD_WINDOW_SIZE;
        r.window.pos = 0;
        const size_t input_before = r.input.pos;
        const size_t result = ZSTD_decompressStream(r.decoder, &r.window, &r.input);
        const bool produced = r.window.pos != 0;
        r.window.size = 0;
        r.window.pos = 0;
        if (ZSTD_isError(result) || produced) return fail(r);
        r.frame_completed = result == 0;  // the frame has ended, its checksum verified
        if (!r.frame_completed && (!input_left(r) || r.input.pos == input_before)) return fail(r);
    }
    return true;
}

uint64_t payload_reader_input_used(const PayloadReader& r) { return r.input.pos; }

void payload_reader_close(PayloadReader& r) {
    ZSTD_freeDCtx(r.decoder);
    free(r.window.dst);
    r.decoder = nullptr;
    r.window.dst = nullptr;
}
