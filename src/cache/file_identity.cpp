#include "cache/file_identity.h"

#include <string.h>

namespace {
// FileIdInfo of Windows 8 and later (declared for those targets only); earlier systems refuse it.
const FILE_INFO_BY_HANDLE_CLASS FILE_ID_INFO_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInformation {
    ULONGLONG volume_serial_number;
    unsigned char file_id[16];
};

// NtQueryInformationFile and its FileInternalInformation (the 64-bit file ID), which kernel32 has
// no call for apart from GetFileInformationByHandle (that one asks for the volume too).
struct IoStatus {
    void* status;
    ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
const int FILE_INTERNAL_INFORMATION_CLASS = 6;

QueryInformationFile query_information_file() {
    static QueryInformationFile query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    return query;
}
}  // namespace

bool facts_of(HANDLE handle, FileFacts* facts) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    // The 128-bit ID and the 64-bit serial where the system has them (under Wine the only serial
    // that stays the same from one process to the next), else the 64-bit ID and the short serial.
    // GetFileInformationByHandle only then: it asks for the volume's information too, which under
    // Wine costs about a third of a millisecond a call.
    FileIdInformation id;
    if (GetFileInformationByHandleEx(handle, FILE_ID_INFO_CLASS, &id, sizeof id)) {
        facts->identity.volume = id.volume_serial_number;
        memcpy(&facts->identity.id, id.file_id, 8);
        memcpy(&facts->identity.id_high, id.file_id + 8, 8);
    } else {
        BY_HANDLE_FILE_INFORMATION information;
        if (!GetFileInformationByHandle(handle, &information)) return false;
        facts->identity.volume = information.dwVolumeSerialNumber;
        facts->identity.id = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        facts->identity.id_high = 0;
    }
    facts->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    facts->last_write = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    facts->change_time = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    facts->attributes = basic.FileAttributes;
    return true;
}

bool facts_on_volume(HANDLE handle, uint64_t volume, FileFacts* facts) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    LARGE_INTEGER index;
    IoStatus io;
    const QueryInformationFile query = query_information_file();
    if (query == nullptr) return facts_of(handle, facts);
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        query(handle, &io, &index, sizeof index, FILE_INTERNAL_INFORMATION_CLASS) < 0) {
        return false;
    }
    facts->identity.volume = volume;
    facts->identity.id = static_cast<uint64_t>(index.QuadPart);
    facts->identity.id_high = 0;
    facts->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    facts->last_write = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    facts->change_time = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    facts->attributes = basic.FileAttributes;
    return true;
}
