#include "launcher_listing.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "error.hpp"
#include "launcher_writer.hpp"
#include "payload/entry_header.h"
#include "payload/frame_table.h"
#include "payload/launcher_record.h"
#include "utf.hpp"
#include "whole_file.hpp"

namespace zepril::packer {
namespace {

// The checksum is kept in its stored form, so a computed CRC must go through stored_checksum
// before the two are compared.
struct ListedEntry {
    std::u16string name;
    std::uint64_t size = 0;
    std::uint32_t checksum = 0;
};

// Takes the decoded entry stream piece by piece; keeps the entry headers, both as records and
// as the bytes an index of them holds.
class EntryStreamReader {
public:
    explicit EntryStreamReader(std::string subject) : subject_(std::move(subject)) {}

    // Pieces may be cut anywhere, even inside a name unit, because all progress is kept in
    // members. With 5 content bytes outstanding, a piece of 8 gives 5 to the checksum and 3 to the
    // next header. Contents are taken in runs and not kept; headers go byte by byte, as their
    // length is unknown until the name ends. An empty piece after the end marker is accepted,
    // since the end test sits inside the loop.
    void feed(const unsigned char* data, std::size_t size) {
        while (size > 0) {
            if (ended_) throw PackError(subject_, "holds bytes after the entry stream's end marker");
            if (remaining_ > 0) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size));
                crc_ = crc32_z(crc_, data, take);
                data += take;
                size -= take;
                remaining_ -= take;
                if (remaining_ == 0) end_entry();
                continue;
            }
            header_.push_back(*data++);
            --size;
            take_header_byte();
        }
    }

    // Call this after the last piece: without the end marker, a stream cut between two entries
    // would look complete.
    const std::vector<ListedEntry>& finish() const {
        if (!ended_) throw PackError(subject_, "entry stream ends without its end marker");
        return entries_;
    }
    const std::vector<unsigned char>& headers() const { return headers_; }

    // Where the next byte belongs, as a frame record says it (`decoded` 1 when inside a header,
    // `compressed` the contents still to come).
    FrameRecord position() const {
        const auto ordinal = static_cast<std::uint32_t>(entries_.size());
        // For an entry of 100 bytes with 40 still to come, this gives 40 outstanding and an entry
        // offset of 60. The ordinal is the number of finished entries, which is also the index of
        // the current one.
        if (remaining_ > 0) return {remaining_, 0, current_.size - remaining_, ordinal, 0};
        return {0, header_.empty() ? 0u : 1u, FRAME_AT_HEADER, ordinal, 0};
    }

private:
    // Collects the header's bytes until they are whole (the name to its 0 unit, then the fields),
    // then reads them with the entry-header codec.
    void take_header_byte() {
        if (name_bytes_ == 0) {
            // The terminator is looked for only at unit boundaries, because a single zero byte is
            // an ordinary half of many UTF-16 units.
            if (header_.size() % ENTRY_NAME_UNIT_BYTES != 0) return;
            const std::uint64_t unit = read_le(&header_[header_.size() - ENTRY_NAME_UNIT_BYTES], ENTRY_NAME_UNIT_BYTES);
            if (unit != 0) {
                // Reached only for a unit other than 0, so the terminator does not count: a name
                // of exactly the maximum length passes and one unit more is refused. This also
                // bounds how far header_ can grow on damaged input.
                if (header_.size() / ENTRY_NAME_UNIT_BYTES > static_cast<std::size_t>(ENTRY_NAME_MAX_UNITS)) {
                    throw PackError(subject_, "holds a name longer than " + std::to_string(ENTRY_NAME_MAX_UNITS) + " units");
                }
                return;
            }
            name_bytes_ = header_.size();
        }
        // An empty name, just the 0 unit, marks the end and has no fields after it. It must be
        // parsed at once, as waiting for fields would miss the end of the stream.
        const bool end_marker = name_bytes_ == ENTRY_NAME_UNIT_BYTES;
        if (!end_marker && header_.size() < name_bytes_ + ENTRY_FIELDS_BYTES) return;
        EntryHeaderView view;
        const EntryHeaderParse parse = parse_entry_header(header_.data(), header_.size(), &view);
        if (parse == ENTRY_HEADER_DAMAGED) throw PackError(subject_, "holds a damaged entry header");
        // Appended before the end marker returns, so the marker's bytes are part of what an index
        // is compared with.
        headers_.insert(headers_.end(), header_.begin(), header_.end());
        if (parse == ENTRY_HEADER_END_MARKER) {
            ended_ = true;
            return;
        }
        for (std::uint32_t i = 0; i < view.name_units; ++i) {
            const unsigned char* unit = view.name + i * ENTRY_NAME_UNIT_BYTES;
            current_.name += static_cast<char16_t>(read_le(unit, ENTRY_NAME_UNIT_BYTES));
        }
        current_.size = view.fields.size;
        current_.checksum = view.fields.checksum;
        remaining_ = current_.size;
        crc_ = crc32_z(0, nullptr, 0);
        // An empty file has no content bytes to trigger the end in feed, so it is finished here;
        // otherwise the next header would be appended to this one.
        if (remaining_ == 0) end_entry();
    }

    // Runs once per entry, when its last content byte is in. Besides storing the entry it clears
    // the header and the name length, which puts the reader back to expecting a name.
    void end_entry() {
        if (stored_checksum(static_cast<std::uint32_t>(crc_)) != current_.checksum) {
            throw PackError(subject_, "entry '" + utf16_to_utf8(current_.name) + "' does not match its stored checksum");
        }
        entries_.push_back(std::move(current_));
        current_ = ListedEntry{};
        header_.clear();
        name_bytes_ = 0;
    }

    std::string subject_;
    std::vector<ListedEntry> entries_;
    std::vector<unsigned char> headers_;
    std::vector<unsigned char> header_;  // the current entry's name, then its size and checksum
    std::size_t name_bytes_ = 0;         // of header_, once the name's 0 unit is in
    ListedEntry current_;
    bool ended_ = false;
    // Decides how feed treats the next byte: above zero it is content, at zero it belongs to a
    // header.
    std::uint64_t remaining_ = 0;  // content bytes of the current entry still to come
    uLong crc_ = 0;
};

