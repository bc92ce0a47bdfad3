#include "cache/tree_reuse.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "cache/recorded_place.h"
#include "cache/tree_check.h"
#include "cache/tree_files.h"
#include "cache/tree_hold.h"
#include "cache/tree_removal.h"
#include "paths/long_path.h"
#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/directories.h"
#include "payload/update_lock.h"

namespace {
bool allowed(const wchar_t* root, const ReuseRequest& request) {
    for (int i = 0; i < request.allowed_count; ++i) {
        if (path_inside(root, request.allowed_places[i])) return true;
    }
    return false;
}

// The recorded file `file` of the old tree open for moving (and reading), checked on the handle:
// a file and no link, at its recorded place, with its recorded size, times and file ID.
HANDLE open_recorded_file(const wchar_t* root, const TreeFile& file) {
    wchar_t path[PATH_CAPACITY];
    if (!join_path(path, root, file.name)) return INVALID_HANDLE_VALUE;
    HANDLE handle = CreateFileW(path, DELETE | FILE_READ_DATA | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    FileFacts facts;
    const bool as_recorded = facts_of(handle, &facts) &&
                             (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                             facts.change_time == file.change_time && matches_tree_file(facts, file) &&
                             place_of(handle, root, file.name) == AT_ITS_PLACE;
    if (as_recorded) return handle;
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

// Opens every program of the old tree (by name, or starting with "MZ") for moving without sharing
// and tries its mark for deletion (Windows refuses the open of a running image, Wine only the
// mark), taking the mark back; keeps the programs open in `handles` (one per recorded file). False
// when one is refused or not as recorded: then nothing is open.
bool hold_programs(const TreeRecord& record, const wchar_t* root, HANDLE* handles) {
    for (int i = 0; i < record.file_count; ++i) {
        const TreeFile& file = record.files[i];
        const bool by_name = named_as_program(file.name);
        if (!by_name && (file.flags & TREE_FILE_NOT_PROGRAM) != 0) continue;
        HANDLE handle = open_recorded_file(root, file);
        bool held = handle != INVALID_HANDLE_VALUE;
        if (held && !by_name && !starts_with_mz(handle)) {
            CloseHandle(handle);
            continue;
        }
        held = held && mark_for_deletion(handle, TRUE) && mark_for_deletion(handle, FALSE);
        if (!held) {
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
            for (int j = 0; j < i; ++j) {
                if (handles[j] != nullptr) CloseHandle(handles[j]);
                handles[j] = nullptr;
            }
            return false;
        }
        handles[i] = handle;
    }
    return true;
}

// Moves the open old file to `path` (no replace: the system refuses another volume too) and checks
// that the file there is the one moved; `after` are its facts there.
bool move_to(HANDLE file, const wchar_t* path, FileFacts& after) {
    wchar_t extended[PATH_CAPACITY];
    FileFacts before;
    if (!extended_path(path, extended) || !facts_of(file, &before)) return false;
    const size_t units = wcslen(extended);
    const size_t bytes = sizeof(FILE_RENAME_INFO) + units * sizeof(wchar_t);
    auto* rename = static_cast<FILE_RENAME_INFO*>(calloc(1, bytes));
    if (rename == nullptr) return false;
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
    memcpy(rename->FileName, extended, units * sizeof(wchar_t));
    const bool moved = SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != 0;
    free(rename);
    return moved && facts_of(file, &after) && same_identity(after.identity, before.identity) &&
           after.size == before.size;
}

// The moves: every entry still to write that an old file matches.
int move_unchanged_files(const ReuseRequest& request, const wchar_t* root, HANDLE* handles) {
    const TreeRecord& record = *request.record;
    int moved = 0;
    for (int i = 0; i < request.entry_count; ++i) {
        KnownEntry& entry = request.entries[i];
        if (entry.up_to_date) continue;
        const TreeFile* old = find_tree_file(record.files, record.file_count, entry.name);
        if (old == nullptr || old->size != entry.size || old->checksum != entry.checksum) continue;
        const int index = static_cast<int>(old - record.files);
        HANDLE file = handles[index] != nullptr ? handles[index] : open_recorded_file(root, *old);
        handles[index] = nullptr;
        if (file == INVALID_HANDLE_VALUE) continue;
        wchar_t path[PATH_CAPACITY];
        bool taken = join_path(path, request.target, entry.name);
        if (taken) create_parent_directories(path);
        FileFacts facts;
        taken = taken && move_to(file, path, facts);
        CloseHandle(file);
        if (!taken) {
            trace("old file %ls not taken: the move was refused", old->name);
            continue;
        }
        entry.up_to_date = true;
        note_tree_file(path, &facts, entry.checksum);  // as the handle showed it once moved
        trace("took entry %d from the old tree: %ls", i, entry.name);
        ++moved;
    }
    return moved;
}
}  // namespace

ReuseOutcome reuse_recorded_tree(const ReuseRequest& request, int* moved) {
    const TreeRecord& record = *request.record;
    *moved = 0;
    if (!allowed(record.root_path, request)) return REUSE_NOT_HELD;
    HANDLE lock = try_update_lock(record.target);
    if (lock == INVALID_HANDLE_VALUE) return REUSE_NOT_HELD;
    // Open for deletion, which fails while a launcher of the old version holds the root.
    HANDLE root = CreateFileW(record.root_path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (root == INVALID_HANDLE_VALUE) {
        release_tried_lock(lock, false);
        return REUSE_NOT_HELD;
    }
    ReuseOutcome outcome = REUSE_LEFT_ALONE;
    wchar_t root_path[PATH_CAPACITY];
    TreeDifference difference = {};
    auto* handles = static_cast<HANDLE*>(calloc(record.file_count + 1, sizeof(HANDLE)));
    const char* why_not = nullptr;
    if (handles == nullptr) {
        why_not = "out of memory";
    } else if (!is_recorded_root(root, record, root_path)) {
        why_not = "its root is not the recorded folder";
    } else if (record.root.volume != request.volume) {
        why_not = "it lies on another volume";
    } else if (!tree_matches_record(record, root_path, &difference)) {
        why_not = difference.fact;
    } else if (!hold_programs(record, root_path, handles)) {
        why_not = "a program of it is in use or not as recorded";
    }
    if (why_not == nullptr) {
        // A later start of the old version checks its contents and unpacks what was taken.
        TreeRecord marked = record;
        marked.flags &= ~TREE_WHOLE;
        if (write_tree_record(request.record_path, marked)) {
            *moved = move_unchanged_files(request, root_path, handles);
            outcome = REUSE_TAKEN;
            trace("old tree %ls: %d files taken", record.root_path, *moved);
        } else {
            why_not = "its record cannot be rewritten";
        }
    }
    if (why_not != nullptr) trace("old tree %ls left alone: %s", record.root_path, why_not);
    for (int i = 0; handles != nullptr && i < record.file_count; ++i) {
        if (handles[i] != nullptr) CloseHandle(handles[i]);
    }
    free(handles);
    CloseHandle(root);
    release_tried_lock(lock, false);
    return outcome;
}
