// The child that test launchers start: reports what it received and behaves as the test asks
// through its environment.
//   ZT_EXIT_CODE   exit code (decimal, 32 bits; default 0)
//   ZT_SLEEP_MS    milliseconds to wait before ending
//   ZT_STDERR      a line to write to standard error
//   ZT_VERIFY      a list of "<relative name> <size> <crc32 hex>" lines; each file beside this
//                  program is checked, "verify=ok" or "verify=bad <name>" (then exit code 99)
//   ZT_REPORT_STARTUP  when set, the first lines are "started=<GetTickCount64>" and what its
//                  STARTUPINFO asks: "show_window=<wShowWindow>" with STARTF_USESHOWWINDOW, else
//                  "show_window=none"
// Output lines: "argc=N", "arg[i]=<UTF-16 units in hex>", "argtext[i]=<UTF-8>", "cwd=...",
// "self=...", "env:<NAME>=<value>" for every ZEPRIL_ variable.
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <zlib.h>

namespace {
void print_utf8(const char* prefix, const wchar_t* text) {
    static char buffer[131072];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    printf("%s%s\n", prefix, length > 0 ? buffer : "");
}

bool read_variable(const wchar_t* name, wchar_t* value, DWORD capacity) {
    DWORD length = GetEnvironmentVariableW(name, value, capacity);
    return length > 0 && length < capacity;
}

bool verify_file(const wchar_t* directory, const char* name, unsigned long long size, unsigned long crc) {
    wchar_t path[4096];
    swprintf(path, 4096, L"%ls\\%hs", directory, name);
    for (wchar_t* unit = path; *unit; ++unit) if (*unit == L'/') *unit = L'\\';
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    static unsigned char buffer[1 << 20];
    unsigned long long total = 0;
    uLong running = crc32(0, nullptr, 0);
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        running = crc32(running, buffer, got);
        total += got;
    }
    CloseHandle(file);
    return total == size && running == crc;
}

int verify_listed_files(const wchar_t* list) {
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    wchar_t* last = wcsrchr(self, L'\\');
    if (last) *last = L'\0';
    FILE* in = _wfopen(list, L"r");
    if (in == nullptr) {
        printf("verify=bad cannot-open-list\n");
        return 99;
    }
    char name[2048];
    unsigned long long size;
    unsigned long crc;
    while (fscanf(in, "%2047s %llu %lx", name, &size, &crc) == 3) {
        if (!verify_file(self, name, size, crc)) {
            printf("verify=bad %s\n", name);
            fclose(in);
            return 99;
        }
    }
    fclose(in);
    printf("verify=ok\n");
    return 0;
}

void report_startup() {
    wchar_t unused[2];
    if (GetEnvironmentVariableW(L"ZT_REPORT_STARTUP", unused, 2) == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return;
    }
    printf("started=%llu\n", static_cast<unsigned long long>(GetTickCount64()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if ((startup.dwFlags & STARTF_USESHOWWINDOW) != 0) {
        printf("show_window=%u\n", static_cast<unsigned>(startup.wShowWindow));
    } else {
        printf("show_window=none\n");
    }
    fflush(stdout);
}
}  // namespace

int wmain() {
    report_startup();
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    printf("argc=%d\n", count);
    for (int i = 0; i < count; ++i) {
        printf("arg[%d]=", i);
        for (const wchar_t* unit = arguments[i]; *unit; ++unit) printf("%04x", static_cast<unsigned>(*unit));
        printf("\n");
        char prefix[32];
        snprintf(prefix, sizeof prefix, "argtext[%d]=", i);
        print_utf8(prefix, arguments[i]);
    }
    static wchar_t text[32768];
    GetCurrentDirectoryW(32768, text);
    print_utf8("cwd=", text);
    GetModuleFileNameW(nullptr, text, 32768);
    print_utf8("self=", text);
    wchar_t* environment = GetEnvironmentStringsW();
    for (wchar_t* variable = environment; *variable; variable += wcslen(variable) + 1) {
        if (_wcsnicmp(variable, L"ZEPRIL_", 7) == 0) print_utf8("env:", variable);
    }
    FreeEnvironmentStringsW(environment);

    int verdict = 0;
    if (read_variable(L"ZT_VERIFY", text, 32768)) verdict = verify_listed_files(text);
    if (read_variable(L"ZT_STDERR", text, 32768)) {
        char line[4096];
        WideCharToMultiByte(CP_UTF8, 0, text, -1, line, sizeof line, nullptr, nullptr);
        fprintf(stderr, "%s\n", line);
    }
    fflush(stdout);
    if (read_variable(L"ZT_SLEEP_MS", text, 32768)) Sleep(static_cast<DWORD>(wcstoul(text, nullptr, 10)));
    if (verdict != 0) return verdict;
    if (read_variable(L"ZT_EXIT_CODE", text, 32768)) ExitProcess(static_cast<UINT>(wcstoul(text, nullptr, 10)));
    return 0;
}
