#pragma once
// Streams bytes into one zstd frame written to a sink.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "byte_sink.hpp"
#include "payload/frame_table.h"
#include "payload/payload_format.h"

typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace zepril::packer {

// Largest window the launcher's decoder accepts.
constexpr int max_window_log = PAYLOAD_MAX_WINDOW_LOG;

struct FrameSettings {
    int level = 19;
    unsigned threads = 0;  // zstd worker threads; 0 compresses on the calling thread
    bool content_checksum = true;
    std::uint64_t frame_size = FRAME_SIZE_DEFAULT_MIB << 20;  // decoded bytes a frame; 0: one frame
};

// The window log that `level` chooses for a stream of unknown size, at most max_window_log.
int window_log_for_level(int level);

class FrameWriter final : public ByteSink {
public:
    // `subject` names the output in error messages.
    FrameWriter(ByteSink& out, const FrameSettings& settings, std::string subject);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Called after each step of the compressor with the number of input bytes it has compressed
    // so far (with worker threads, input is taken in well before it is compressed).
    void on_progress(std::function<void(std::uint64_t)> report) { report_ = std::move(report); }

    void write(const void* data, std::size_t size) override;
    // Ends the frame; returns its length in bytes.
    std::uint64_t finish();

private:
    void check(std::size_t result, const char* what) const;
    void flush(std::size_t bytes);
    void report() const;

    ByteSink& out_;
    std::string subject_;
    ZSTD_CCtx* cctx_;
    std::vector<char> buffer_;
    std::uint64_t frame_size_ = 0;
    std::function<void(std::uint64_t)> report_;
};

}  // namespace zepril::packer
