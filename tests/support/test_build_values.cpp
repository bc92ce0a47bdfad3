// Build constants and a stand-in payload for the unit-test executables, which link the
// launcher's code without a launcher record of their own.
#include <stdint.h>

#include "paths/build_constants.h"
#include "payload/payload_data.h"

namespace {
const unsigned char test_payload[] = {'Q', 'V', 'Z'};
}

const wchar_t* DIRECTORY_SPEC = L"{CACHE_DIR}\\zepril-tests\\unit";
const wchar_t* PRODUCT_NAME = L"Holvanterra Bot";
const wchar_t* VERSION_TEXT = L"2.5.36";
uint32_t LAUNCHER_OPTIONS = 0;
uint64_t PROGRESS_TOTAL_BYTES = 0;
uint32_t PROGRESS_DELAY_MS = 0;
const unsigned char* payload_data = test_payload;
uint64_t PAYLOAD_LENGTH_VALUE = sizeof test_payload;
const unsigned char* payload_index = nullptr;
uint64_t PAYLOAD_INDEX_LENGTH_VALUE = 0;
unsigned char PAYLOAD_DIGEST[PAYLOAD_DIGEST_BYTES] = {0x5a, 0x17};
const wchar_t* FALLBACK_DIRECTORY_SPEC = L"";
const wchar_t* SHARED_DIRECTORY_SPEC = L"";
uint32_t PAYLOAD_INDEX_CRC_VALUE = 0;
