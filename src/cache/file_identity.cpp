#include "cache/file_identity.h"

#include <string.h>

namespace {
// FileIdInfo of Windows 8 and later (declared for those targets only); earlier systems refuse it.
const FILE_INFO_BY_HANDLE_CLASS FILE_ID_INFO_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInformation {
    ULONGLONG volume_serial_number;
    unsigned char file_id[16];
};
}  // namespace

bool facts_of(HANDLE handle, FileFacts* facts) {
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(handle, &information) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    // The 128-bit ID and the 64-bit serial where the system has them (under Wine the only serial
    // that stays the same from one process to the next), else the 64-bit ID and the short serial.
    FileIdInformation id;
    if (GetFileInformationByHandleEx(handle, FILE_ID_INFO_CLASS, &id, sizeof id)) {
        facts->identity.volume = id.volume_serial_number;
        memcpy(&facts->identity.id, id.file_id, 8);
        memcpy(&facts->identity.id_high, id.file_id + 8, 8);
    } else {
        facts->identity.volume = information.dwVolumeSerialNumber;
        facts->identity.id = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        facts->identity.id_high = 0;
    }
    facts->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    facts->last_write = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    facts->change_time = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    facts->attributes = information.dwFileAttributes;
    return true;
}
