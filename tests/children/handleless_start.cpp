// Starts a program with no standard handles (or, with --stdout FILE, only a standard output)
// and ends with its exit code: a start from Explorer, whose error lines reach no one.
//   handleless_start [--stdout FILE] PROGRAM
#include <windows.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
    int next = 1;
    HANDLE output = nullptr;
    if (argc > 3 && wcscmp(argv[1], L"--stdout") == 0) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        output = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        next = 3;
    }
    if (next >= argc) return 120;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[next], nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return 121;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 122;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
