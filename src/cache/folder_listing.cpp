/*
 * Lists an open folder a buffer at a time and hands its entries to a callback in one common form,
 * whichever entry layout the system filled in. list_open_folder tries the layout with 128-bit IDs
 * first and remembers a refusal for the rest of the process. list_as refills the shared buffer
 * until the system reports no more files, and visit_listing walks the entries in it. A callback
 * must copy what it needs, since the next refill overwrites the names.
 */
#include "cache/folder_listing.h"

#include <string.h>

namespace {
// FileIdExtdDirectoryInfo of Windows 8 and later, with 128-bit file IDs (declared for those
// targets only). Wine and earlier systems refuse it; FileIdBothDirectoryInfo then gives 64-bit IDs.
const FILE_INFO_BY_HANDLE_CLASS EXTENDED_LISTING_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(0x13);
// Laid over the raw buffer, so field order and sizes must match what the system writes; FileName
// runs on past its one declared unit.
struct ExtendedDirectoryEntry {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime, EndOfFile, AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    ULONG ReparsePointTag;
    unsigned char FileId[16];
    WCHAR FileName[1];
};

bool extended_refused = false;
unsigned char listing[65536] __attribute__((aligned(8)));  // one listing at a time in the process

void take_id(const unsigned char (&id)[16], FileIdentity& identity) {
    memcpy(&identity.id, id, 8);
    memcpy(&identity.id_high, id + 8, 8);
}
void take_id(const LARGE_INTEGER& id, FileIdentity& identity) {
    identity.id = static_cast<uint64_t>(id.QuadPart);
    identity.id_high = 0;
}

// Visits the entries of one filled listing buffer; false when `visit` stopped.
template <typename Entry>
bool visit_listing(bool (*visit)(const ListedEntry&, void*), void* context) {
    for (size_t offset = 0;;) {
        const Entry& found = *reinterpret_cast<const Entry*>(listing + offset);
        ListedEntry entry = {};
        entry.name = found.FileName;
        // The system counts bytes: 10 bytes are 5 units.
        entry.units = found.FileNameLength / sizeof(WCHAR);
        entry.facts.size = static_cast<uint64_t>(found.EndOfFile.QuadPart);
        entry.facts.last_write = static_cast<uint64_t>(found.LastWriteTime.QuadPart);
        entry.facts.change_time = static_cast<uint64_t>(found.ChangeTime.QuadPart);
        entry.facts.attributes = found.FileAttributes;
        take_id(found.FileId, entry.facts.identity);
        bool dots = entry.name[0] == L'.' && (entry.units == 1 || (entry.units == 2 && entry.name[1] == L'.'));
        if (!dots && !visit(entry, context)) return false;
        // Offsets count from the current entry, and 0 marks the last one in the buffer.
        if (found.NextEntryOffset == 0) return true;
        offset += found.NextEntryOffset;
    }
}

template <typename Entry>
bool list_as(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS kind, bool (*visit)(const ListedEntry&, void*), void* context,
             bool* refused) {
    for (bool first = true;; first = false) {
        if (!GetFileInformationByHandleEx(folder, kind, listing, sizeof listing)) {
            DWORD error = GetLastError();
            *refused = first && (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED);
            return error == ERROR_NO_MORE_FILES;
        }
        if (!visit_listing<Entry>(visit, context)) return false;
    }
}
}  // namespace

bool list_open_folder(HANDLE folder, bool (*visit)(const ListedEntry& entry, void* context), void* context) {
    bool refused = false;
    if (!extended_refused) {
        bool listed = list_as<ExtendedDirectoryEntry>(folder, EXTENDED_LISTING_CLASS, visit, context, &refused);
        if (!refused) return listed;
        extended_refused = true;
    }
    return list_as<FILE_ID_BOTH_DIR_INFO>(folder, FileIdBothDirectoryInfo, visit, context, &refused);
}
