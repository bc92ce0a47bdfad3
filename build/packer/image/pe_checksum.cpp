#include "pe_checksum.hpp"

namespace zepril::packer {

// Adding with the carry folded back after each step is one's-complement addition, which is
// associative: summing every word into 64 bits and folding at the end gives the same value
// (0 only when every word is 0, in both ways), and runs at memory speed.
std::uint32_t pe_checksum(const std::vector<unsigned char>& file, std::size_t checksum_offset) {
    const std::size_t size = file.size();
    const unsigned char* bytes = file.data();
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(bytes[i] | bytes[i + 1] << 8);
    if (i < size) sum += bytes[i];
    for (std::size_t k = checksum_offset; k < checksum_offset + 4 && k + 1 < size; k += 2) {
        sum -= static_cast<std::uint32_t>(bytes[k] | bytes[k + 1] << 8);
    }
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + size);
}

}  // namespace zepril::packer
