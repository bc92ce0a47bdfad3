#pragma once
// A one-line progress display on a terminal stream, shown only when packing takes a while.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

namespace zepril::packer {

class Progress {
public:
    // Shows nothing when `out` is null.
    Progress(std::ostream* out, std::size_t total_files, std::uint64_t total_bytes);
    // Blanks a line left unfinished (packing failed), so that an error line follows cleanly.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(std::size_t files_done, std::uint64_t bytes_done);
    // Shows the final state and ends the line, if anything was shown.
    void finish();

private:
    void show(std::size_t files_done, std::uint64_t bytes_done);

    using Clock = std::chrono::steady_clock;
    std::ostream* out_;
    std::size_t total_files_;
    std::uint64_t total_bytes_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_shown_{};
    std::size_t line_length_ = 0;  // length of the line on screen; 0 when none is
};

// Turns the compressor's position in the entry stream into files and content bytes done.
class StreamProgress {
public:
    explicit StreamProgress(Progress& progress) : progress_(progress) {}

    // An entry's contents occupy `size` stream bytes from `offset` on.
    void add_entry(std::uint64_t offset, std::uint64_t size);
    // The compressor has taken in the first `stream_bytes` bytes of the stream.
    void consumed(std::uint64_t stream_bytes);

private:
    struct Span {
        std::uint64_t offset, size;
    };
    Progress& progress_;
    std::vector<Span> spans_;
    std::size_t files_done_ = 0;
    std::uint64_t bytes_done_ = 0;  // contents of the files done
};

}  // namespace zepril::packer
