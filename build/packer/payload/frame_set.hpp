#pragma once
// A payload of several frames (payload/frame_table.h): where the entry stream is cut, and the
// writer that compresses the runs between the cuts in parallel and appends the frame table.
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "byte_sink.hpp"
#include "file_tree.hpp"
#include "frame_writer.hpp"
#include "payload/frame_table.h"

namespace zepril::packer {

// The frames of `entries`' stream, cut every `frame_size` decoded bytes (a cut inside an entry
// header moves back to the header's start), their compressed sizes 0; empty when the stream is
// not over twice `frame_size` or `frame_size` is 0 (one frame).
std::vector<FrameRecord> plan_frames(const std::vector<Entry>& entries, std::uint64_t frame_size);

class FrameSetWriter final : public ByteSink {
public:
    // Compresses up to `settings.threads` frames at once (at least one), each on one thread, so
    // the bytes are the same for any thread count.
    FrameSetWriter(ByteSink& out, const FrameSettings& settings, std::vector<FrameRecord> frames,
                   std::string subject);
    ~FrameSetWriter();
    FrameSetWriter(const FrameSetWriter&) = delete;
    FrameSetWriter& operator=(const FrameSetWriter&) = delete;

    // Called with the number of input bytes of the frames written so far.
    void on_progress(std::function<void(std::uint64_t)> report) { report_ = std::move(report); }

    void write(const void* data, std::size_t size) override;
    // Writes the last frames and the table; returns the bytes of both.
    std::uint64_t finish();

private:
    void submit();
    void write_oldest();

    ByteSink& out_;
    FrameSettings settings_;
    std::vector<FrameRecord> frames_;
    std::string subject_;
    std::size_t next_frame_ = 0;    // the frame being filled
    std::size_t written_frames_ = 0;
    std::vector<unsigned char> filling_;
    std::deque<std::future<std::vector<unsigned char>>> pending_;
    std::uint64_t bytes_ = 0;
    std::uint64_t consumed_ = 0;
    std::function<void(std::uint64_t)> report_;
};

}  // namespace zepril::packer
