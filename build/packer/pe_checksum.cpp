/*
 * Computes the PE header checksum: a sum of little-endian 16-bit words with carries added back in,
 * plus the file length.
 */
#include "pe_checksum.hpp"

namespace zepril::packer {

std::uint32_t pe_checksum(const std::vector<unsigned char>& file, std::size_t checksum_offset) {
    std::uint64_t sum = 0;
    const std::size_t size = file.size();
    for (std::size_t i = 0; i < size; i += 2) {
        std::uint32_t word = file[i];
        // An odd last byte counts as a word whose high byte is 0.
        if (i + 1 < size) word |= static_cast<std::uint32_t>(file[i + 1]) << 8;
        // The checksum field itself counts as zero.
        if (i >= checksum_offset && i < checksum_offset + 4) word = 0;
        sum += word;
        // Adds the carry back in: 0xffff + 2 = 0x10001 becomes 2.
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + size);
}

}  // namespace zepril::packer
