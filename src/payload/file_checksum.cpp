#include "payload/file_checksum.h"

#include <windows.h>
#include <zlib.h>

#include "payload/crc32_folding.h"
#include "payload/patient_open.h"

namespace {
const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Static, so that a buffer costs memory only once it is used.
unsigned char check_buffers[CHECK_BUFFER_COUNT][CHECK_BUFFER_SIZE];

uint32_t as_stored(uint32_t crc) { return crc == 0 ? 1 : crc; }

// The file at `path` opened for reading; INVALID_HANDLE_VALUE with *in_use when another program
// held it throughout the wait.
HANDLE open_for_check(const wchar_t* path, bool* in_use) {
    HANDLE file = open_patiently(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    *in_use = file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    return file;
}

bool is_empty_file(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(file, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && information.nFileSizeHigh == 0 &&
           information.nFileSizeLow == 0 && GetFileType(file) == FILE_TYPE_DISK;
}

// Reading (measured faster under Wine than a mapping of the file, in the default and the indexed
// start): size, reads of exactly `size` bytes into the buffer, one more read that must find the
// end of the file. That last read shows that the file did not grow after its size was taken; a
// file cut shorter shows as a read that returns nothing before `size` bytes.
bool contents_match(HANDLE file, uint64_t size, uint32_t checksum, unsigned char* buffer) {
    LARGE_INTEGER current;
    bool matches = GetFileSizeEx(file, &current) && static_cast<uint64_t>(current.QuadPart) == size;
    uint32_t crc = 0;
    for (uint64_t remaining = size; matches && remaining > 0;) {
        DWORD wanted = remaining < CHECK_BUFFER_SIZE ? static_cast<DWORD>(remaining) : CHECK_BUFFER_SIZE;
        DWORD got = 0;
        matches = ReadFile(file, buffer, wanted, &got, nullptr) && got > 0 && got <= wanted;
        if (!matches) break;
        crc = crc32_of_bytes(crc, buffer, got);
        remaining -= got;
    }
    DWORD beyond = 1;
    matches = matches && ReadFile(file, buffer, 1, &beyond, nullptr) && beyond == 0;
    return matches && as_stored(crc) == checksum;
}
}  // namespace

uint32_t crc32_of_bytes(uint32_t crc, const unsigned char* bytes, size_t length) {
    if (length >= 64 && crc32_folding_available()) {
        size_t folded = length & ~static_cast<size_t>(15);
        crc = ~crc32_fold(~crc, bytes, folded);  // zlib's values are the inverted raw state
        bytes += folded;
        length -= folded;
    }
    const size_t PIECE = 1u << 30;  // zlib takes 32-bit lengths
    while (length > 0) {
        size_t piece = length < PIECE ? length : PIECE;
        crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(piece)));
        bytes += piece;
        length -= piece;
    }
    return crc;
}

unsigned char* check_buffer(int thread) { return check_buffers[thread]; }

FileCheck check_file(const wchar_t* path, uint64_t size, uint32_t checksum, unsigned char* buffer, HANDLE* checked) {
    if (size == 0 && checksum != 1) return FILE_DIFFERS;
    bool in_use = false;
    HANDLE file = open_for_check(path, &in_use);
    if (file == INVALID_HANDLE_VALUE) return in_use ? FILE_IN_USE : FILE_DIFFERS;
    if (size == 0 ? is_empty_file(file) : contents_match(file, size, checksum, buffer)) {
        *checked = file;
        return FILE_UP_TO_DATE;
    }
    CloseHandle(file);
    return FILE_DIFFERS;
}
