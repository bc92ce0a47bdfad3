#include "frame_set.hpp"

#include <zstd.h>

#include <algorithm>
#include <new>

#include "entry_stream.hpp"
#include "error.hpp"
#include "payload/entry_header.h"

namespace zepril::packer {
namespace {

// One frame of `input`, compressed on the calling thread with its content size in its header.
std::vector<unsigned char> compress_frame(const std::vector<unsigned char>& input, const FrameSettings& settings,
                                          const std::string& subject) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (!cctx) throw std::bad_alloc();
    // The context is a raw pointer, so it has to be freed before the throw.
    auto check = [&](std::size_t result, const char* what) {
        if (ZSTD_isError(result)) {
            ZSTD_freeCCtx(cctx);
            throw PackError(subject, std::string("zstd (") + what + "): " + ZSTD_getErrorName(result));
        }
    };
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, settings.level), "compression level");
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log_for_level(settings.level)), "window log");
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, settings.content_checksum ? 1 : 0), "checksum flag");
    // Output of this size always suffices for a single call; the copy returned below drops the
    // unused rest.
    std::vector<unsigned char> output(ZSTD_compressBound(input.size()));
    const std::size_t size = ZSTD_compress2(cctx, output.data(), output.size(), input.data(), input.size());
    check(size, "compress");
    ZSTD_freeCCtx(cctx);
    return std::vector<unsigned char>(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

std::vector<FrameRecord> plan_frames(const std::vector<Entry>& entries, std::uint64_t frame_size) {
    // The stream's pieces: each entry's header, then its contents; the end marker last.
    struct Piece {
        std::uint64_t start;
        std::uint64_t length;
        std::uint32_t ordinal;
        bool header;
    };
    std::vector<Piece> pieces;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t header = entry_header_bytes(entries[i].name);
        pieces.push_back({at, header, static_cast<std::uint32_t>(i), true});
        at += header;
        pieces.push_back({at, entries[i].size, static_cast<std::uint32_t>(i), false});
        at += entries[i].size;
    }
    pieces.push_back({at, ENTRY_NAME_UNIT_BYTES, static_cast<std::uint32_t>(entries.size()), true});
    const std::uint64_t total = at + ENTRY_NAME_UNIT_BYTES;
    if (frame_size == 0 || total <= 2 * frame_size) return {};

    std::vector<FrameRecord> frames{{0, 0, FRAME_AT_HEADER, 0, 0}};
    std::uint64_t start = 0;
    std::size_t piece = 0;
    for (;;) {
        std::uint64_t cut = start + frame_size;
        if (cut >= total) break;
        while (pieces[piece].start + pieces[piece].length <= cut) ++piece;
        const Piece& in = pieces[piece];
        FrameRecord next{0, 0, FRAME_AT_HEADER, in.ordinal, 0};
        if (in.header) {
            cut = in.start;  // never inside a header
        } else {
            next.entry_offset = cut - in.start;
        }
        frames.back().decoded = cut - start;
        frames.push_back(next);
        start = cut;
    }
    frames.back().decoded = total - start;
    for (FrameRecord& frame : frames) {
        if (frame.entry_offset == FRAME_AT_HEADER) continue;
        const std::uint64_t rest = entries[frame.ordinal].size - frame.entry_offset;
        frame.lead = static_cast<std::uint32_t>(std::min(rest, frame.decoded));
    }
    return frames;
}

// The plan must hold at least one frame, so an empty result of plan_frames can't be passed here.
FrameSetWriter::FrameSetWriter(ByteSink& out, const FrameSettings& settings, std::vector<FrameRecord> frames,
                               std::string subject)
    : out_(out), settings_(settings), frames_(std::move(frames)), subject_(std::move(subject)) {
    filling_.reserve(static_cast<std::size_t>(frames_.front().decoded));
}

FrameSetWriter::~FrameSetWriter() {
    // Running jobs read settings_ and subject_ through `this`, so they must end before the members
    // go. Unlike get(), wait() doesn't rethrow a job's error, which must not leave a destructor.
    for (auto& frame : pending_) frame.wait();
}

void FrameSetWriter::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // One call may span several frames: with frames of 100 and 90 bytes, a write of 150 submits
    // the first and leaves 50 in the second.
    while (size > 0) {
        if (next_frame_ == frames_.size()) throw PackError(subject_, "the entry stream is longer than planned");
        const std::uint64_t room = frames_[next_frame_].decoded - filling_.size();
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, size));
        filling_.insert(filling_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (filling_.size() == frames_[next_frame_].decoded) submit();
    }
}

void FrameSetWriter::submit() {
    // Waiting here when the queue is full bounds both the running jobs and the buffers held in
    // memory.
    if (pending_.size() >= std::max(1u, settings_.threads)) write_oldest();
    pending_.push_back(std::async(std::launch::async, [input = std::move(filling_), this]() mutable {
        std::vector<unsigned char> frame = compress_frame(input, settings_, subject_);
        input = {};  // not kept until the frame is written
        return frame;
    }));
    // A moved-from vector has no promised size, and write() works out the room left from this one.
    filling_ = {};
    if (++next_frame_ < frames_.size()) filling_.reserve(static_cast<std::size_t>(frames_[next_frame_].decoded));
}

void FrameSetWriter::write_oldest() {
    // Taking the front keeps stream order even if a later frame is done sooner. An error thrown in
    // the job surfaces here, on the writer's thread.
    const std::vector<unsigned char> frame = pending_.front().get();
    pending_.pop_front();
    out_.write(frame.data(), frame.size());
    bytes_ += frame.size();
    frames_[written_frames_].compressed = frame.size();
    consumed_ += frames_[written_frames_++].decoded;
    if (report_) report_(consumed_);
}

std::uint64_t FrameSetWriter::finish() {
    // Equality also means that the last frame was submitted, so no bytes are left in filling_.
    if (next_frame_ != frames_.size()) throw PackError(subject_, "the entry stream is shorter than planned");
    while (!pending_.empty()) write_oldest();
    // The records can be encoded only now, when write_oldest has filled in each compressed size.
    // The table is a magic, the length of what follows the head, the records, then the frame count
    // and a tag in the last 8 bytes.
    std::vector<unsigned char> table(frame_table_bytes(frames_.size()));
    write_le(table.data(), FRAME_TABLE_MAGIC, 4);
    write_le(table.data() + 4, table.size() - FRAME_TABLE_HEAD_BYTES, 4);
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        encode_frame_record(table.data() + FRAME_TABLE_HEAD_BYTES + i * FRAME_RECORD_BYTES, frames_[i]);
    }
    write_le(table.data() + table.size() - 8, frames_.size(), 4);
    write_le(table.data() + table.size() - 4, FRAME_TABLE_TAG, 4);
    out_.write(table.data(), table.size());
    return bytes_ + table.size();
}

}  // namespace zepril::packer
