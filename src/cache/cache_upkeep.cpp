#include "cache/cache_upkeep.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "cache/admin_tree.h"
#include "cache/tree_files.h"
#include "cache/tree_check.h"
#include "cache/tree_hold.h"
#include "cache/tree_record.h"
#include "cache/tree_removal.h"
#include "cache/tree_reuse.h"
#include "launcher/console_relay.h"
#include "launcher/error_reports.h"
#include "launcher/unpack_targets.h"
#include "paths/build_constants.h"
#include "paths/path_template.h"
#include "paths/placeholders.h"
#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/directories.h"
#include "payload/file_checksum.h"
#include "payload/directories.h"
#include "payload/file_extraction.h"
#include "payload/indexed_warm_start.h"
#include "payload/launcher_record.h"
#include "payload/payload_data.h"
#include "payload/update_lock.h"

namespace {
const DWORD REMOVAL_TIME_LIMIT_MS = 5000;  // of the own per-run folder, after the child has ended
// The sweep of other trees stops once the child has ended: a root in use is not tried again, and
// it stops at its first file after this grace (a small old tree goes whole). The limit bounds
// the wait for it, should a call of the system it is in never return.
const DWORD SWEEP_GRACE_MS = 30;
const DWORD SWEEP_STOP_LIMIT_MS = 1000;
const int REUSE_CANDIDATES = 8;  // old trees tried, newest record first

bool upkeep_on = false;
bool elevated = false;  // packed requireAdministrator: the tree is one only administrators can change
bool removal_on = false;
bool per_run = false;
bool run_made_root = false;   // the per-run folder did not exist before this run
bool pass_wrote = false;
bool record_complete = false;
wchar_t tree_root[PATH_CAPACITY];
wchar_t record_path[PATH_CAPACITY];
HANDLE sweeper = nullptr;
volatile uint64_t sweep_deadline = UINT64_MAX;  // set when the child has ended
volatile uint64_t sweep_retry_deadline = UINT64_MAX;
uint64_t own_removal_deadline = UINT64_MAX;

bool wants(uint32_t option) { return (LAUNCHER_OPTIONS & option) != 0; }

// An elevated launcher keeps its records apart, in a folder only administrators can change,
// and reads none from anywhere else.
const wchar_t* records_folder() { return elevated ? L"admin-trees" : L"trees"; }

// The records folder, made when missing (an elevated launcher's is made and held before).
void make_records_folder() {
    if (!elevated) compose_keyed_path(target_directory, records_folder(), L".tree", record_path, true);
}

// An elevated launcher's own folder under the cache base (admin-trees, admin-locks), made, checked
// and held; false when it cannot be had.
bool hold_own_folder(const wchar_t* name) {
    wchar_t folder[PATH_CAPACITY];
    const bool held = compose_keyed_folder(name, folder) && hold_admin_folder(folder);
    trace("%ls folder %s", name, held ? "held, only administrators can change it" : "cannot be had: not used");
    return held;
}

// What an elevated launcher removes, or takes files from, has to be a tree only administrators can
// change.
bool trusted_if_elevated(const TreeRecord& record) {
    return !elevated || check_admin_only_tree(record.root_path) == TREE_TRUSTED;
}

// The placeholders of paths/placeholders.h whose value differs from run to run; null for the others.
const wchar_t* const PER_RUN_PLACEHOLDERS[] = {
#define ZEPRIL_PER_RUN_PLACEHOLDER(name, absolute, per_run, meaning) per_run ? L"{" #name "}" : nullptr,
    ZEPRIL_PLACEHOLDERS(ZEPRIL_PER_RUN_PLACEHOLDER)
#undef ZEPRIL_PER_RUN_PLACEHOLDER
};

bool holds_per_run_placeholder(const wchar_t* begin, const wchar_t* end) {
    for (const wchar_t* placeholder : PER_RUN_PLACEHOLDERS) {
        if (placeholder == nullptr) continue;
        size_t length = wcslen(placeholder);
        for (const wchar_t* at = begin; at + length <= end; ++at) {
            if (CompareStringOrdinal(at, static_cast<int>(length), placeholder, static_cast<int>(length), TRUE) ==
                CSTR_EQUAL) {
                return true;
            }
        }
    }
    return false;
}

// The expanded, full path of the directory spec up to the end of its first component with a per-run
// placeholder, when that is the target directory or a folder above it.
bool find_per_run_folder(wchar_t* folder) {
    const wchar_t* spec = target_directory_spec();
    const wchar_t* component = spec;
    for (const wchar_t* unit = spec;; ++unit) {
        if (*unit != L'\\' && *unit != L'/' && *unit != L'\0') continue;
        if (holds_per_run_placeholder(component, unit)) {
            size_t length = static_cast<size_t>(unit - spec);
            wchar_t prefix[PATH_CAPACITY], expanded[PATH_CAPACITY];
            if (length >= PATH_CAPACITY) return false;
            wcsncpy(prefix, spec, length);
            prefix[length] = L'\0';
            if (!expand_path_template(expanded, prefix, PATH_CAPACITY)) return false;
            DWORD full = GetFullPathNameW(expanded, PATH_CAPACITY, folder, nullptr);
            if (full == 0 || full >= PATH_CAPACITY) return false;
            size_t folder_length = wcslen(folder);
            return wcsncmp(target_directory, folder, folder_length) == 0 &&
                   (target_directory[folder_length] == L'\\' || target_directory[folder_length] == L'\0');
        }
        if (*unit == L'\0') return false;
        component = unit + 1;
    }
}

TreeRecord own_record(bool complete) {
    TreeRecord record = {};
    record.flags = (per_run ? TREE_PER_RUN : 0) | (complete ? TREE_COMPLETE : 0);
    record.root = held_root();
    memcpy(record.payload_digest, PAYLOAD_DIGEST, PAYLOAD_DIGEST_BYTES);
    record.names_payload = true;
    record.product_name = PRODUCT_NAME;
    record.directory_spec = target_directory_spec();
    record.version_text = VERSION_TEXT;
    record.target = target_directory;
    record.root_path = held_root_path();
    if (complete) record.files = tree_files(&record.file_count);
    return record;
}

// The final path of an expanded placeholder's folder; false when it cannot be opened.
// The final path of the folder at `path`; false when it cannot be opened.
bool final_folder_path(const wchar_t* path, wchar_t* place) {
    HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool found = final_path_of(folder, place);
    CloseHandle(folder);
    return found;
}

bool final_place(const wchar_t* placeholder, wchar_t* place) {
    wchar_t expanded[PATH_CAPACITY];
    return expand_path_template(expanded, placeholder, PATH_CAPACITY) && final_folder_path(expanded, place);
}

// What this run removes of the tree a record describes; false to leave it alone.
bool removable(const TreeRecord& record, bool* with_own_entries) {
    *with_own_entries = false;
    if (wcscmp(record.product_name, PRODUCT_NAME) != 0 || wcscmp(record.directory_spec, target_directory_spec()) != 0) {
        return false;
    }
    // One folder can have two spellings: the file ID tells this run's own tree.
    if (same_identity(record.root, held_root())) return false;
    bool complete = (record.flags & TREE_COMPLETE) != 0;
    if ((record.flags & TREE_PER_RUN) != 0) {
        if (!wants(LAUNCHER_OPTION_REMOVE_RUN_FOLDER)) return false;
        if (complete) return true;
        // An unpack that never ended: only the same payload knows what it was writing.
        *with_own_entries = true;
        return record_of_this_payload(record) && pass_wrote;
    }
    return wants(LAUNCHER_OPTION_REMOVE_OLD_VERSIONS) && complete && wcscmp(record.version_text, VERSION_TEXT) != 0;
}

// The places where a recorded root may lie: the user's own cache and temporary folders, by
// their final paths. Filled by the main thread before the sweep starts; read by both removals.
struct AllowedPlaces {
    wchar_t cache[PATH_CAPACITY];
    wchar_t temp[PATH_CAPACITY];
    const wchar_t* list[2];
    int count;
};
AllowedPlaces allowed;

void find_allowed_places() {
    if (allowed.count != 0) return;
    if (final_place(L"{CACHE_DIR}", allowed.cache)) allowed.list[allowed.count++] = allowed.cache;
    if (final_place(L"{TEMP}", allowed.temp)) allowed.list[allowed.count++] = allowed.temp;
}

// Removes the tree of `record` (read from `path`) with `entries`; identities are checked when known.
void remove_tree(const TreeRecord& record, const wchar_t* path, const TreeFile* entries, int entry_count,
                 bool identities_known, const volatile uint64_t* deadline, const volatile uint64_t* retry_deadline) {
    RemovalRequest request = {};
    request.record = &record;
    request.record_path = path;
    request.entries = entries;
    request.entry_count = entry_count;
    request.identities_known = identities_known;
    request.allowed_places = allowed.list;
    request.allowed_count = allowed.count;
    request.deadline = deadline;
    request.retry_deadline = retry_deadline;
    remove_recorded_tree(request);
}

// Removes the trees that earlier runs recorded and this run may remove.
DWORD WINAPI sweep_recorded_trees(void*) {
    wchar_t folder[PATH_CAPACITY], pattern[PATH_CAPACITY], path[PATH_CAPACITY];
    if (allowed.count == 0 || !compose_keyed_folder(records_folder(), folder)) return 0;
    if (_snwprintf(pattern, PATH_CAPACITY, L"%ls\\*.tree", folder) <= 0) return 0;
    pattern[PATH_CAPACITY - 1] = L'\0';
    int own_count = 0;
    const TreeFile* own_entries = pass_wrote ? tree_files(&own_count) : nullptr;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        if (_snwprintf(path, PATH_CAPACITY, L"%ls\\%ls", folder, found.cFileName) <= 0) continue;
        path[PATH_CAPACITY - 1] = L'\0';
        if (_wcsicmp(path, record_path) == 0) continue;
        TreeRecord record;
        void* storage = nullptr;
        if (!read_tree_record(path, record, &storage)) continue;  // counts as no record
        bool with_own_entries = false;
        const bool goes = removable(record, &with_own_entries) && trusted_if_elevated(record);
        trace("recorded tree %ls (version %ls): %s", record.root_path, record.version_text, goes ? "goes" : "stays");
        if (goes) {
            if (with_own_entries) {
                remove_tree(record, path, own_entries, own_count, false, &sweep_deadline, &sweep_retry_deadline);
            } else {
                remove_tree(record, path, record.files, record.file_count, true, &sweep_deadline,
                            &sweep_retry_deadline);
            }
        }
        free(storage);
    } while (GetTickCount64() < sweep_deadline && FindNextFileW(search, &found));
    FindClose(search);
    return 0;
}

