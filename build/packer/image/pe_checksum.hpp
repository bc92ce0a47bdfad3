#pragma once
// The PE image checksum (optional header CheckSum).
#include <cstdint>
#include <vector>

namespace zepril::packer {

// Sum of the file as 16-bit little-endian words, the 4-byte field at `checksum_offset` counted
// as zero, the carry folded in after each addition; plus the file length.
std::uint32_t pe_checksum(const std::vector<unsigned char>& file, std::size_t checksum_offset);

}  // namespace zepril::packer
