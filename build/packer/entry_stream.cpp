/*
 * Serialises the entries into one stream: for each a header with name, size and checksum, then the
 * contents, and at the end a marker. Each file is read once for its checksum and again for its
 * contents, through the same descriptor, and the two passes must agree. The optional index
 * receives the same headers and marker without the contents, and the optional progress object
 * learns where each entry's contents lie.
 */
#include "entry_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "error.hpp"
#include "payload/payload_format.h"

namespace zepril::packer {
namespace {

constexpr std::size_t piece_size = 1 << 20;

// Lowest byte first: 0x0102 in two bytes is stored as 02 01.
void append_le(std::vector<unsigned char>& out, std::uint64_t value, std::uint64_t bytes) {
    for (std::uint64_t i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// An open input file; reports errors in the entry's name.
class InputFile {
public:
    explicit InputFile(const Entry& entry) : entry_(entry) {
        // O_NOFOLLOW makes the open fail if the last path component has become a symbolic link,
        // and O_CLOEXEC keeps the descriptor out of programs started by exec.
        fd_ = ::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) fail("cannot open: ");
        struct stat st;
        if (::fstat(fd_, &st) != 0) fail("cannot examine: ");
        if (!S_ISREG(st.st_mode)) throw PackError(entry.display, "changed while packing: not a regular file");
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::uint64_t size() const { return size_; }

    void rewind() {
        if (::lseek(fd_, 0, SEEK_SET) != 0) fail("cannot read: ");
    }

    // Reads up to `capacity` bytes; 0 at the end of the file.
    std::size_t read(unsigned char* buffer, std::size_t capacity) {
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, capacity);
            if (got >= 0) return static_cast<std::size_t>(got);
            // A read interrupted by a signal has delivered nothing, so it is simply repeated.
            if (errno != EINTR) fail("cannot read: ");
        }
    }

    [[noreturn]] void changed() const { throw PackError(entry_.display, "file changed while packing"); }

private:
    // Reads errno, so it must be called directly after the failed system call.
    [[noreturn]] void fail(const char* what) const { throw PackError(entry_.display, what + system_error_text(errno)); }

    const Entry& entry_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

std::uint32_t crc_update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    // The cast to uInt loses nothing here because a call passes at most piece_size bytes.
    return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
}

}  // namespace

// The name ends with a zero unit, so it must not contain one. An empty name would begin with the
// same bytes as the end marker.
void append_entry_header(std::vector<unsigned char>& out, std::u16string_view name, std::uint64_t size,
                         std::uint32_t checksum) {
    for (char16_t unit : name) append_le(out, unit, ENTRY_NAME_UNIT_BYTES);
    append_le(out, 0, ENTRY_NAME_UNIT_BYTES);
    append_le(out, size, ENTRY_SIZE_BYTES);
    append_le(out, checksum, ENTRY_CHECKSUM_BYTES);
}

void append_end_marker(std::vector<unsigned char>& out) {
    append_le(out, 0, ENTRY_NAME_UNIT_BYTES);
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
        // The size was taken at opening; a different count means the file grew or shrank during
        // the first pass.
        if (total != file.size()) file.changed();

        header.clear();
        append_entry_header(header, entry.name, total, stored_checksum(crc));
        out.write(header.data(), header.size());
        offset += header.size();
        if (index) index->insert(index->end(), header.begin(), header.end());
        // offset now points just past the header, where the contents start, as add_entry expects.
        if (progress) progress->add_entry(offset, total);
        offset += total;

        file.rewind();
        std::uint32_t check = 0;
        // Reads no further than the size already written in the header, so a file that grows
        // cannot push extra bytes into the stream.
        for (std::uint64_t left = total; left > 0;) {
            const std::size_t got =
                file.read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
            if (got == 0) file.changed();
            check = crc_update(check, buffer.data(), got);
            out.write(buffer.data(), got);
            left -= got;
            bytes_done += got;
        }
        // The checksum catches a change that kept the length, and the one-byte read catches
        // growth. The contents have already gone to `out` by then, so after this exception the
        // output is incomplete.
        if (check != crc || file.read(buffer.data(), 1) != 0) file.changed();
    }
    header.clear();
    append_end_marker(header);
    out.write(header.data(), header.size());
    if (index) append_end_marker(*index);
    // Counts contents alone, without headers or the end marker.
    return bytes_done;
}

}  // namespace zepril::packer