// A record that another version of this product and spec left of a tree that was whole, with the
// checksums of its files.
bool reusable(const TreeRecord& record) {
    return record.names_payload && (record.flags & (TREE_COMPLETE | TREE_WHOLE | TREE_PER_RUN)) ==
                                       (TREE_COMPLETE | TREE_WHOLE) &&
           wcscmp(record.product_name, PRODUCT_NAME) == 0 &&
           wcscmp(record.directory_spec, target_directory_spec()) == 0 &&
           wcscmp(record.version_text, VERSION_TEXT) != 0 && !same_final_path(record.target, target_directory) &&
           trusted_if_elevated(record);
}

struct Candidate {
    uint64_t written;  // the record's last write
    wchar_t* path;
};

// The paths of up to REUSE_CANDIDATES reusable records, newest first; returns their number.
int find_reusable_records(Candidate* candidates) {
    wchar_t folder[PATH_CAPACITY], pattern[PATH_CAPACITY], path[PATH_CAPACITY];
    if (!compose_keyed_folder(records_folder(), folder) ||
        _snwprintf(pattern, PATH_CAPACITY, L"%ls\\*.tree", folder) <= 0) {
        return 0;
    }
    pattern[PATH_CAPACITY - 1] = L'\0';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        if (_snwprintf(path, PATH_CAPACITY, L"%ls\\%ls", folder, found.cFileName) <= 0) continue;
        path[PATH_CAPACITY - 1] = L'\0';
        TreeRecord record;
        void* storage = nullptr;
        if (!read_tree_record(path, record, &storage)) {
            trace("record %ls: cannot be read", path);
            continue;
        }
        const bool usable = reusable(record);
        if (!usable && wcscmp(record.product_name, PRODUCT_NAME) == 0) {
            trace("old tree %ls (%ls) not to take files from: flags %u%s", record.root_path, record.version_text,
                  record.flags, record.names_payload ? "" : ", no checksums");
        }
        free(storage);
        if (!usable) continue;
        const uint64_t written =
            static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32 | found.ftLastWriteTime.dwLowDateTime;
        int at = count < REUSE_CANDIDATES ? count++ : REUSE_CANDIDATES;
        if (at == REUSE_CANDIDATES && written <= candidates[REUSE_CANDIDATES - 1].written) continue;
        if (at == REUSE_CANDIDATES) free(candidates[--at].path);
        for (; at > 0 && candidates[at - 1].written < written; --at) candidates[at] = candidates[at - 1];
        candidates[at] = {written, _wcsdup(path)};
        if (candidates[at].path == nullptr) candidates[at].written = 0;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

void remove_own_tree() {
    find_allowed_places();
    TreeRecord record;
    void* storage = nullptr;
    // The record as written: it names the root this run held.
    if (!read_tree_record(record_path, record, &storage)) return;
    if ((record.flags & TREE_COMPLETE) != 0 && same_identity(record.root, held_root()) && trusted_if_elevated(record)) {
        trace("this run's tree %ls: to be removed", record.root_path);
        remove_tree(record, record_path, record.files, record.file_count, true, &own_removal_deadline,
                    &own_removal_deadline);
    }
    free(storage);
}
}  // namespace

