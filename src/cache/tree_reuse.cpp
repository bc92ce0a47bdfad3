#include "cache/tree_reuse.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "cache/folder_listing.h"
#include "cache/old_folders.h"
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
    const OldFolders* plan;
    const ReuseRequest* request;
    int* moves;                 // per move: the entry, then the recorded file
    bool* moved;                // per move
    FileFacts* facts;           // per move: as the handle shows the file once moved
    int move_count;
    volatile LONG next;
    volatile LONG refused;
};
Parallel parallel;

// A file that a process of the old version can run from: its main program or another .exe.
bool runs_as_process(const TreeFile& file) {
    const wchar_t* dot = wcsrchr(file.name, L'.');
    return (file.flags & TREE_FILE_MAIN) != 0 || (dot != nullptr && _wcsicmp(dot, L".exe") == 0);
}

// A program that takes a mark for deletion, taken back: none runs it. It is closed again, since
// Windows renames no folder with a file below it open.
bool program_idle(const wchar_t* path) {
    HANDLE handle = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool idle = mark_for_deletion(handle, TRUE) && mark_for_deletion(handle, FALSE);
    CloseHandle(handle);
    return idle;
}

// The check of the recorded file `i` before the moves. A file of a folder moved whole is checked
// by the listings before and after the move; of those and of the files that do not move, only one
// that a process runs from is opened, to see that none does (program_idle): a running old version
// is a process of one of them. A file that moves alone is opened for moving, without sharing, and
// checked on its handle: as recorded and at its recorded place; a program (.exe, .dll, or starting
// with "MZ") must also take a mark for deletion (Windows refuses the open of a running image, Wine
// only the mark), which is taken back. A program that fails any of it refuses the whole tree.
void open_old_file(int i) {
    const TreeFile& file = parallel.record->files[i];
    wchar_t path[PATH_CAPACITY];
    parallel.handles[i] = nullptr;
    if (parallel.plan->whole_of[i] >= 0 || parallel.plan->entry_of[i] < 0) {
        if (runs_as_process(file) && !(join_path(path, parallel.root, file.name) && program_idle(path))) {
            InterlockedExchange(&parallel.refused, 1);
        }
        return;
    }
    const bool by_name = named_as_program(file.name) || runs_as_process(file);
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

// Checks every recorded file of the old tree (open_old_file); the handles of the files that move
// alone stay in `handles` (null for the others). False, with nothing open, when the tree is refused.
bool open_old_files(const TreeRecord& record, const wchar_t* root, HANDLE* handles, const OldFolders& plan) {
    parallel.record = &record;
    parallel.root = root;
    parallel.handles = handles;
    parallel.plan = &plan;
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
#ifdef ZEPRIL_TEST_MOVE_PAUSE_MS
        Sleep(ZEPRIL_TEST_MOVE_PAUSE_MS);  // a test image's: moves slow enough to be killed amid them
#endif
    }
}

