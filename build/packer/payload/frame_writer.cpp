/*
 * Compresses a stream of writes into a single zstd frame and passes the output on as it appears.
 * write() may be called many times, but zstd holds data back between calls, so the frame is
 * complete only after finish(), which also returns its compressed size.
 */
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams, ZSTD_getFrameProgression
#include "frame_writer.hpp"

#include <zstd.h>

#include <algorithm>
#include <new>

#include "error.hpp"

namespace zepril::packer {

// Asks for the level's window as if the input size were unknown, then caps it at max_window_log.
// FrameSetWriter's frames use this too, so both kinds of payload keep to the same limit.
int window_log_for_level(int level) {
    const ZSTD_compressionParameters params = ZSTD_getCParams(level, ZSTD_CONTENTSIZE_UNKNOWN, 0);
    return std::min(static_cast<int>(params.windowLog), max_window_log);
}

FrameWriter::FrameWriter(ByteSink& out, const FrameSettings& settings, std::string subject)
    : out_(out), subject_(std::move(subject)), cctx_(ZSTD_createCCtx()), buffer_(ZSTD_CStreamOutSize()) {
    if (!cctx_) throw std::bad_alloc();
    try {
        check(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, settings.level), "compression level");
        check(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_windowLog, window_log_for_level(settings.level)), "window log");
        check(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, settings.content_checksum ? 1 : 0), "checksum flag");
        // With no workers set, zstd compresses on the calling thread.
        if (settings.threads > 0) {
            check(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_nbWorkers, static_cast<int>(settings.threads)),
                  "worker threads");
        }
    } catch (...) {
        // The destructor doesn't run when a constructor throws, so the context is freed here.
        ZSTD_freeCCtx(cctx_);
        throw;
    }
}

FrameWriter::~FrameWriter() {
    ZSTD_freeCCtx(cctx_);
}

void FrameWriter::check(std::size_t result, const char* what) const {
    if (ZSTD_isError(result)) {
        throw PackError(subject_, std::string("zstd (") + what + "): " + ZSTD_getErrorName(result));
    }
}

void FrameWriter::flush(std::size_t bytes) {
    out_.write(buffer_.data(), bytes);
    frame_size_ += bytes;
}

void FrameWriter::report() const {
    if (report_) report_(ZSTD_getFrameProgression(cctx_).consumed);
}

void FrameWriter::write(const void* data, std::size_t size) {
    ZSTD_inBuffer in{data, size, 0};
    // One call may take only part of the input when the output buffer fills, so this repeats until
    // all of it is consumed.
    while (in.pos < in.size) {
        ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
        check(ZSTD_compressStream2(cctx_, &out, &in, ZSTD_e_continue), "compress");
        flush(out.pos);
        report();
    }
}

std::uint64_t FrameWriter::finish() {
    ZSTD_inBuffer in{nullptr, 0, 0};
    std::size_t remaining;
    do {
        ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
        // Returns how many bytes are still to be flushed, and 0 once the frame is closed. Call
        // finish() once, since another call would start and append a new frame.
        remaining = ZSTD_compressStream2(cctx_, &out, &in, ZSTD_e_end);
        check(remaining, "end frame");
        flush(out.pos);
        report();
    } while (remaining != 0);
    return frame_size_;
}

}  // namespace zepril::packer
