#include "cache/file_identity.h"

namespace {
// FileIdInfo of Windows 8 and later (declared for those targets only); earlier systems refuse it.
const FILE_INFO_BY_HANDLE_CLASS FILE_ID_INFO_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInformation {
    ULONGLONG volume_serial_number;
    unsigned char file_id[16];
};

// The volume's serial number: the 64-bit one where the system has it (under Wine the only one
// that stays the same from one process to the next), else the 32-bit one.
uint64_t volume_of(HANDLE handle, DWORD short_serial) {
    FileIdInformation id;
    if (GetFileInformationByHandleEx(handle, FILE_ID_INFO_CLASS, &id, sizeof id)) return id.volume_serial_number;
    return short_serial;
}
}  // namespace

bool facts_of(HANDLE handle, FileFacts* facts) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return false;
    facts->identity.volume = volume_of(handle, information.dwVolumeSerialNumber);
    facts->identity.id = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    facts->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    facts->last_write = (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                        information.ftLastWriteTime.dwLowDateTime;
    facts->attributes = information.dwFileAttributes;
    return true;
}
