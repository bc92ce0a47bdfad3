// Windows-side helpers of the cache benchmark (bench/cache_bench.sh), one mode a call:
//   cache_tools.exe exit-gap <program> [arguments...]
//       starts the program (handles inherited), waits for it and prints
//       "exited=<GetSystemTimePreciseAsFileTime after the wait> exit=<code> wall_us=<start to end>"
//   cache_tools.exe released <folder> <timeout_ms>
//       waits until the folder can be opened for deletion (no hold of it open), every 10 ms;
//       prints "released=<1|0> waited_ms=<n>"
//   cache_tools.exe list <root> [file]
//       what a start by folder listings costs without the launcher: opens every folder of the
//       tree and lists it once (the launcher's own listing code), then reads `file` whole (a tree
//       record); prints "folders=<n> entries=<n> open_us=<n> list_us=<n> read_us=<n> read_bytes=<n>"
//   cache_tools.exe admin-check <root>
//       what an elevated launcher's check of a tree costs: the launcher's own check of the root
//       and every folder (each opened, its descriptor read and judged, listed), walking on past
//       a failing folder; prints "folders=<n> trusted=<0|1> check_us=<n>"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "cache/admin_tree.h"
#include "cache/folder_listing.h"

namespace {

// Builds one argument so that the usual Windows command-line parsing gives it back unchanged.
// Plain arguments pass through as they are; an empty one must become a pair of quotes, or it would
// vanish from the command line.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote, so a run is held back until the next
        // character is known. One backslash followed by a quote comes out as 1 * 2 + 1 = 3
        // backslashes and the quote; before any other character the run is copied as it stands.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // A trailing run stands before the closing quote, so it is doubled; otherwise its last
    // backslash would escape that quote and the argument would run on into the next.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L'"';
}

// UTC in units of 100 ns since 1601, joined from the two 32-bit halves; the cast comes before the
// shift so that the high half is not lost.
unsigned long long precise_now() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Multiplies before dividing to keep fractions of a second: at 10,000,000 ticks a second, 25 ticks
// give 25,000,000 / 10,000,000 = 2 us, rounded down. The frequency is fixed while the system runs,
// so one query serves all later calls.
long long counter_us(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    return (to.QuadPart - from.QuadPart) * 1000000 / frequency.QuadPart;
}

int exit_gap(int argc, wchar_t** argv) {
    std::wstring command_line;
    for (int i = 0; i < argc; ++i) command_line += (i > 0 ? L" " : L"") + quote_argument(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    // CreateProcessW may write into the command line, hence the pointer into a mutable string.
    // Passing argv[0] as the application name means that no search path is used.
    if (!CreateProcessW(argv[0], &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        fprintf(stderr, "cache_tools: cannot start '%ls' (error %lu)\n", argv[0], GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Taken straight after the wait, ahead of the other calls, so that the stamp lies as near to
    // the program's end as possible.
    unsigned long long exited = precise_now();
    QueryPerformanceCounter(&end);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    printf("exited=%llu exit=%lu wall_us=%lld\n", exited, exit_code, counter_us(start, end));
    return 0;
}

// Any failed open counts as still held and is retried, whatever the error. Both outcomes return 0,
// so a caller has to read the printed released= value.
int released(const wchar_t* folder, DWORD timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        // Omitting FILE_SHARE_DELETE makes the open also fail while another handle has delete
        // access; asking for DELETE makes it fail while a handle does not share deletion.
        HANDLE handle = CreateFileW(folder, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. As the open comes first, a timeout of 0 still gets one attempt.
        DWORD waited = GetTickCount() - start;
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            printf("released=1 waited_ms=%lu\n", waited);
            return 0;
        }
        if (waited >= timeout_ms) {
            printf("released=0 waited_ms=%lu\n", waited);
            return 0;
        }
        Sleep(10);
    }
}

// Context for visit_entry, made anew for each folder; pending points at list_tree's own stack and
// is not owned here.
struct Walk {
    std::wstring folder;
    std::vector<std::wstring>* pending;
    unsigned long entries;
};

bool visit_entry(const ListedEntry& entry, void* context) {
    Walk& walk = *static_cast<Walk*>(context);
    ++walk.entries;
    if ((entry.facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        walk.pending->push_back(walk.folder + L"\\" + std::wstring(entry.name, entry.units));
    }
    return true;
}

// Walks depth first with an explicit stack instead of recursion, holding one folder handle at a
// time. The first folder that fails to open or list ends the run with 2 and no figures.
int list_tree(const wchar_t* root, const wchar_t* file) {
    std::vector<std::wstring> pending{root};
    unsigned long folders = 0, entries = 0;
    long long open_us = 0, list_us = 0;
    while (!pending.empty()) {
        // Copied before the pop, since visit_entry pushes subfolders onto the same vector during
        // the listing.
        std::wstring folder = pending.back();
        pending.pop_back();
        LARGE_INTEGER before, opened, listed;
        QueryPerformanceCounter(&before);
        // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT opens a
        // junction or link itself, so the walk does not follow it out of the tree or round in a
        // loop.
        HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        QueryPerformanceCounter(&opened);
        if (handle == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "cache_tools: cannot open '%ls' (error %lu)\n", folder.c_str(), GetLastError());
            return 2;
        }
        Walk walk{folder, &pending, 0};
        bool whole = list_open_folder(handle, visit_entry, &walk);
        CloseHandle(handle);
        // Read after CloseHandle, so list_us includes the cost of closing the folder.
        QueryPerformanceCounter(&listed);
        if (!whole) {
            fprintf(stderr, "cache_tools: cannot list '%ls'\n", folder.c_str());
            return 2;
        }
        ++folders;
        entries += walk.entries;
        open_us += counter_us(before, opened);
        list_us += counter_us(opened, listed);
    }
    long long read_us = 0;
    unsigned long long read_bytes = 0;
    if (file != nullptr) {
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "cache_tools: cannot open '%ls' (error %lu)\n", file, GetLastError());
            return 2;
        }
        // Static because 1 MiB is the usual size of a whole thread stack.
        static char buffer[1 << 20];
        DWORD got = 0;
        while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) read_bytes += got;
        CloseHandle(handle);
        QueryPerformanceCounter(&after);
        read_us = counter_us(before, after);
    }
    printf("folders=%lu entries=%lu open_us=%lld list_us=%lld read_us=%lld read_bytes=%llu\n", folders, entries,
           open_us, list_us, read_us, read_bytes);
    return 0;
}

int admin_check(const wchar_t* root) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    int folders = 0;
    TreeTrust trust = check_admin_only_tree(root, true, &folders);
    QueryPerformanceCounter(&end);
    printf("folders=%d trusted=%d check_us=%lld\n", folders, trust == TREE_TRUSTED ? 1 : 0,
           (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && wcscmp(argv[1], L"exit-gap") == 0) return exit_gap(argc - 2, argv + 2);
    if (argc == 4 && wcscmp(argv[1], L"released") == 0) {
        return released(argv[2], static_cast<DWORD>(wcstoul(argv[3], nullptr, 10)));
    }
    if ((argc == 3 || argc == 4) && wcscmp(argv[1], L"list") == 0) {
        return list_tree(argv[2], argc == 4 ? argv[3] : nullptr);
    }
    if (argc == 3 && wcscmp(argv[1], L"admin-check") == 0) return admin_check(argv[2]);
    fprintf(stderr, "usage: cache_tools.exe exit-gap <program> [arguments...] | released <folder> <timeout_ms> | "
                    "list <root> [file] | admin-check <root>\n");
    return 2;
}