void prepare_cache_upkeep() {
    removal_on = wants(LAUNCHER_OPTION_REMOVE_OLD_VERSIONS | LAUNCHER_OPTION_REMOVE_RUN_FOLDER);
    upkeep_on = removal_on || wants(LAUNCHER_OPTION_IDENTITY_WARM_START);
    elevated = wants(LAUNCHER_OPTION_REQUIRE_ADMINISTRATOR);
    // Its locks apart too: a removal deletes the lock file it took, which must be none that others placed.
    if (elevated) set_lock_folder(L"admin-locks", hold_own_folder(L"admin-locks"));
    if (!upkeep_on && !elevated) return;
    per_run = find_per_run_folder(tree_root);
    if (per_run) {
        run_made_root = GetFileAttributesW(tree_root) == INVALID_FILE_ATTRIBUTES || made_by_this_run(tree_root);
    } else {
        wcscpy(tree_root, target_directory);
    }
    if (!upkeep_on) return;
    if ((elevated && !hold_own_folder(records_folder())) ||
        !compose_keyed_path(target_directory, records_folder(), L".tree", record_path, false)) {
        upkeep_on = false;
        return;
    }
    collect_tree_files(tree_root);
}

void hold_existing_tree() {
    if (upkeep_on || elevated) hold_tree_root(tree_root);
}

