#include "cache/old_folders.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

namespace {
const int DEEPEST = 64;  // a folder below this many is never moved whole, nor any above it

bool same_folder(const wchar_t* a, int a_length, const wchar_t* b, int b_length) {
    return a_length == b_length && CompareStringOrdinal(a, a_length, b, b_length, TRUE) == CSTR_EQUAL;
}

const OldFolder* sorted_folders;  // of the plan being made
int by_folder_name(const void* a, const void* b) {
    const OldFolder& left = sorted_folders[*static_cast<const int*>(a)];
    const OldFolder& right = sorted_folders[*static_cast<const int*>(b)];
    return CompareStringOrdinal(left.name, left.length, right.name, right.length, TRUE) - CSTR_EQUAL;
}

// The folder named by the first `length` units of `name` among `order` (sorted by name), or -1.
int folder_named(const OldFolders& plan, const int* order, const wchar_t* name, int length) {
    int low = 0, high = plan.count;
    while (low < high) {
        const int middle = (low + high) / 2;
        const OldFolder& folder = plan.folders[order[middle]];
        const int compared = CompareStringOrdinal(folder.name, folder.length, name, length, TRUE) - CSTR_EQUAL;
        if (compared == 0) return order[middle];
        if (compared < 0) low = middle + 1;
        else high = middle;
    }
    return -1;
}

// The folders from the record's names (sorted so that the files below a folder lie together),
// each file's own folder in `folder_of` (-1 in the root). False when out of memory.
bool collect_folders(const TreeRecord& record, OldFolders* plan, int* folder_of) {
    int capacity = 0;
    int current[DEEPEST];
    for (int& at : current) at = -1;
    for (int i = 0; i < record.file_count; ++i) {
        const wchar_t* name = record.files[i].name;
        int depth = 0, own = -1;
        for (int p = 0; name[p] != L'\0'; ++p) {
            if (name[p] != L'\\') continue;
            if (depth == DEEPEST) {
                for (int at : current) {
                    if (at >= 0) plan->folders[at].as_named = false;
                }
                break;
            }
            int at = current[depth];
            if (at >= 0 && same_folder(plan->folders[at].name, plan->folders[at].length, name, p)) {
                if (wcsncmp(plan->folders[at].name, name, p) != 0) plan->folders[at].as_named = false;
            } else {
                if (plan->count == capacity) {
                    capacity = capacity == 0 ? 64 : 2 * capacity;
                    auto* grown = static_cast<OldFolder*>(realloc(plan->folders, capacity * sizeof(OldFolder)));
                    if (grown == nullptr) return false;
                    plan->folders = grown;
                }
                at = plan->count++;
                plan->folders[at] = OldFolder{name, p, i, i + 1, depth > 0 ? current[depth - 1] : -1, true, false, false,
                                              0, false};
                current[depth] = at;
                for (int d = depth + 1; d < DEEPEST; ++d) current[d] = -1;
            }
            plan->folders[at].end = i + 1;
            own = at;
            ++depth;
        }
        folder_of[i] = depth == DEEPEST ? -1 : own;
    }
    return true;
}

// Whether each folder's listing held only its recorded files and folders: as many entries as
// those (every recorded one matched). A folder with no file of its own was not listed.
void count_listed_entries(const TreeRecord& record, OldFolders* plan, const int* folder_of, const int* folder_entries,
                          int* expected) {
    for (int k = 0; k < plan->count; ++k) expected[k] = 0;
    for (int k = 0; k < plan->count; ++k) {
        if (plan->folders[k].parent >= 0) ++expected[plan->folders[k].parent];
    }
    for (int i = 0; i < record.file_count; ++i) {
        if (folder_of[i] >= 0) ++expected[folder_of[i]];
    }
    for (int i = 0; i < record.file_count; ++i) {
        if (folder_of[i] >= 0) plan->folders[folder_of[i]].nothing_else = folder_entries[i] == expected[folder_of[i]];
    }
}

// Which old folders the new version's entries lie in, and whether they spell them alike.
bool mark_new_folders(const KnownEntry* entries, int entry_count, OldFolders* plan) {
    int* order = static_cast<int*>(malloc((plan->count + 1) * sizeof(int)));
    if (order == nullptr) return false;
    for (int k = 0; k < plan->count; ++k) order[k] = k;
    sorted_folders = plan->folders;
    qsort(order, plan->count, sizeof(int), by_folder_name);
    for (int e = 0; e < entry_count; ++e) {
        const wchar_t* name = entries[e].name;
        for (int p = 0; name[p] != L'\0'; ++p) {
            if (name[p] != L'\\') continue;
            const int k = folder_named(*plan, order, name, p);
            if (k < 0) break;  // nor any folder below it
            OldFolder& folder = plan->folders[k];
            if (wcsncmp(folder.name, name, p) == 0) {
                folder.in_new = true;
            } else {
                folder.as_named = false;
            }
        }
    }
    free(order);
    return true;
}
}  // namespace

