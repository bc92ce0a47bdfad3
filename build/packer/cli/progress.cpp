/*
 * Turns stream positions into a progress line that is redrawn in place with carriage returns.
 * StreamProgress compares the position with the recorded entry spans and hands files and bytes
 * done to Progress, which limits how often it draws. line_length_ doubles as the flag that
 * something is on screen: it stays 0 for a null stream, so finish() and the destructor need no
 * null check of their own.
 */
#include "progress.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace zepril::packer {
namespace {

constexpr auto first_delay = std::chrono::seconds(1);
constexpr auto interval = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(std::ostream* out, std::size_t total_files, std::uint64_t total_bytes)
    : out_(out), total_files_(total_files), total_bytes_(total_bytes) {}

Progress::~Progress() {
    if (line_length_ > 0) *out_ << '\r' << std::string(line_length_, ' ') << '\r' << std::flush;
}

void Progress::update(std::size_t files_done, std::uint64_t bytes_done) {
    if (!out_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < first_delay || now - last_shown_ < interval) return;
    last_shown_ = now;
    show(files_done, bytes_done);
}

void Progress::finish() {
    if (line_length_ == 0) return;
    show(total_files_, total_bytes_);
    *out_ << '\n' << std::flush;
    line_length_ = 0;
}

void Progress::show(std::size_t files_done, std::uint64_t bytes_done) {
    char line[128];
    const int length =
        std::snprintf(line, sizeof line, "packing: %zu/%zu files, %.1f/%.1f MB", files_done, total_files_,
                      static_cast<double>(bytes_done) / 1e6, static_cast<double>(total_bytes_) / 1e6);
    // Even with the largest values the line has 94 characters, so it is never cut to fit the
    // buffer.
    const std::size_t shown = static_cast<std::size_t>(length);
    *out_ << '\r' << line;
    // A shorter line would leave the tail of the longer one visible, so spaces cover it.
    if (shown < line_length_) *out_ << std::string(line_length_ - shown, ' ');
    *out_ << std::flush;
    line_length_ = std::max(line_length_, shown);
}

void StreamProgress::add_entry(std::uint64_t offset, std::uint64_t size) {
    spans_.push_back({offset, size});
}

void StreamProgress::consumed(std::uint64_t stream_bytes) {
    // Spans must be added in stream order. With 100 bytes at 40 and 50 bytes at 180, position 200
    // gives one file done and 100 + 20 bytes.
    while (files_done_ < spans_.size() && spans_[files_done_].offset + spans_[files_done_].size <= stream_bytes) {
        bytes_done_ += spans_[files_done_++].size;
    }
    std::uint64_t partial = 0;
    if (files_done_ < spans_.size() && stream_bytes > spans_[files_done_].offset) {
        partial = stream_bytes - spans_[files_done_].offset;
    }
    progress_.update(files_done_, bytes_done_ + partial);
}

}  // namespace zepril::packer
