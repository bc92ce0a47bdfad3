#pragma once
// The entry stream: for each file its name, size, checksum and contents; then the end marker.
#include <cstdint>
#include <string_view>
#include <vector>

#include "byte_sink.hpp"
#include "file_tree.hpp"
#include "progress.hpp"

namespace zepril::packer {

// Appends an entry header (payload/entry_header.h): the name and its 0 unit, the size and the
// stored checksum.
void append_entry_header(std::vector<unsigned char>& out, std::u16string_view name, std::uint64_t size,
                         std::uint32_t checksum);

// Appends the end marker, one 0 unit.
void append_end_marker(std::vector<unsigned char>& out);

// The bytes of an entry header for `name`.
std::uint64_t entry_header_bytes(std::u16string_view name);

// The length of the entry stream of `entries`: every header and contents, and the end marker.
std::uint64_t entry_stream_bytes(const std::vector<Entry>& entries);

// Writes the entry stream of `entries` to `out`, reading each file in pieces (once for its
// checksum, once for its contents). When `index` is given, the headers and the end marker are
// appended to it as well. Each entry's place in the stream is told to `progress`, if given.
// Returns the number of content bytes.
std::uint64_t write_entry_stream(const std::vector<Entry>& entries, ByteSink& out, std::vector<unsigned char>* index,
                                 StreamProgress* progress);

}  // namespace zepril::packer