void secure_existing_tree() {
    if (!elevated) return;
    SECURITY_ATTRIBUTES* attributes = admin_only_attributes();
    if (attributes == nullptr) fail_allocation();
    set_directory_security(attributes);
    const TreeTrust trust = check_admin_only_tree(target_directory);
    if (trust != TREE_UNTRUSTED) {
        trace("tree %ls: %s", target_directory,
              trust == TREE_MISSING ? "none yet" : "only administrators can change it");
        return;
    }
    if (!per_run) release_tree_hold();  // a held folder cannot be renamed
    wchar_t aside[PATH_CAPACITY];
    DWORD error = 0;
    if (!set_aside_tree(target_directory, aside, &error)) fail_set_aside(error);
    trace("tree %ls: a folder of it others can change (or a link); set aside as %ls", target_directory, aside);
}

void tree_pass_writes() {
    // An elevated launcher's new tree is held from its first write, so that it cannot be swapped.
    if (elevated) hold_tree_root(tree_root);
    if (!upkeep_on || !hold_tree_root(tree_root)) return;
    pass_wrote = true;
    make_records_folder();
    write_tree_record(record_path, own_record(false));
}

void tree_file_finished(const wchar_t* path, void* file, uint32_t checksum) {
    if (!upkeep_on) return;
    FileFacts facts;
    const bool known = tree_root_held() ? facts_on_volume(file, held_root().volume, &facts) : facts_of(file, &facts);
    note_tree_file(path, known ? &facts : nullptr, checksum);
}

