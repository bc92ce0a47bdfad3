#include "cache/file_identity.h"

bool facts_of(HANDLE handle, FileFacts* facts) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return false;
    facts->identity.volume = information.dwVolumeSerialNumber;
    facts->identity.id = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    facts->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    facts->last_write = (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                        information.ftLastWriteTime.dwLowDateTime;
    facts->attributes = information.dwFileAttributes;
    return true;
}
