#include "payload/file_checksum.h"

#include <windows.h>
#include <zlib.h>

uint32_t crc32_of_bytes(uint32_t crc, const unsigned char* bytes, size_t length) {
    const size_t PIECE = 1u << 30;  // zlib takes 32-bit lengths
    while (length > 0) {
        size_t piece = length < PIECE ? length : PIECE;
        crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(piece)));
        bytes += piece;
        length -= piece;
    }
    return crc;
}

uint32_t existing_file_checksum(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    // The full 64-bit size: a file of 4 GiB or more is checked whole.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return 0;
    }
    // The section is made exactly as large as the size just read: a file cut shorter in the
    // meantime fails here instead of leaving the view short of the bytes summed below, and
    // once the section exists the file cannot be cut below it.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(size.QuadPart >> 32),
                                        static_cast<DWORD>(size.QuadPart), nullptr);
    if (mapping == nullptr) {
        CloseHandle(file);
        return 0;
    }
    const unsigned char* view = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (view == nullptr) {
        CloseHandle(mapping);
        CloseHandle(file);
        return 0;
    }
    uint32_t crc = crc32_of_bytes(0, view, static_cast<size_t>(size.QuadPart));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    return crc == 0 ? 1 : crc;
}

bool existing_file_is_empty(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool empty = GetFileInformationByHandle(file, &information) &&
                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                 information.nFileSizeHigh == 0 && information.nFileSizeLow == 0 &&
                 GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return empty;
}
