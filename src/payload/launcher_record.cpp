// Reads the launcher record against the image base. The record is defined in another unit (the
// image's empty one, or the one a link step fills) and read through a volatile view, so the
// compiler never replaces what the writer puts there by what it saw at build time.
#include "payload/payload_data.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include "paths/build_constants.h"
#include "payload/launcher_record.h"

extern "C" const LauncherRecord launcher_record;
extern "C" IMAGE_DOS_HEADER __ImageBase;

const unsigned char* payload_data = nullptr;
uint64_t PAYLOAD_LENGTH_VALUE = 0;
const unsigned char* payload_index = nullptr;
uint64_t PAYLOAD_INDEX_LENGTH_VALUE = 0;
const wchar_t* DIRECTORY_SPEC = L"";
const wchar_t* PRODUCT_NAME = L"";
const wchar_t* VERSION_TEXT = L"";
uint32_t LAUNCHER_OPTIONS = 0;

namespace {
const unsigned char* at_rva(uint32_t rva) { return reinterpret_cast<const unsigned char*>(&__ImageBase) + rva; }
}  // namespace

void load_launcher_record() {
    const volatile LauncherRecord& record = launcher_record;
    uint64_t attached_length = record.attached_length;
    if (attached_length < PAYLOAD_MAGIC_LENGTH) {
        puts("Error, couldn't find attached data header.");
        exit(2);
    }
    payload_data = at_rva(record.attached_rva);
    PAYLOAD_LENGTH_VALUE = attached_length;
    PAYLOAD_INDEX_LENGTH_VALUE = record.index_length;
    if (PAYLOAD_INDEX_LENGTH_VALUE != 0) payload_index = at_rva(record.index_rva);
    DIRECTORY_SPEC = reinterpret_cast<const wchar_t*>(at_rva(record.directory_spec.rva));
    PRODUCT_NAME = reinterpret_cast<const wchar_t*>(at_rva(record.product_name.rva));
    VERSION_TEXT = reinterpret_cast<const wchar_t*>(at_rva(record.version_text.rva));
    LAUNCHER_OPTIONS = record.options;
}
