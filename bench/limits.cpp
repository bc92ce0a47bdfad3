// The limits of a start's file work under Wine (or Windows), for the launcher's starts to be
// measured against:
//   write  make the tree's folders, then per file CreateFileW(CREATE_ALWAYS), one WriteFile of its
//          whole contents from memory, CloseHandle; the files handed out in list order to T threads
//   read   per file of an unpacked tree: open, ReadFile in 1 MiB pieces up to the read that returns
//          nothing, CRC-32, close; T threads
// Only the file work is timed: the contents are read into memory first (write), and the target
// must not exist (write) or be the unpacked tree (read).
// usage: limits.exe write <source tree> <list file> <target folder> <threads>
//        limits.exe read <list file> <tree> <threads>
// The list file has one "<size> <relative name>" line per file (UTF-8, '\' separated). Prints
// seconds=<the timed part> cpu_seconds=<the process's processor time in it>.
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
struct Entry {
    std::wstring name;
    unsigned long long size;
    std::vector<unsigned char> contents;  // write only
};

std::vector<Entry> entries;
std::wstring target;
volatile LONG next_entry = -1;
volatile LONG failures = 0;
const DWORD PIECE = 1u << 20;

std::wstring widen(const std::string& text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

void read_list(const wchar_t* path) {
    FILE* list = _wfopen(path, L"rb");
    if (list == nullptr) exit(2);
    char line[8192];
    while (fgets(line, sizeof line, list) != nullptr) {
        char* end = nullptr;
        unsigned long long size = strtoull(line, &end, 10);
        if (end == line || *end != ' ') continue;
        std::string name(end + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        entries.push_back({widen(name), size, {}});
    }
    fclose(list);
}

void load_contents(const std::wstring& source) {
    for (Entry& entry : entries) {
        HANDLE file = CreateFileW((source + L"\\" + entry.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) exit(2);
        entry.contents.resize(entry.size);
        DWORD got = 0;
        for (unsigned long long done = 0; done < entry.size; done += got) {
            DWORD wanted = entry.size - done < PIECE ? static_cast<DWORD>(entry.size - done) : PIECE;
            if (!ReadFile(file, entry.contents.data() + done, wanted, &got, nullptr) || got == 0) exit(2);
        }
        CloseHandle(file);
    }
}

// The folders of every file, each made once, parents first.
void make_folders() {
    std::vector<std::wstring> made;
    for (const Entry& entry : entries) {
        for (size_t at = entry.name.find(L'\\'); at != std::wstring::npos; at = entry.name.find(L'\\', at + 1)) {
            std::wstring folder = entry.name.substr(0, at);
            bool seen = false;
            for (const auto& done : made) seen = seen || done == folder;
            if (seen) continue;
            CreateDirectoryW((target + L"\\" + folder).c_str(), nullptr);
            made.push_back(folder);
        }
    }
}

DWORD WINAPI write_files(void*) {
    for (;;) {
        LONG i = InterlockedIncrement(&next_entry);
        if (i >= static_cast<LONG>(entries.size())) return 0;
        const Entry& entry = entries[static_cast<size_t>(i)];
        HANDLE file = CreateFileW((target + L"\\" + entry.name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                  nullptr);
        DWORD written = 0;
        if (file == INVALID_HANDLE_VALUE ||
            (entry.size > 0 && !WriteFile(file, entry.contents.data(), static_cast<DWORD>(entry.size), &written,
                                          nullptr))) {
            InterlockedIncrement(&failures);
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
}

DWORD WINAPI read_files(void*) {
    std::vector<unsigned char> buffer(PIECE);
    for (;;) {
        LONG i = InterlockedIncrement(&next_entry);
        if (i >= static_cast<LONG>(entries.size())) return 0;
        const Entry& entry = entries[static_cast<size_t>(i)];
        HANDLE file = CreateFileW((target + L"\\" + entry.name).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            InterlockedIncrement(&failures);
            continue;
        }
        uLong crc = crc32(0, nullptr, 0);
        DWORD got = 0;
        while (ReadFile(file, buffer.data(), PIECE, &got, nullptr) && got > 0) crc = crc32(crc, buffer.data(), got);
        CloseHandle(file);
        if (crc == 0x12345678u) InterlockedIncrement(&failures);  // keeps the CRC-32 computed
    }
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool write = argc == 6 && wcscmp(argv[1], L"write") == 0;
    const bool read = argc == 5 && wcscmp(argv[1], L"read") == 0;
    if (!write && !read) {
        fprintf(stderr, "usage: limits.exe write <source> <list> <target> <threads> | read <list> <tree> <threads>\n");
        return 2;
    }
    read_list(argv[write ? 3 : 2]);
    target = argv[write ? 4 : 3];
    const int threads = _wtoi(argv[write ? 5 : 4]);
    if (write) load_contents(argv[2]);
    LARGE_INTEGER start, end, frequency;
    FILETIME created, exited, kernel_before, user_before, kernel_after, user_after;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel_before, &user_before);
    QueryPerformanceCounter(&start);
    if (write) {
        CreateDirectoryW(target.c_str(), nullptr);
        make_folders();
    }
    std::vector<HANDLE> handles;
    for (int i = 1; i < threads; ++i) {
        handles.push_back(CreateThread(nullptr, 0, write ? write_files : read_files, nullptr, 0, nullptr));
    }
    (write ? write_files : read_files)(nullptr);
    if (!handles.empty()) WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel_after, &user_after);
    auto ticks = [](const FILETIME& time) {
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    const double cpu = (ticks(kernel_after) - ticks(kernel_before) + ticks(user_after) - ticks(user_before)) / 1e7;
    printf("seconds=%.6f cpu_seconds=%.6f failures=%ld\n",
           static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart), cpu, failures);
    return failures == 0 ? 0 : 1;
}