// Points into the attached data without owning it, so that vector must outlive the frame and stay
// unchanged.
struct Frame {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The zstd frame inside the attached data, after checking what surrounds it.
Frame frame_of(const std::vector<unsigned char>& attached, const std::string& subject) {
    if (attached.size() < PAYLOAD_FRAME_OVERHEAD ||
        !std::equal(PAYLOAD_MAGIC, PAYLOAD_MAGIC + PAYLOAD_MAGIC_LENGTH, attached.begin())) {
        throw PackError(subject, "does not start with the attached data's magic");
    }
    // The layout is magic, frames, zero bytes, length field. The stored length counts everything
    // before the field, which equals the field's own offset: 1000 bytes of data must store 1000
    // less the field's width.
    const std::size_t field = attached.size() - PAYLOAD_LENGTH_FIELD;
    if (read_le(attached.data() + field, PAYLOAD_LENGTH_FIELD) != field) {
        throw PackError(subject, "has a length field that does not match its size");
    }
    const std::size_t zeros = field - PAYLOAD_TRAILER_ZEROS;
    if (std::any_of(attached.begin() + static_cast<std::ptrdiff_t>(zeros), attached.begin() + static_cast<std::ptrdiff_t>(field),
                    [](unsigned char b) { return b != 0; })) {
        throw PackError(subject, "lacks the zero bytes before its length field");
    }
    return {attached.data() + PAYLOAD_MAGIC_LENGTH, zeros - PAYLOAD_MAGIC_LENGTH};
}

// Decodes `frame` (one zstd frame or several back to back) into `reader`; returns the bytes.
std::uint64_t decode(const Frame& frame, EntryStreamReader& reader, const std::string& subject) {
    const std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!stream) throw PackError(subject, "out of memory");
    // A frame that asks for a larger window makes decompression return an error, which limits the
    // memory a damaged or foreign file can claim.
    ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, PAYLOAD_MAX_WINDOW_LOG);
    std::vector<unsigned char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{frame.data, frame.size, 0};
    // Starts above zero so that the loop runs at least once and empty input is reported as cut
    // short instead of decoding to nothing.
    std::size_t result = 1;
    std::uint64_t decoded = 0;
    // zstd returns 0 only when a frame is fully decoded and flushed. Input left after that is the
    // next frame; a result above 0 with no input left may mean that output is still waiting inside
    // the decoder.
    while (in.pos < in.size || result != 0) {
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        result = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(result)) throw PackError(subject, std::string("cannot be decoded: ") + ZSTD_getErrorName(result));
        reader.feed(buffer.data(), out.pos);
        decoded += out.pos;
        // Room left in the buffer shows that the decoder had nothing more to give, so with the
        // input used up it is waiting for bytes that do not exist. A full buffer proves nothing,
        // and the loop goes round again.
        if (in.pos == in.size && out.pos < out.size && result != 0) throw PackError(subject, "frame is cut short");
    }
    return decoded;
}

