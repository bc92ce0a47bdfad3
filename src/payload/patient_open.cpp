#include "payload/patient_open.h"

namespace {
const DWORD FIRST_PAUSE_MS = 10;
const DWORD LONGEST_PAUSE_MS = 200;
}  // namespace

HANDLE open_patiently(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE file = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return file;
    const ULONGLONG until = GetTickCount64() + IN_USE_WAIT_MS;
    for (DWORD pause = FIRST_PAUSE_MS;; pause = pause * 2 < LONGEST_PAUSE_MS ? pause * 2 : LONGEST_PAUSE_MS) {
        const ULONGLONG now = GetTickCount64();
        if (now >= until) break;
        Sleep(static_cast<DWORD>(until - now < pause ? until - now : pause));
        file = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return file;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}
