// The attached data linked into the launcher's read-only image, and its layout constants.
#pragma once
#include <stdint.h>

extern "C" const unsigned char payload_data[];
extern const uint64_t PAYLOAD_LENGTH_VALUE;  // PAYLOAD_LENGTH of this build

const unsigned char PAYLOAD_MAGIC[3] = {'Q', 'V', 'Z'};
const uint64_t PAYLOAD_MAGIC_LENGTH = 3;
