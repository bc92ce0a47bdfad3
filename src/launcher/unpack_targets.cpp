#include "launcher/unpack_targets.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "cache/admin_tree.h"
#include "cache/tree_hold.h"
#include "launcher/error_reports.h"
#include "paths/build_constants.h"
#include "paths/environment.h"
#include "paths/path_template.h"
#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/directories.h"
#include "payload/file_extraction.h"
#include "payload/indexed_warm_start.h"
#include "payload/launcher_record.h"
#include "payload/work_queue.h"

namespace {
wchar_t first_made_folder[PATH_CAPACITY];  // the highest folder that making the target made, or empty
bool fallen_back = false;

// Expands `spec` into `path` as a full path; false when it cannot be expanded.
bool expand_full_path(const wchar_t* spec, wchar_t* path) {
    if (!expand_path_template(path, spec, PATH_CAPACITY)) return false;
    wchar_t full_path[PATH_CAPACITY];
    DWORD length = GetFullPathNameW(path, PATH_CAPACITY, full_path, nullptr);
    if (length == 0 || length >= PATH_CAPACITY) abort();
    copy_wide(path, PATH_CAPACITY, full_path);
    return true;
}

// The values a run computes once, dropped so that another target's expansion computes its own.
void drop_run_values() {
    set_env_by_name("ZEPRIL_ONEFILE_START", nullptr);
    set_env_by_name("ZEPRIL_ONEFILE_TIME_US", nullptr);
    set_env_by_name("ZEPRIL_ONEFILE_RANDOM", nullptr);
}

bool falls_back_for(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;  // a full disk among them: the unpack reports it as without a fallback
    }
}

// Makes the folder `target` if it is missing; the error that keeps it from being one, or 0.
DWORD make_target_folder(const wchar_t* target) {
    if ((LAUNCHER_OPTIONS & LAUNCHER_OPTION_REQUIRE_ADMINISTRATOR) != 0) {
        set_directory_security(admin_only_attributes());
    }
    wchar_t inside[PATH_CAPACITY];
    copy_wide(inside, PATH_CAPACITY, target);
    append_wide(inside, PATH_CAPACITY, L"\\.");
    DWORD attributes = GetFileAttributesW(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // The highest missing folder: a per-run folder made here is still this run's own.
        copy_wide(first_made_folder, PATH_CAPACITY, target);
        for (wchar_t* cut; (cut = wcsrchr(first_made_folder, L'\\')) != nullptr;) {
            *cut = L'\0';
            if (GetFileAttributesW(first_made_folder) != INVALID_FILE_ATTRIBUTES) {
                *cut = L'\\';
                break;
            }
        }
        create_parent_directories(inside);
        attributes = GetFileAttributesW(target);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return last_directory_error() != 0 ? last_directory_error() : GetLastError();
        }
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
}

// Whether a file can be made in the folder `target`: one made and deleted at once (a read-only
// drive or folder refuses it); the error that keeps it from being made, or 0.
DWORD try_file_in(const wchar_t* target) {
    char number[32];
    snprintf(number, sizeof number, "%lu", GetCurrentProcessId());
    wchar_t probe[PATH_CAPACITY];
    copy_wide(probe, PATH_CAPACITY, target);
    append_wide(probe, PATH_CAPACITY, L"\\.zepril-write-check-");
    append_narrow(probe, PATH_CAPACITY, number);
    HANDLE file = CreateFileW(probe, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return 0;
}
}  // namespace

bool start_from_shared_tree() {
    if (SHARED_DIRECTORY_SPEC[0] == L'\0') return false;
    wchar_t root[PATH_CAPACITY];
    bool used = false;
    if (!expand_full_path(SHARED_DIRECTORY_SPEC, root)) {
        trace("shared tree not used: its spec cannot be expanded");
    } else if (hold_tree_root(root)) {  // held from the check on, so that it cannot be swapped
        if (check_admin_only_tree(root) != TREE_TRUSTED) {
            trace("shared tree %ls not used: a folder of it others can change (or a link)", root);
        } else {
            // The file workers check it; left running for the pass that follows when it is not used
            // (and ended once the child has started when it is).
            if (!start_file_work()) fail_allocation();
            used = shared_tree_up_to_date(root);
        }
        if (!used) release_tree_hold();
    } else {
        trace("shared tree %ls not used: not there", root);
    }
    if (used) {
        copy_wide(target_directory, PATH_CAPACITY, root);
        trace("target %ls (the shared tree)", target_directory);
    } else {
        drop_run_values();
    }
    return used;
}

const wchar_t* target_directory_spec() { return fallen_back ? FALLBACK_DIRECTORY_SPEC : DIRECTORY_SPEC; }

bool made_by_this_run(const wchar_t* folder) {
    const size_t length = wcslen(first_made_folder);
    return length != 0 && _wcsnicmp(folder, first_made_folder, length) == 0 &&
           (folder[length] == L'\\' || folder[length] == L'\0');
}

void fix_target_directory() {
    if (!expand_full_path(DIRECTORY_SPEC, target_directory)) fatal_spec_expansion(DIRECTORY_SPEC);
    if (FALLBACK_DIRECTORY_SPEC[0] == L'\0') return;
    DWORD error = make_target_folder(target_directory);
    if (error == 0) error = try_file_in(target_directory);
    if (error == 0 || !falls_back_for(error)) return;
    first_made_folder[0] = L'\0';  // what it made, if anything, is not the target's
    trace("target %ls cannot be made or written (error %lu): the fallback's", target_directory, error);
    drop_run_values();
    fallen_back = true;
    if (!expand_full_path(FALLBACK_DIRECTORY_SPEC, target_directory)) fatal_spec_expansion(FALLBACK_DIRECTORY_SPEC);
}
