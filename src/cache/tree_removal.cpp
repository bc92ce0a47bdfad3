#include "cache/tree_removal.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "cache/folder_listing.h"
#include "cache/recorded_place.h"
#include "cache/tree_hold.h"
#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/update_lock.h"

namespace {
const int ROOT_OPEN_ATTEMPTS = 10;
const DWORD ROOT_OPEN_PAUSE_MS = 100;
const DWORD DEADLINE_POLL_MS = 10;
// Files other than programs that stay open from their check to their deletion; those beyond
// are opened again.
const int CHECKED_OPEN_LIMIT = 1024;

// The relative names met by the walk, in one growing list.
struct NameList {
    wchar_t** names;
    int count;
    int capacity;
};

bool add_name(NameList& list, const wchar_t* directory, const wchar_t* name, size_t units) {
    if (list.count == list.capacity) {
        int capacity = list.capacity == 0 ? 256 : 2 * list.capacity;
        auto* grown = static_cast<wchar_t**>(realloc(list.names, capacity * sizeof(wchar_t*)));
        if (grown == nullptr) return false;
        list.names = grown;
        list.capacity = capacity;
    }
    size_t directory_units = wcslen(directory);
    auto* joined = static_cast<wchar_t*>(malloc((directory_units + 1 + units + 1) * sizeof(wchar_t)));
    if (joined == nullptr) return false;
    wmemcpy(joined, directory, directory_units);
    size_t at = directory_units;
    if (directory_units > 0) joined[at++] = L'\\';
    wmemcpy(joined + at, name, units);
    joined[at + units] = L'\0';
    list.names[list.count++] = joined;
    return true;
}

void free_names(NameList& list) {
    for (int i = 0; i < list.count; ++i) free(list.names[i]);
    free(list.names);
}

bool exactly_at(HANDLE handle, const wchar_t* root, const wchar_t* relative) {
    return place_of(handle, root, relative) == AT_ITS_PLACE;
}

struct WalkStep {
    const wchar_t* relative;
    NameList* folders;
    NameList* files;
    bool failed;
};

// Sorts an entry of a listing into the walk's lists; a reparse point (a Linux symlink under
// Wine shows as one when it names a folder) is not entered and not listed.
bool take_entry(const ListedEntry& entry, void* context) {
    auto& step = *static_cast<WalkStep*>(context);
    if ((entry.facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    if (entry.units > MAX_PATH) {
        step.failed = true;
        return false;
    }
    NameList& list = (entry.facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? *step.folders : *step.files;
    step.failed = !add_name(list, step.relative, entry.name, entry.units);
    return !step.failed;
}

bool list_folder(HANDLE folder, const wchar_t* relative, NameList& folders, NameList& files) {
    WalkStep step = {relative, &folders, &files, false};
    return list_open_folder(folder, take_entry, &step) && !step.failed;
}

bool past(const volatile uint64_t* deadline) { return GetTickCount64() >= *deadline; }

// Lists every folder and file below the open root; false when the walk could not be finished
// (or the deadline came). The listing reads each folder through a handle: the root is open for
// deletion, and no other open may share it.
bool walk_tree(HANDLE root_folder, const wchar_t* root, NameList& folders, NameList& files,
               const volatile uint64_t* deadline) {
    if (!add_name(folders, L"", L"", 0)) return false;
    if (!list_folder(root_folder, L"", folders, files)) return false;
    for (int next = 1; next < folders.count; ++next) {
        wchar_t path[PATH_CAPACITY];
        if (past(deadline) || !join_path(path, root, folders.names[next])) return false;
        HANDLE folder = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE) return false;
        FileFacts facts;
        bool listed = facts_of(folder, &facts) && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                      exactly_at(folder, root, folders.names[next]) &&
                      list_folder(folder, folders.names[next], folders, files);
        CloseHandle(folder);
        if (!listed) return false;
    }
    return true;
}

// What became of a recorded file.
enum EntryState {
    ENTRY_UNSEEN,         // not met by the walk: gone, or behind a link
    ENTRY_PENDING,        // met, not yet removed
    ENTRY_HELD,           // a program, open and marked for deletion
    ENTRY_CHECKED,        // another file, open and checked
    ENTRY_GONE,
    ENTRY_FOREIGN,        // changed or replaced: no longer the tree's own, stays
    ENTRY_LEFT,           // the tree's own, but it may not be deleted now
    ENTRY_LEFT_READ_ONLY,
};

struct TreeWalk {
    const wchar_t* root;  // the root's final path
    const RemovalRequest* request;
    EntryState* states;   // one per entry
    const wchar_t** names;  // per entry, the walk's name for it
    uint32_t* flags;      // per entry, TREE_FILE_ flags as learnt
    HANDLE* handles;      // per entry, while held or checked
};

// Opens the recorded file `index` exclusively (without following a last-component link where the
// system can) and checks it on the handle; returns the handle, or null with its state set.
HANDLE open_own_file(TreeWalk& walk, int index, DWORD access) {
    const TreeFile& entry = walk.request->entries[index];
    const wchar_t* relative = walk.names[index];
    wchar_t path[PATH_CAPACITY];
    if (!join_path(path, walk.root, relative)) {
        walk.states[index] = ENTRY_LEFT;  // what cannot be reached stays the tree's
        return nullptr;
    }
    HANDLE file = CreateFileW(path, access | DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        walk.states[index] = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENTRY_GONE : ENTRY_LEFT;
        return nullptr;
    }
    FileFacts facts;
    const bool known = facts_of(file, &facts);
    bool matches = known && (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (walk.request->identities_known) {
        matches = matches && matches_tree_file(facts, entry);
    } else {
        matches = matches && facts.size <= entry.size;  // a file the run was writing when it ended
    }
    const Place place = !known ? PLACE_UNKNOWN : matches ? place_of(file, walk.root, relative) : ELSEWHERE;
    if (place == PLACE_UNKNOWN) {
        walk.states[index] = ENTRY_LEFT;
    } else if (place == ELSEWHERE) {
        walk.states[index] = ENTRY_FOREIGN;
    } else if ((facts.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        walk.states[index] = ENTRY_LEFT_READ_ONLY;
    } else {
        return file;
    }
    CloseHandle(file);
    return nullptr;
}

void delete_own_file(TreeWalk& walk, int index, HANDLE file) {
    walk.states[index] = mark_for_deletion(file, TRUE) ? ENTRY_GONE : ENTRY_LEFT;
    CloseHandle(file);
    walk.handles[index] = nullptr;
}

// Closes every handle still open; a held program's mark is taken back first.
void let_go(TreeWalk& walk) {
    for (int i = 0; i < walk.request->entry_count; ++i) {
        if (walk.handles[i] == nullptr) continue;
        if (walk.states[i] == ENTRY_HELD) mark_for_deletion(walk.handles[i], FALSE);
        CloseHandle(walk.handles[i]);
        walk.handles[i] = nullptr;
        walk.states[i] = ENTRY_PENDING;
    }
}

// Opens every program file of the tree for deletion and marks it for deletion; false, with
// every mark taken back and every handle closed, when one of them is refused (in use: Windows
// refuses the open of a running image, Wine only the mark) or the deadline came. Another file
// that is refused is left; every other one is checked and learnt not to be a program (kept open,
// up to a limit). The held programs go when their handles are closed.
bool hold_programs(TreeWalk& walk) {
    int checked_open = 0;
    for (int i = 0; i < walk.request->entry_count; ++i) {
        bool by_name = walk.names[i] != nullptr && named_as_program(walk.names[i]);
        if (walk.states[i] != ENTRY_PENDING || (!by_name && (walk.flags[i] & TREE_FILE_NOT_PROGRAM) != 0)) continue;
        HANDLE file = past(walk.request->deadline) ? nullptr : open_own_file(walk, i, FILE_READ_DATA);
        bool program = file != nullptr && (by_name || starts_with_mz(file));
        bool refused =
            file == nullptr && (walk.states[i] == ENTRY_PENDING || (walk.states[i] == ENTRY_LEFT && by_name));
        if (program && !mark_for_deletion(file, TRUE)) {
            CloseHandle(file);
            refused = true;
        }
        if (refused) {
            if (file == nullptr && past(walk.request->deadline)) {
                trace("tree %ls stays whole: the removal's time ran out", walk.root);
            } else {
                trace("tree %ls stays whole: %ls is in use or refused", walk.root, walk.request->entries[i].name);
            }
            let_go(walk);
            return false;
        }
        if (file == nullptr) continue;
        if (!program) walk.flags[i] |= TREE_FILE_NOT_PROGRAM;
        if (program || checked_open < CHECKED_OPEN_LIMIT) {
            walk.handles[i] = file;
            walk.states[i] = program ? ENTRY_HELD : ENTRY_CHECKED;
            checked_open += program ? 0 : 1;
        } else {
            CloseHandle(file);
        }
    }
    return true;
}

// An empty folder of the walk, checked as a file is (a folder, no link, at its place).
void remove_folder(const wchar_t* root, const wchar_t* relative) {
    wchar_t path[PATH_CAPACITY];
    if (!join_path(path, root, relative)) return;
    HANDLE folder = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    FileFacts facts;
    if (facts_of(folder, &facts) &&
        (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY &&
        exactly_at(folder, root, relative)) {
        mark_for_deletion(folder, TRUE);  // refused while the folder holds anything
    }
    CloseHandle(folder);
}

// The root open for deletion, which fails while any hold of it is open. A process that has
// just ended can keep its inherited hold a moment longer (under Wine, the console host of an
// application that had none), so a refusal is tried again a few times before the deadline.
HANDLE open_root_for_removal(const wchar_t* root, const volatile uint64_t* deadline) {
    for (int attempt = 0;; ++attempt) {
        HANDLE folder = CreateFileW(root, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return folder;
        if (attempt == ROOT_OPEN_ATTEMPTS) return folder;
        for (DWORD paused = 0; paused < ROOT_OPEN_PAUSE_MS; paused += DEADLINE_POLL_MS) {
            if (past(deadline)) return folder;
            Sleep(DEADLINE_POLL_MS);
        }
    }
}

bool allowed(const wchar_t* root, const RemovalRequest& request) {
    for (int i = 0; i < request.allowed_count; ++i) {
        if (path_inside(root, request.allowed_places[i])) return true;
    }
    return false;
}

// Removes the files and folders below the open root; false when the walk could not be finished
// (nothing was deleted or learnt).
bool remove_below(HANDLE root_folder, TreeWalk& walk) {
    const RemovalRequest& request = *walk.request;
    NameList folders = {}, files = {};
    bool walked = walk_tree(root_folder, walk.root, folders, files, request.deadline);
    if (walked) {
        for (int i = 0; i < files.count; ++i) {
            const TreeFile* entry = find_tree_file(request.entries, request.entry_count, files.names[i]);
            if (entry == nullptr) continue;
            int index = static_cast<int>(entry - request.entries);
            walk.states[index] = ENTRY_PENDING;
            walk.names[index] = files.names[i];
        }
        if (hold_programs(walk)) {
            // The programs first, all of them; then the other files until the deadline.
            for (int i = 0; i < request.entry_count; ++i) {
                if (walk.states[i] == ENTRY_HELD) delete_own_file(walk, i, walk.handles[i]);
            }
            for (int i = 0; i < request.entry_count; ++i) {
                if (walk.states[i] == ENTRY_CHECKED && !past(request.deadline)) {
                    delete_own_file(walk, i, walk.handles[i]);
                } else if (walk.states[i] == ENTRY_PENDING && !past(request.deadline)) {
                    HANDLE file = open_own_file(walk, i, 0);
                    if (file != nullptr) delete_own_file(walk, i, file);
                }
            }
            let_go(walk);  // what the deadline left open stays pending
            for (int i = folders.count - 1; i > 0; --i) remove_folder(walk.root, folders.names[i]);
        }
    }
    free_names(folders);
    free_names(files);
    return walked;
}

// The record rewritten with what is left of the tree's own and what was learnt of it; deleted
// when nothing is left.
bool settle_record(const RemovalRequest& request, const EntryState* states, const uint32_t* flags) {
    const TreeRecord& record = *request.record;
    int left = 0;
    for (int i = 0; i < request.entry_count; ++i) {
        if (states[i] == ENTRY_PENDING || states[i] == ENTRY_LEFT || states[i] == ENTRY_LEFT_READ_ONLY) ++left;
    }
    trace("tree %ls: %d of its %d recorded files stayed", record.root_path, left, request.entry_count);
    if (left == 0) return DeleteFileW(request.record_path) || GetLastError() == ERROR_FILE_NOT_FOUND;
    // Another tree's entries (an unfinished run's) say nothing of this one: its record stays as it is.
    if (!request.identities_known) return false;
    auto* kept = static_cast<TreeFile*>(malloc(left * sizeof(TreeFile)));
    if (kept == nullptr) return false;
    int count = 0;
    for (int i = 0; i < request.entry_count; ++i) {
        if (states[i] != ENTRY_PENDING && states[i] != ENTRY_LEFT && states[i] != ENTRY_LEFT_READ_ONLY) continue;
        kept[count] = request.entries[i];
        kept[count].flags = flags[i] | (states[i] == ENTRY_LEFT_READ_ONLY ? TREE_FILE_LEFT_READ_ONLY : 0);
        ++count;
    }
    // Files stayed that the pass had found: a quick start must not take the rest for its tree.
    TreeRecord rest = record;
    rest.flags &= ~TREE_WHOLE;
    rest.files = kept;
    rest.file_count = count;
    write_tree_record(request.record_path, rest);
    free(kept);
    return false;
}
}  // namespace

bool path_inside(const wchar_t* path, const wchar_t* folder) {
    size_t length = wcslen(folder);
    if (length == 0 || wcslen(path) <= length + 1) return false;
    if (CompareStringOrdinal(path, static_cast<int>(length), folder, static_cast<int>(length), TRUE) != CSTR_EQUAL) {
        return false;
    }
    return folder[length - 1] == L'\\' || path[length] == L'\\';
}

bool remove_recorded_tree(const RemovalRequest& request) {
    const TreeRecord& record = *request.record;
    if (!allowed(record.root_path, request)) {
        trace("tree %ls stays: outside the user's cache and temporary folders", record.root_path);
        return false;
    }
    HANDLE lock = try_update_lock(record.target);
    if (lock == INVALID_HANDLE_VALUE) {
        trace("tree %ls stays: its update lock is held", record.root_path);
        return false;
    }
    HANDLE root = open_root_for_removal(record.root_path, request.retry_deadline);
    bool record_done = false;
    if (root == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;  // removed already
        record_done = gone && (DeleteFileW(request.record_path) || GetLastError() == ERROR_FILE_NOT_FOUND);
        trace("tree %ls: %s", record.root_path, gone ? "gone already, record removed" : "stays: its root is in use");
    } else {
        // The very folder the record names: not one reached through a link, not a moved tree.
        wchar_t root_path[PATH_CAPACITY];
        bool same_root = is_recorded_root(root, record, root_path);
        auto* states = static_cast<EntryState*>(calloc(request.entry_count + 1, sizeof(EntryState)));
        auto* names = static_cast<const wchar_t**>(calloc(request.entry_count + 1, sizeof(wchar_t*)));
        auto* flags = static_cast<uint32_t*>(calloc(request.entry_count + 1, sizeof(uint32_t)));
        auto* handles = static_cast<HANDLE*>(calloc(request.entry_count + 1, sizeof(HANDLE)));
        bool ready = same_root && states != nullptr && names != nullptr && flags != nullptr && handles != nullptr;
        if (!same_root) trace("tree %ls stays: its root is not the recorded folder", record.root_path);
        for (int i = 0; ready && i < request.entry_count; ++i) flags[i] = request.entries[i].flags;
        TreeWalk walk = {root_path, &request, states, names, flags, handles};
        if (ready && remove_below(root, walk)) {
            mark_for_deletion(root, TRUE);  // refused while it holds a file that stays
            record_done = settle_record(request, states, flags);
        }
        free(states);
        free(names);
        free(flags);
        free(handles);
        CloseHandle(root);
    }
    release_tried_lock(lock, record_done);
    return record_done;
}
