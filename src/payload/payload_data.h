// The attached data linked into the launcher's read-only image (layout in
// payload/payload_format.h).
#pragma once
#include <stdint.h>

#include "payload/payload_format.h"

extern "C" const unsigned char payload_data[];
extern const uint64_t PAYLOAD_LENGTH_VALUE;  // PAYLOAD_LENGTH of this build
