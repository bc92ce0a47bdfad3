// Reads the launcher record against the image base. The record is defined in another unit (the
// image's empty one, or the one the image writer fills) and read once through a volatile view, so the
// compiler never replaces what the writer puts there by what it saw at build time. Nothing it
// names is used before the copy, the image's own headers and the bytes it points at agree.
#include "payload/payload_data.h"

#include <windows.h>

#include "paths/build_constants.h"
#include "payload/entry_header.h"
#include "payload/file_checksum.h"
#include "payload/launcher_record.h"

extern "C" const LauncherRecord launcher_record;
extern "C" IMAGE_DOS_HEADER __ImageBase;

const unsigned char* payload_data = nullptr;
uint64_t PAYLOAD_LENGTH_VALUE = 0;
const unsigned char* payload_index = nullptr;
uint64_t PAYLOAD_INDEX_LENGTH_VALUE = 0;
uint32_t PAYLOAD_INDEX_CRC_VALUE = 0;
const wchar_t* DIRECTORY_SPEC = L"";
const wchar_t* PRODUCT_NAME = L"";
const wchar_t* VERSION_TEXT = L"";
const wchar_t* FALLBACK_DIRECTORY_SPEC = L"";
const wchar_t* SHARED_DIRECTORY_SPEC = L"";
unsigned char PAYLOAD_DIGEST[PAYLOAD_DIGEST_BYTES] = {};
uint32_t LAUNCHER_OPTIONS = 0;
uint64_t PROGRESS_TOTAL_BYTES = 0;
uint32_t PROGRESS_DELAY_MS = 0;
uint64_t PAYLOAD_FRAME_TABLE_OFFSET = 0;
uint32_t PAYLOAD_FRAME_TABLE_LENGTH = 0;
uint32_t PAYLOAD_FRAME_TABLE_CRC = 0;

namespace {
// The whole mapped image; the declaration gives __ImageBase only the DOS header's size, so the
// compiler is not told where the address comes from.
const unsigned char* image_base() {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(&__ImageBase);
    __asm__("" : "+r"(base));
    return base;
}
const unsigned char* at_rva(uint64_t rva) { return image_base() + rva; }

uint64_t align_up(uint64_t value) {
    return (value + LAUNCHER_RECORD_ALIGNMENT - 1) / LAUNCHER_RECORD_ALIGNMENT * LAUNCHER_RECORD_ALIGNMENT;
}

struct DataSection {
    uint64_t start;  // RVA
    uint64_t end;    // RVA after the last byte that is both mapped and backed by the file
};

// The section that starts at `rva`, read-only and not executable, through the image's own headers.
bool find_data_section(uint64_t rva, DataSection* found) {
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image_base());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    if (dos->e_lfanew < static_cast<LONG>(sizeof(IMAGE_DOS_HEADER))) return false;
    // The loader mapped at least a page of headers; the NT headers lie within it.
    const uint64_t nt_offset = static_cast<uint64_t>(dos->e_lfanew);
    if (nt_offset + sizeof(IMAGE_NT_HEADERS64) > 4096) return false;
    const IMAGE_NT_HEADERS64* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image_base() + nt_offset);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return false;
    const uint64_t table =
        nt_offset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
    const uint64_t count = nt->FileHeader.NumberOfSections;
    if (table + count * sizeof(IMAGE_SECTION_HEADER) > nt->OptionalHeader.SizeOfHeaders) return false;
    const uint64_t image_size = nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(image_base() + table);
    for (uint64_t i = 0; i < count; ++i) {
        const IMAGE_SECTION_HEADER& section = sections[i];
        if (section.VirtualAddress != rva) continue;
        const DWORD flags = section.Characteristics;
        if ((flags & IMAGE_SCN_MEM_READ) == 0) return false;
        if ((flags & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_WRITE)) != 0) return false;
        uint64_t virtual_size = section.Misc.VirtualSize;
        uint64_t size = virtual_size < section.SizeOfRawData ? virtual_size : section.SizeOfRawData;
        found->start = rva;
        found->end = rva + size;
        return found->end <= image_size;
    }
    return false;
}

bool lies_within(const DataSection& section, uint64_t rva, uint64_t length) {
    return rva >= section.start && rva <= section.end && length <= section.end - rva;
}

// A string at `rva` whose 0 unit follows its `units` counted units; returns the RVA after it.
bool check_string(const DataSection& section, const LauncherRecordString& text, uint64_t rva, uint64_t* after) {
    const uint64_t bytes = (static_cast<uint64_t>(text.units) + 1) * ENTRY_NAME_UNIT_BYTES;
    if (text.rva != rva || !lies_within(section, rva, bytes)) return false;
    if (read_le(at_rva(rva + bytes - ENTRY_NAME_UNIT_BYTES), ENTRY_NAME_UNIT_BYTES) != 0) return false;
    *after = rva + bytes;
    return true;
}