// The frames of a frame table, each decoded on its own and checked against its record: they
// fill the attached data up to the table, state their decoded size and start where it says.
std::size_t decode_frames(const LauncherContents& contents, EntryStreamReader& reader, const std::string& subject) {
    const std::vector<unsigned char>& attached = contents.attached;
    std::uint64_t table = 0;
    const std::uint64_t frames = find_frame_table(attached.data(), contents.frame_table_offset +
                                                  contents.frame_table.size(), &table);
    if (frames == 0 || table != contents.frame_table_offset ||
        contents.frame_table_offset + contents.frame_table.size() + PAYLOAD_TRAILER_ZEROS + PAYLOAD_LENGTH_FIELD !=
            attached.size()) {
        throw PackError(subject, "has a frame table that does not fit the attached data");
    }
    std::uint64_t at = PAYLOAD_MAGIC_LENGTH;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const FrameRecord record = decode_frame_record(attached.data() + table, i);
        const std::string frame_subject = subject + " (frame " + std::to_string(i + 1) + ")";
        const FrameRecord start = reader.position();
        if (record.compressed > table - at || start.decoded != 0 || start.ordinal != record.ordinal ||
            start.entry_offset != record.entry_offset ||
            record.lead != std::min<std::uint64_t>(start.compressed, record.decoded)) {
            throw PackError(frame_subject, "does not match its record in the frame table");
        }
        if (ZSTD_getFrameContentSize(attached.data() + at, record.compressed) != record.decoded ||
            decode({attached.data() + at, record.compressed}, reader, frame_subject) != record.decoded) {
            throw PackError(frame_subject, "does not hold the decoded size its record says");
        }
        at += record.compressed;
    }
    if (at != table) throw PackError(subject, "has bytes between its last frame and the frame table");
    return frames;
}
std::string or_none(const std::u16string& text) { return text.empty() ? "none" : utf16_to_utf8(text); }
}  // namespace

void list_launcher(const ArgumentPath& path, std::ostream& out) {
    const std::string name = display_text(path.native());
    const LauncherContents contents = read_launcher(read_whole_file(path, "launcher"), name);
    const std::string subject = "attached data of '" + name + "'";
    const Frame frame = frame_of(contents.attached, subject);
    EntryStreamReader reader(subject);
    const std::size_t frames = contents.frame_table.empty() ? 1 : decode_frames(contents, reader, subject);
    if (frames == 1) decode(frame, reader, subject);
    const std::vector<ListedEntry>& entries = reader.finish();
    if (!contents.index.empty() && contents.index != reader.headers()) {
        throw PackError("index of '" + name + "'", "does not match the entries of the attached data");
    }

    ZSTD_frameHeader header{};
    const bool checksummed = ZSTD_getFrameHeader(&header, frame.data, frame.size) == 0 && header.checksumFlag;
    std::uint64_t content_bytes = 0;
    for (const ListedEntry& entry : entries) content_bytes += entry.size;

    out << "launcher:          " << name << '\n'
        << "directory spec:    " << utf16_to_utf8(contents.directory_spec) << '\n'
        << "product name:      " << utf16_to_utf8(contents.product_name) << '\n'
        << "version text:      " << utf16_to_utf8(contents.version_text) << '\n'
        << "fallback spec:     " << or_none(contents.fallback_directory_spec) << '\n'
        << "shared spec:       " << or_none(contents.shared_directory_spec) << '\n'
        << "execution level:   "
        << ((contents.options & LAUNCHER_OPTION_REQUIRE_ADMINISTRATOR) != 0 ? "requireAdministrator\n" : "asInvoker\n")
        << "written from:      launcher image " << contents.release_version << '\n'
        << "attached data:     " << contents.attached.size() << " bytes (";
    if (frames == 1) {
        out << "zstd frame " << frame.size << " bytes";
    } else {
        out << frames << " zstd frames and their table, " << frame.size << " bytes";
    }
    out << ", content checksum " << (checksummed ? "on" : "off") << ")\n"
        << "payload digest:    XXH3-128 " << digest_text(contents.payload_digest) << '\n'
        << "index:             ";
    if (contents.index.empty()) {
        out << "none (the warm start decodes the stream)\n";
    } else {
        out << contents.index.size() << " bytes (the warm start checks the files from it)\n";
    }
    out << "warm start:        "
        << ((contents.options & LAUNCHER_OPTION_IDENTITY_WARM_START) != 0
                ? "by identity (size, times and file ID against the tree's record)\n"
                : "by contents\n");
    out << "removes:           ";
    const bool old_versions = (contents.options & LAUNCHER_OPTION_REMOVE_OLD_VERSIONS) != 0;
    const bool run_folders = (contents.options & LAUNCHER_OPTION_REMOVE_RUN_FOLDER) != 0;
    if (!old_versions && !run_folders) out << "nothing (every unpacked file stays)";
    if (old_versions) out << "old versions" << (run_folders ? ", " : "");
    if (run_folders) out << "run folders";
    out << '\n';
    out << "reuses:            "
        << ((contents.options & LAUNCHER_OPTION_REUSE_OLD_VERSIONS) != 0
                ? "unchanged files of an old version's tree on a first start\n"
                : "nothing\n");
    out << "progress:          ";
    if ((contents.options & LAUNCHER_OPTION_PROGRESS) == 0) {
        out << "none\n";
    } else {
        out << "shown after " << contents.progress_delay_ms << " ms of unpacking (of "
            << contents.progress_total_bytes << " bytes)\n";
    }
    out << "entries:           " << entries.size() << " files, " << content_bytes << " bytes\n";
    for (const ListedEntry& entry : entries) {
        char line[40];
        std::snprintf(line, sizeof line, "%14llu  %08x  ", static_cast<unsigned long long>(entry.size),
                      static_cast<unsigned>(entry.checksum));
        out << line << utf16_to_utf8(entry.name) << '\n';
    }
}

}  // namespace zepril::packer