// The moves of the files that move alone: every entry still to write that an old file outside the
// folders moved whole matches, its folders made first (here), the renames on the file workers and
// this thread.
int move_unchanged_files(const ReuseRequest& request, HANDLE* handles) {
    const TreeRecord& record = *request.record;
    parallel.request = &request;
    parallel.moves = static_cast<int*>(malloc(2 * sizeof(int) * (request.entry_count + 1)));
    parallel.moved = static_cast<bool*>(calloc(request.entry_count + 1, sizeof(bool)));
    parallel.facts = static_cast<FileFacts*>(calloc(request.entry_count + 1, sizeof(FileFacts)));
    parallel.move_count = 0;
    const bool ready = parallel.moves != nullptr && parallel.moved != nullptr && parallel.facts != nullptr;
    for (int old = 0; ready && old < record.file_count; ++old) {
        const int i = parallel.plan->entry_of[old];
        if (i < 0 || handles[old] == nullptr) continue;
        wchar_t path[PATH_CAPACITY];
        if (!join_path(path, request.target, request.entries[i].name)) continue;
        create_parent_directories(path);
        parallel.moves[2 * parallel.move_count] = i;
        parallel.moves[2 * parallel.move_count + 1] = old;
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

// The first `length` units of `name` (a folder of it) into `relative` (capacity PATH_CAPACITY).
const wchar_t* folder_of(const wchar_t* name, int length, wchar_t* relative) {
    wmemcpy(relative, name, length);
    relative[length] = L'\0';
    return relative;
}

// `root`\ the folder of `name` of `length` units into `path`, as an extended path.
bool folder_path(wchar_t* path, const wchar_t* root, const wchar_t* name, int length) {
    wchar_t relative[PATH_CAPACITY], joined[PATH_CAPACITY];
    return join_path(joined, root, folder_of(name, length, relative)) && extended_path(joined, path);
}

bool in_target(const wchar_t* name, int length) {
    wchar_t path[PATH_CAPACITY];
    return !folder_path(path, parallel.request->target, name, length) ||
           GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Moves folder `k` of the plan whole into the target (no replace; the system refuses another
// volume too), once the files of it that the new version does not have are deleted (those it
// has with another content the pass writes over).
bool move_folder(int k) {
    const OldFolders& plan = *parallel.plan;
    const OldFolder& folder = plan.folders[k];
    const TreeRecord& record = *parallel.record;
    for (int i = folder.first; i < folder.end; ++i) {
        if ((plan.entry_of[i] >= 0 && plan.exactly[i]) || plan.rewritten[i]) continue;
        wchar_t path[PATH_CAPACITY], extended[PATH_CAPACITY];
        if (!join_path(path, parallel.root, record.files[i].name) || !extended_path(path, extended) ||
            !DeleteFileW(extended)) {
            wchar_t relative[PATH_CAPACITY];
            trace("old folder %ls not taken: %ls is not deleted", folder_of(folder.name, folder.length, relative),
                  record.files[i].name);
            return false;
        }
    }
    wchar_t from[PATH_CAPACITY], to[PATH_CAPACITY];
    if (!folder_path(from, parallel.root, folder.name, folder.length) ||
        !folder_path(to, parallel.request->target, folder.name, folder.length)) {
        return false;
    }
    create_parent_directories(to);
    const bool moved = MoveFileExW(from, to, 0) != 0;
    wchar_t relative[PATH_CAPACITY];
    if (!moved) trace("old folder %ls not taken: the move was refused", folder_of(folder.name, folder.length, relative));
#ifdef ZEPRIL_TEST_MOVE_PAUSE_MS
    Sleep(ZEPRIL_TEST_MOVE_PAUSE_MS);  // a test image's: moves slow enough to be killed amid them
#endif
    return moved;
}

// A listing of a moved folder at its new place: each file of it that moved with it found with
// its recorded size, times and file ID (a folder's rename leaves them all) into `confirmed`.
struct MovedListing {
    int folder;       // the one moved whole
    const wchar_t* relative;
    int length;
    bool* confirmed;  // per recorded file
};

bool confirm_moved_file(const ListedEntry& entry, void* context) {
    const MovedListing& listing = *static_cast<const MovedListing*>(context);
    const TreeRecord& record = *parallel.record;
    const OldFolders& plan = *parallel.plan;
    wchar_t name[PATH_CAPACITY];
    if (listing.length + 1 + entry.units >= PATH_CAPACITY) return true;
    wmemcpy(name, listing.relative, listing.length);
    name[listing.length] = L'\\';
    wmemcpy(name + listing.length + 1, entry.name, entry.units);
    name[listing.length + 1 + entry.units] = L'\0';
    const TreeFile* file = find_tree_file(record.files, record.file_count, name);
    if (file == nullptr) return true;
    const int i = static_cast<int>(file - record.files);
    const FileFacts& listed = entry.facts;
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    listing.confirmed[i] = plan.whole_of[i] == listing.folder && plan.entry_of[i] >= 0 && plan.exactly[i] &&
                           (listed.attributes & refused) == 0 && listed.size == file->size &&
                           listed.last_write == file->last_write && listed.change_time == file->change_time &&
                           listed.identity.id == file->identity.id && listed.identity.id_high == file->identity.id_high;
    return true;
}

// Lists every folder of the moved folder `k` at its new place (they follow it in the plan).
void confirm_moved_folder(int k, bool* confirmed) {
    const OldFolders& plan = *parallel.plan;
    const int end = plan.folders[k].end;
    for (int h = k; h < plan.count && plan.folders[h].first < end; ++h) {
        const OldFolder& folder = plan.folders[h];
        wchar_t path[PATH_CAPACITY];
        if (!folder_path(path, parallel.request->target, folder.name, folder.length)) continue;
        HANDLE handle = CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        MovedListing listing = {k, folder.name, folder.length, confirmed};
        list_open_folder(handle, confirm_moved_file, &listing);
        CloseHandle(handle);
    }
}

// The folders moved whole, then checked at their new place: each file of them as recorded is
// noted for this tree's record and its entry marked up to date; one that is not is decoded. Runs
// before the files that move alone are moved; traces after them (move_unchanged_files).
bool* move_whole_folders() {
    const OldFolders& plan = *parallel.plan;
    const TreeRecord& record = *parallel.record;
    bool* confirmed = static_cast<bool*>(calloc(record.file_count + 1, sizeof(bool)));
    if (confirmed == nullptr) return nullptr;
    for (int k = 0; k < plan.count; ++k) {
        const OldFolder& folder = plan.folders[k];
        if (!folder.whole || !move_folder(k)) continue;
        confirm_moved_folder(k, confirmed);
        wchar_t relative[PATH_CAPACITY];
        trace("old folder %ls moved whole: %d of its %d files taken", folder_of(folder.name, folder.length, relative),
              folder.taken, folder.end - folder.first);
    }
    return confirmed;
}

int note_moved_folders(const bool* confirmed) {
    const OldFolders& plan = *parallel.plan;
    const TreeRecord& record = *parallel.record;
    int noted = 0;
    for (int i = 0; confirmed != nullptr && i < record.file_count; ++i) {
        if (plan.whole_of[i] < 0 || plan.entry_of[i] < 0 || !plan.exactly[i]) continue;
        if (!confirmed[i]) {
            trace("old file %ls not taken: not as recorded once moved", record.files[i].name);
            continue;
        }
        KnownEntry& entry = parallel.request->entries[plan.entry_of[i]];
        wchar_t path[PATH_CAPACITY];
        if (!join_path(path, parallel.request->target, entry.name)) continue;
        FileFacts facts = {record.files[i].identity, record.files[i].size, record.files[i].last_write,
                           record.files[i].change_time, FILE_ATTRIBUTE_NORMAL};
        entry.up_to_date = true;
        note_tree_file(path, &facts, entry.checksum);
        trace("took entry %d from the old tree: %ls", plan.entry_of[i], entry.name);
        ++noted;
    }
    return noted;
}

void trace_whole_folders(const TreeRecord& record, const OldFolders& plan) {
    int folders = 0, files = 0;
    for (int k = 0; k < plan.count; ++k) {
        if (!plan.folders[k].whole) continue;
        ++folders;
        files += plan.folders[k].end - plan.folders[k].first;
    }
    trace("old tree %ls as recorded: %d of its %d files in %d folders to move whole", record.root_path, files,
          record.file_count, folders);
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
    auto* folder_entries = static_cast<int*>(calloc(record.file_count + 1, sizeof(int)));
    OldFolders plan = {};
    parallel.request = &request;
    parallel.record = &record;
    const char* why_not = nullptr;
    if (handles == nullptr || folder_entries == nullptr) {
        why_not = "out of memory";
    } else if (!is_recorded_root(root, record, root_path)) {
        why_not = "its root is not the recorded folder";
    } else if (record.root.volume != request.volume) {
        why_not = "it lies on another volume";
    } else if (!tree_matches_record(record, root_path, &difference, folder_entries)) {
        why_not = difference.fact;
    } else if (!plan_old_folders(record, request.entries, request.entry_count, folder_entries, in_target, &plan)) {
        why_not = "out of memory";
    } else if (trace_whole_folders(record, plan), !open_old_files(record, root_path, handles, plan)) {
        why_not = "a program of it is in use or not as recorded";
    }
    if (why_not == nullptr) {
        // A later start of the old version checks its contents and unpacks what was taken.
        TreeRecord marked = record;
        marked.flags &= ~TREE_WHOLE;
        if (write_tree_record(request.record_path, marked)) {
            trace("old tree %ls marked not whole: moving its unchanged files", record.root_path);
            bool* confirmed = move_whole_folders();
            *moved = move_unchanged_files(request, handles);
            *moved += note_moved_folders(confirmed);
            free(confirmed);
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
    free(folder_entries);
    free_old_folders(&plan);
    CloseHandle(root);
    release_tried_lock(lock, false);
    return outcome;
}
