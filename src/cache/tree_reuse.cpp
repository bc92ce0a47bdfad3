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
#include "payload/work_queue.h"
#include "payload/work_queue_state.h"

namespace {
bool allowed(const wchar_t* root, const ReuseRequest& request) {
    for (int i = 0; i < request.allowed_count; ++i) {
        if (path_inside(root, request.allowed_places[i])) return true;
    }
    return false;
}

// Size, times and attributes on the handle into `facts`: two queries that need no trip to the
// volume. The file ID is the recorded one, which the folder listings compared just before (a file
// replaced since has a new change time), and a rename keeps it.
bool facts_on_handle(HANDLE file, const TreeFile& recorded, FileFacts* facts) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    facts->identity = recorded.identity;
    facts->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    facts->last_write = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    facts->change_time = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    facts->attributes = basic.FileAttributes;
    return true;
}

bool as_recorded(HANDLE file, const TreeFile& recorded) {
    FileFacts facts;
    return facts_on_handle(file, recorded, &facts) &&
           (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           facts.size == recorded.size && facts.last_write == recorded.last_write &&
           facts.change_time == recorded.change_time;
}

// The old tree's files opened and moved on the file workers and this thread; the shared state of
// one reuse at a time.
struct Parallel {
    const TreeRecord* record;
    const wchar_t* root;
    HANDLE* handles;            // one per recorded file
    const ReuseRequest* request;
    int* moves;                 // per move: the entry, then the recorded file
    bool* moved;                // per move
    FileFacts* facts;           // per move: as the handle shows the file once moved
    int move_count;
    volatile LONG next;
    volatile LONG refused;
};
Parallel parallel;

// Opens the recorded file `i` for moving, without sharing, and checks it on its handle: as
// recorded and at its recorded place. A program (by name, or starting with "MZ") must also take a
// mark for deletion (Windows refuses the open of a running image, Wine only the mark), which is
// taken back. A program, or a file that may be one, that fails any of it refuses the whole tree.
void open_old_file(int i) {
    const TreeFile& file = parallel.record->files[i];
    const bool by_name = named_as_program(file.name);
    wchar_t path[PATH_CAPACITY];
    const DWORD access = DELETE | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
    HANDLE handle = join_path(path, parallel.root, file.name)
                        ? CreateFileW(path, access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                        : INVALID_HANDLE_VALUE;
    bool usable = handle != INVALID_HANDLE_VALUE && as_recorded(handle, file) &&
                  place_of(handle, parallel.root, file.name) == AT_ITS_PLACE;
    const bool program = by_name || (usable && (file.flags & TREE_FILE_NOT_PROGRAM) == 0 && starts_with_mz(handle));
    if (program && usable) usable = mark_for_deletion(handle, TRUE) && mark_for_deletion(handle, FALSE);
    if (!usable && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!usable && (by_name || program || (file.flags & TREE_FILE_NOT_PROGRAM) == 0)) {
        InterlockedExchange(&parallel.refused, 1);
    }
    parallel.handles[i] = usable ? handle : nullptr;
}

void open_old_files_task(int) {
    for (LONG i; (i = InterlockedIncrement(&parallel.next)) < parallel.record->file_count;) open_old_file(i);
}

// Opens every recorded file of the old tree (open_old_file); the handles stay in `handles` (null
// for a file not to be taken). False, with nothing open, when the tree is refused.
bool open_old_files(const TreeRecord& record, const wchar_t* root, HANDLE* handles) {
    parallel.record = &record;
    parallel.root = root;
    parallel.handles = handles;
    parallel.next = -1;
    parallel.refused = 0;
    run_on_file_workers(open_old_files_task, FILE_WORKER_COUNT);
    if (parallel.refused == 0) return true;
    for (int i = 0; i < record.file_count; ++i) {
        if (handles[i] != nullptr) CloseHandle(handles[i]);
        handles[i] = nullptr;
    }
    return false;
}

// Moves the open old file to `path` (no replace: the system refuses another volume too) and checks
// that it is there now: `final_target` (the target's final path) and `name`.
bool move_to(HANDLE file, const wchar_t* path, const wchar_t* final_target, const wchar_t* name) {
    wchar_t extended[PATH_CAPACITY];
    if (!extended_path(path, extended)) return false;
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
    return moved && place_of(file, final_target, name) == AT_ITS_PLACE;
}

void move_task(int) {
    const ReuseRequest& request = *parallel.request;
    for (LONG i; (i = InterlockedIncrement(&parallel.next)) < parallel.move_count;) {
        const KnownEntry& entry = request.entries[parallel.moves[2 * i]];
        HANDLE file = parallel.handles[parallel.moves[2 * i + 1]];
        wchar_t path[PATH_CAPACITY];
        const int index = parallel.moves[2 * i + 1];
        parallel.moved[i] = join_path(path, request.target, entry.name) &&
                            move_to(file, path, request.final_target, entry.name) &&
                            facts_on_handle(file, parallel.record->files[index], &parallel.facts[i]);
        CloseHandle(file);
        parallel.handles[index] = nullptr;
    }
}

// The moves: every entry still to write that an old file matches, its folders made first (here),
// the renames on the file workers and this thread.
int move_unchanged_files(const ReuseRequest& request, HANDLE* handles) {
    const TreeRecord& record = *request.record;
    parallel.request = &request;
    parallel.moves = static_cast<int*>(malloc(2 * sizeof(int) * (request.entry_count + 1)));
    parallel.moved = static_cast<bool*>(calloc(request.entry_count + 1, sizeof(bool)));
    parallel.facts = static_cast<FileFacts*>(calloc(request.entry_count + 1, sizeof(FileFacts)));
    parallel.move_count = 0;
    const bool ready = parallel.moves != nullptr && parallel.moved != nullptr && parallel.facts != nullptr;
    const int entry_count = ready ? request.entry_count : 0;
    for (int i = 0; i < entry_count; ++i) {
        const KnownEntry& entry = request.entries[i];
        if (entry.up_to_date) continue;
        const TreeFile* old = find_tree_file(record.files, record.file_count, entry.name);
        if (old == nullptr || old->size != entry.size || old->checksum != entry.checksum) continue;
        if (handles[old - record.files] == nullptr) continue;
        wchar_t path[PATH_CAPACITY];
        if (!join_path(path, request.target, entry.name)) continue;
        create_parent_directories(path);
        parallel.moves[2 * parallel.move_count] = i;
        parallel.moves[2 * parallel.move_count + 1] = static_cast<int>(old - record.files);
        ++parallel.move_count;
    }
    parallel.next = -1;
    run_on_file_workers(move_task, FILE_WORKER_COUNT);
    int moved = 0;
    for (int m = 0; m < parallel.move_count; ++m) {
        KnownEntry& entry = request.entries[parallel.moves[2 * m]];
        const int index = parallel.moves[2 * m + 1];
        if (!parallel.moved[m]) {
            trace("old file %ls not taken: the move was refused", record.files[index].name);
            continue;
        }
        wchar_t path[PATH_CAPACITY];
        join_path(path, request.target, entry.name);
        entry.up_to_date = true;
        note_tree_file(path, &parallel.facts[m], entry.checksum);
        trace("took entry %d from the old tree: %ls", parallel.moves[2 * m], entry.name);
        ++moved;
    }
    free(parallel.moves);
    free(parallel.moved);
    free(parallel.facts);
    return moved;
}
}  // namespace

ReuseOutcome reuse_recorded_tree(const ReuseRequest& request, int* moved) {
    const TreeRecord& record = *request.record;
    *moved = 0;
    if (!allowed(record.root_path, request)) {
        trace("old tree %ls passed over: outside the user's cache and temporary folders", record.root_path);
        return REUSE_NOT_HELD;
    }
    HANDLE lock = try_update_lock(record.target);
    if (lock == INVALID_HANDLE_VALUE) {
        trace("old tree %ls passed over: its update lock is held", record.root_path);
        return REUSE_NOT_HELD;
    }
    // Open for deletion, which fails while a launcher of the old version holds the root.
    HANDLE root = CreateFileW(record.root_path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (root == INVALID_HANDLE_VALUE) {
        trace("old tree %ls passed over: its root is in use or gone", record.root_path);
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
    } else if (!open_old_files(record, root_path, handles)) {
        why_not = "a program of it is in use or not as recorded";
    }
    if (why_not == nullptr) {
        // A later start of the old version checks its contents and unpacks what was taken.
        TreeRecord marked = record;
        marked.flags &= ~TREE_WHOLE;
        if (write_tree_record(request.record_path, marked)) {
            *moved = move_unchanged_files(request, handles);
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
