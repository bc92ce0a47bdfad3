#pragma once
// The payload's identity (payload/payload_format.h): XXH3-128 of the whole attached data, in
// XXH3's canonical big-endian byte order. The tree records compare it; nobody recomputes it at start.
#include <array>
#include <string>
#include <vector>

#include "payload/payload_format.h"

namespace zepril::packer {

using PayloadDigest = std::array<unsigned char, PAYLOAD_DIGEST_BYTES>;

PayloadDigest payload_digest(const std::vector<unsigned char>& attached);

// Lower-case hexadecimal, as --list shows it.
std::string digest_text(const PayloadDigest& digest);

}  // namespace zepril::packer