// Why the record cannot be trusted before its files are compared, or null.
const char* untrusted_record(const TreeRecord& record) {
    if ((record.flags & TREE_COMPLETE) == 0) return "the record's pass did not end";
    if ((record.flags & TREE_WHOLE) == 0) return "the record is not whole";
    if (!record.names_payload) return "the record names no payload (of an earlier release)";
    if (!record_of_this_payload(record)) return "the record is of another payload";
    if (!same_identity(record.root, held_root())) return "the tree's root has another file ID";
    if (!same_final_path(record.root_path, held_root_path())) return "the tree's root has another final path";
    if (!same_final_path(record.target, target_directory)) return "the record is of another target";
    return nullptr;
}

bool identity_warm_start() {
    if (!wants(LAUNCHER_OPTION_IDENTITY_WARM_START)) return false;
    // Change times can be set back by anyone who may write a file's attributes: never trusted elevated.
    if (elevated || per_run || !tree_root_held()) {
        trace("warm start by identity not taken: %s",
              elevated ? "an elevated launcher's" : per_run ? "a per-run tree" : "no tree to hold");
        return false;
    }
    TreeRecord record;
    void* storage = nullptr;
    if (!read_tree_record(record_path, record, &storage)) {
        trace("warm start by identity not taken: no usable record at %ls", record_path);
        return false;
    }
    // The record of this payload, for this very tree: its root by final path and file ID.
    const char* why_not = untrusted_record(record);
    const TreeFile* main = nullptr;
    for (int i = 0; why_not == nullptr && i < record.file_count && main == nullptr; ++i) {
        if ((record.files[i].flags & TREE_FILE_MAIN) != 0) main = &record.files[i];
    }
    if (why_not == nullptr && main == nullptr) why_not = "the record names no main executable";
    TreeDifference difference = {};
    if (why_not == nullptr && !tree_matches_record(record, held_root_path(), &difference)) why_not = difference.fact;
    if (why_not == nullptr) {
        copy_wide(child_executable_path, PATH_CAPACITY, tree_root);
        append_wide(child_executable_path, PATH_CAPACITY, L"\\");
        append_wide(child_executable_path, PATH_CAPACITY, main->name);
        trace("warm start by identity taken: %d files as recorded", record.file_count);
    } else if (difference.name != nullptr) {
        trace("warm start by identity not taken: %ls differs: %s", difference.name, why_not);
    } else {
        trace("warm start by identity not taken: %s", why_not);
    }
    free(storage);
    return why_not == nullptr;
}

