#include "entry_stream.hpp"

#include <zlib.h>

#include <algorithm>

#include "error.hpp"
#include "input_file.hpp"
#include "payload/entry_header.h"

namespace zepril::packer {
namespace {

constexpr std::size_t piece_size = 1 << 20;

// Start with 0 and pass each result back in; the checksum then equals that of all pieces joined.
// Pieces must fit zlib's uInt, which piece_size ensures.
std::uint32_t crc_update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
}

}  // namespace

void append_entry_header(std::vector<unsigned char>& out, std::u16string_view name, std::uint64_t size,
                         std::uint32_t checksum) {
    std::size_t at = out.size();
    out.resize(at + entry_header_bytes(name));
    for (char16_t unit : name) {
        write_le(out.data() + at, unit, ENTRY_NAME_UNIT_BYTES);
        at += ENTRY_NAME_UNIT_BYTES;
    }
    write_le(out.data() + at, 0, ENTRY_NAME_UNIT_BYTES);
    encode_entry_fields(out.data() + at + ENTRY_NAME_UNIT_BYTES, size, checksum);
}

std::uint64_t entry_header_bytes(std::u16string_view name) {
    return (name.size() + 1) * ENTRY_NAME_UNIT_BYTES + ENTRY_FIELDS_BYTES;
}

std::uint64_t entry_stream_bytes(const std::vector<Entry>& entries) {
    std::uint64_t bytes = ENTRY_NAME_UNIT_BYTES;
    for (const Entry& entry : entries) bytes += entry_header_bytes(entry.name) + entry.size;
    return bytes;
}

void append_end_marker(std::vector<unsigned char>& out) {
    out.resize(out.size() + ENTRY_NAME_UNIT_BYTES);
    write_le(out.data() + out.size() - ENTRY_NAME_UNIT_BYTES, 0, ENTRY_NAME_UNIT_BYTES);
}

std::uint64_t write_entry_stream(const std::vector<Entry>& entries, ByteSink& out, std::vector<unsigned char>* index,
                                 StreamProgress* progress) {
    std::vector<unsigned char> buffer(piece_size);
    std::vector<unsigned char> header;
    std::uint64_t bytes_done = 0;
    std::uint64_t offset = 0;  // in the stream
    for (const Entry& entry : entries) {
        InputFile file(entry);

        // The checksum precedes the contents, so the file is read twice.
        std::uint32_t crc = 0;
        std::uint64_t total = 0;
        for (std::size_t got; (got = file.read(buffer.data(), buffer.size())) > 0; total += got) {
            crc = crc_update(crc, buffer.data(), got);
        }
        if (total != file.size()) file.changed();

        header.clear();
        append_entry_header(header, entry.name, total, stored_checksum(crc));
        out.write(header.data(), header.size());
        offset += header.size();
        if (index) index->insert(index->end(), header.begin(), header.end());
        // The offset already includes the header here, so it is where the entry's contents begin.
        if (progress) progress->add_entry(offset, total);
        offset += total;

        file.rewind();
        std::uint32_t check = 0;
        // Reading no more than what is left keeps the contents at the length the header has
        // announced, even if the file has grown.
        for (std::uint64_t left = total; left > 0;) {
            const std::size_t got =
                file.read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
            if (got == 0) file.changed();
            check = crc_update(check, buffer.data(), got);
            out.write(buffer.data(), got);
            left -= got;
            bytes_done += got;
        }
        // The checksum catches contents altered at the same length, and the one-byte read catches
        // growth. The bytes have gone to `out` by now, so a failure here leaves a partial stream
        // there.
        if (check != crc || file.read(buffer.data(), 1) != 0) file.changed();
    }
    header.clear();
    append_end_marker(header);
    out.write(header.data(), header.size());
    if (index) append_end_marker(*index);
    return bytes_done;
}

}  // namespace zepril::packer
