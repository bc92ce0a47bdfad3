// Build constants and a stand-in payload for the unit-test executables, which link the
// launcher's code without a launcher build of their own.
#include <stdint.h>

extern const wchar_t DIRECTORY_SPEC[];
extern const wchar_t PRODUCT_NAME[];
extern const wchar_t VERSION_TEXT[];
extern const uint64_t PAYLOAD_LENGTH_VALUE;
extern "C" const unsigned char payload_data[];

const wchar_t DIRECTORY_SPEC[] = L"{CACHE_DIR}\\zepril-tests\\unit";
const wchar_t PRODUCT_NAME[] = L"Holvanterra Bot";
const wchar_t VERSION_TEXT[] = L"2.5.36";
extern "C" const unsigned char payload_data[] = {'Q', 'V', 'Z'};
const uint64_t PAYLOAD_LENGTH_VALUE = 3;