bool plan_old_folders(const TreeRecord& record, const KnownEntry* entries, int entry_count, const int* folder_entries,
                      bool (*exists)(const wchar_t* name, int length), OldFolders* plan) {
    *plan = OldFolders{};
    const int files = record.file_count;
    plan->entry_of = static_cast<int*>(malloc((files + 1) * sizeof(int)));
    plan->exactly = static_cast<bool*>(calloc(files + 1, sizeof(bool)));
    plan->rewritten = static_cast<bool*>(calloc(files + 1, sizeof(bool)));
    plan->whole_of = static_cast<int*>(malloc((files + 1) * sizeof(int)));
    int* folder_of = static_cast<int*>(malloc((files + 1) * sizeof(int)));
    bool ready = plan->entry_of != nullptr && plan->exactly != nullptr && plan->rewritten != nullptr &&
                 plan->whole_of != nullptr &&
                 folder_of != nullptr && collect_folders(record, plan, folder_of) &&
                 mark_new_folders(entries, entry_count, plan);
    int* expected = ready ? static_cast<int*>(malloc((plan->count + 1) * sizeof(int))) : nullptr;
    bool* fit = ready ? static_cast<bool*>(malloc((plan->count + 1) * sizeof(bool))) : nullptr;
    if (expected == nullptr || fit == nullptr) {
        free(expected);
        free(fit);
        free(folder_of);
        free_old_folders(plan);
        return false;
    }
    for (int i = 0; i < files; ++i) {
        plan->entry_of[i] = -1;
        plan->whole_of[i] = -1;
    }
    for (int e = 0; e < entry_count; ++e) {
        const KnownEntry& entry = entries[e];
        if (entry.up_to_date) continue;
        const TreeFile* old = find_tree_file(record.files, files, entry.name);
        if (old == nullptr) continue;
        const int i = static_cast<int>(old - record.files);
        if (old->size != entry.size || old->checksum != entry.checksum) {
            // Left for the pass to write over, unless it was left read-only.
            plan->rewritten[i] = wcscmp(old->name, entry.name) == 0 && (old->flags & TREE_FILE_LEFT_READ_ONLY) == 0;
            continue;
        }
        if (plan->entry_of[i] >= 0) continue;  // a name listed twice: the later entry is written
        plan->entry_of[i] = e;
        plan->exactly[i] = wcscmp(old->name, entry.name) == 0;
    }
    count_listed_entries(record, plan, folder_of, folder_entries, expected);
    // A folder fit to move whole, and every folder below it too (they come after it).
    for (int k = 0; k < plan->count; ++k) {
        const OldFolder& folder = plan->folders[k];
        fit[k] = folder.as_named && folder.in_new && folder.nothing_else;
    }
    for (int k = plan->count - 1; k >= 0; --k) {
        if (!fit[k] && plan->folders[k].parent >= 0) fit[plan->folders[k].parent] = false;
    }
    for (int i = 0; i < files; ++i) {
        if (plan->entry_of[i] < 0 || !plan->exactly[i]) continue;
        for (int k = folder_of[i]; k >= 0; k = plan->folders[k].parent) ++plan->folders[k].taken;
    }
    // The topmost fit folders, each with a file that moves and not yet in the target.
    for (int k = 0; k < plan->count; ++k) {
        OldFolder& folder = plan->folders[k];
        bool inside = false;
        for (int up = folder.parent; up >= 0 && !inside; up = plan->folders[up].parent) inside = plan->folders[up].whole;
        folder.whole = !inside && fit[k] && folder.taken > 0 && !exists(folder.name, folder.length);
        for (int i = folder.first; folder.whole && i < folder.end; ++i) plan->whole_of[i] = k;
    }
    free(fit);
    free(expected);
    free(folder_of);
    return true;
}

void free_old_folders(OldFolders* plan) {
    free(plan->folders);
    free(plan->entry_of);
    free(plan->exactly);
    free(plan->rewritten);
    free(plan->whole_of);
    *plan = OldFolders{};
}