// The attached data: the magic, then (after the frame) the trailer's zeros and its length field.
bool check_attached_frame(const unsigned char* data, uint64_t length) {
    if (length < PAYLOAD_FRAME_OVERHEAD) return false;
    for (uint64_t i = 0; i < PAYLOAD_MAGIC_LENGTH; ++i) {
        if (data[i] != PAYLOAD_MAGIC[i]) return false;
    }
    const uint64_t field = length - PAYLOAD_LENGTH_FIELD;
    for (uint64_t i = field - PAYLOAD_TRAILER_ZEROS; i < field; ++i) {
        if (data[i] != 0) return false;
    }
    return read_le(data + field, PAYLOAD_LENGTH_FIELD) == field;
}

bool check_record(const LauncherRecord& record) {
    for (size_t i = 0; i < sizeof LAUNCHER_RECORD_MAGIC; ++i) {
        if (record.magic[i] != LAUNCHER_RECORD_MAGIC[i]) return false;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    if (crc32_of_bytes(0, bytes, LAUNCHER_RECORD_CRC_BYTES) != record.record_crc ||
        (record.options & ~LAUNCHER_OPTIONS_KNOWN) != 0) {
        return false;
    }
    for (uint32_t word : record.reserved) {
        if (word != 0) return false;
    }
    if ((record.options & LAUNCHER_OPTION_REUSE_OLD_VERSIONS) != 0 &&
        (record.options & LAUNCHER_OPTION_REMOVE_OLD_VERSIONS) == 0) {
        return false;
    }
    // The progress display's fields are 0 without its option.
    if ((record.options & LAUNCHER_OPTION_PROGRESS) == 0 &&
        (record.progress_total_bytes != 0 || record.progress_delay_ms != 0)) {
        return false;
    }
    // A frame table ends where the trailer starts (its contents are checked before decoding).
    if (record.frame_table_length == 0) {
        if (record.frame_table_offset != 0 || record.frame_table_crc != 0) return false;
    } else if (record.attached_length < PAYLOAD_FRAME_OVERHEAD ||
               record.frame_table_offset < PAYLOAD_MAGIC_LENGTH ||
               record.frame_table_offset + record.frame_table_length !=
                   record.attached_length - PAYLOAD_TRAILER_ZEROS - PAYLOAD_LENGTH_FIELD) {
        return false;
    }

    DataSection section;
    if (record.attached_length == 0 || !find_data_section(record.attached_rva, &section)) return false;
    if (!lies_within(section, record.attached_rva, record.attached_length)) return false;
    uint64_t strings = align_up(record.attached_rva + record.attached_length);
    if (record.index_length == 0) {
        if (record.index_rva != 0) return false;
    } else {
        if (record.index_rva != strings || !lies_within(section, record.index_rva, record.index_length)) return false;
        strings = align_up(record.index_rva + record.index_length);
    }
    uint64_t next = strings;
    if (!check_string(section, record.directory_spec, next, &next) ||
        !check_string(section, record.product_name, next, &next) ||
        !check_string(section, record.version_text, next, &next) ||
        !check_string(section, record.fallback_directory_spec, next, &next) ||
        !check_string(section, record.shared_directory_spec, next, &next)) {
        return false;
    }
    if (crc32_of_bytes(0, at_rva(strings), static_cast<size_t>(next - strings)) != record.strings_crc) return false;
    return check_attached_frame(at_rva(record.attached_rva), record.attached_length);
}
}  // namespace

bool load_launcher_record() {
    // One copy, taken byte by byte: what is checked is what is used.
    LauncherRecord record;
    const volatile unsigned char* view = reinterpret_cast<const volatile unsigned char*>(&launcher_record);
    unsigned char* copy = reinterpret_cast<unsigned char*>(&record);
    for (uint32_t i = 0; i < LAUNCHER_RECORD_SIZE; ++i) copy[i] = view[i];
    if (!check_record(record)) return false;

    payload_data = at_rva(record.attached_rva);
    PAYLOAD_LENGTH_VALUE = record.attached_length;
    PAYLOAD_INDEX_LENGTH_VALUE = record.index_length;
    PAYLOAD_INDEX_CRC_VALUE = record.index_crc;
    if (PAYLOAD_INDEX_LENGTH_VALUE != 0) payload_index = at_rva(record.index_rva);
    DIRECTORY_SPEC = reinterpret_cast<const wchar_t*>(at_rva(record.directory_spec.rva));
    PRODUCT_NAME = reinterpret_cast<const wchar_t*>(at_rva(record.product_name.rva));
    VERSION_TEXT = reinterpret_cast<const wchar_t*>(at_rva(record.version_text.rva));
    FALLBACK_DIRECTORY_SPEC = reinterpret_cast<const wchar_t*>(at_rva(record.fallback_directory_spec.rva));
    SHARED_DIRECTORY_SPEC = reinterpret_cast<const wchar_t*>(at_rva(record.shared_directory_spec.rva));
    for (int i = 0; i < PAYLOAD_DIGEST_BYTES; ++i) PAYLOAD_DIGEST[i] = record.payload_digest[i];
    LAUNCHER_OPTIONS = record.options;
    PROGRESS_TOTAL_BYTES = record.progress_total_bytes;
    PROGRESS_DELAY_MS = record.progress_delay_ms;
    PAYLOAD_FRAME_TABLE_OFFSET = record.frame_table_offset;
    PAYLOAD_FRAME_TABLE_LENGTH = record.frame_table_length;
    PAYLOAD_FRAME_TABLE_CRC = record.frame_table_crc;
    return true;
}