void tree_pass_ended() {
    bool by_identity = wants(LAUNCHER_OPTION_IDENTITY_WARM_START) && !per_run;
    if (!upkeep_on || !(pass_wrote || by_identity) || !tree_root_held()) return;
    if (!pass_wrote) make_records_folder();
    TreeRecord record = own_record(true);
    // Whole: what a quick start and the reuse by a later version trust.
    if (by_identity || wants(LAUNCHER_OPTION_REUSE_OLD_VERSIONS)) {
        flag_tree_file(child_executable_path, TREE_FILE_MAIN);
        if (tree_files_whole()) record.flags |= TREE_WHOLE;
    }
    record_complete = write_tree_record(record_path, record);
}

int reuse_old_tree() {
    if (!upkeep_on || !wants(LAUNCHER_OPTION_REUSE_OLD_VERSIONS)) return 0;
    int entry_count = 0;
    KnownEntry* entries = indexed_results(&entry_count);
    bool to_write = false;
    for (int i = 0; i < entry_count && !to_write; ++i) to_write = !entries[i].up_to_date;
    if (!to_write) return 0;
    Candidate candidates[REUSE_CANDIDATES] = {};
    const int count = find_reusable_records(candidates);
    if (count == 0) trace("no old tree to take files from");
    if (count > 0) {
        // This run's tree made, held and recorded as unfinished before the first file comes in.
        wchar_t inside[PATH_CAPACITY];
        if (_snwprintf(inside, PATH_CAPACITY, L"%ls\\*", target_directory) > 0) {
            inside[PATH_CAPACITY - 1] = L'\0';
            create_parent_directories(inside);
        }
        tree_pass_writes();
        find_allowed_places();
    }
    wchar_t final_target[PATH_CAPACITY];
    if (count > 0 && !final_folder_path(target_directory, final_target)) final_target[0] = L'\0';
    int moved = 0;
    for (int i = 0; i < count && tree_root_held(); ++i) {
        TreeRecord record;
        void* storage = nullptr;
        if (candidates[i].path == nullptr || !read_tree_record(candidates[i].path, record, &storage)) continue;
        ReuseRequest request = {&record,     candidates[i].path, allowed.list,       allowed.count, target_directory,
                                final_target, held_root().volume, entries,            entry_count};
        const ReuseOutcome outcome = reusable(record) ? reuse_recorded_tree(request, &moved) : REUSE_NOT_HELD;
        free(storage);
        if (outcome != REUSE_NOT_HELD) break;
    }
    for (int i = 0; i < count; ++i) free(candidates[i].path);
    return moved;
}

void start_cache_upkeep() {
    if (!removal_on || !tree_root_held()) return;
    find_allowed_places();
    sweeper = CreateThread(nullptr, 0, sweep_recorded_trees, nullptr, 0, nullptr);
    if (sweeper != nullptr) SetThreadPriority(sweeper, THREAD_PRIORITY_BELOW_NORMAL);
}

void finish_cache_upkeep() {
    if (!upkeep_on) return;
    bool held = tree_root_held();
    release_tree_hold();  // this run's own removal needs it let go; the values stay
    // Other trees never hold the exit: what is left of them stays in their records for the next run.
    sweep_retry_deadline = 0;
    sweep_deadline = GetTickCount64() + SWEEP_GRACE_MS;
    own_removal_deadline = GetTickCount64() + REMOVAL_TIME_LIMIT_MS;
    bool swept = true;
    if (sweeper != nullptr) {
        swept = WaitForSingleObject(sweeper, SWEEP_STOP_LIMIT_MS) == WAIT_OBJECT_0;
        CloseHandle(sweeper);
        sweeper = nullptr;
    }
    if (swept && held && per_run && run_made_root && record_complete && wants(LAUNCHER_OPTION_REMOVE_RUN_FOLDER) &&
        !session_ending()) {
        remove_own_tree();
    }
}
