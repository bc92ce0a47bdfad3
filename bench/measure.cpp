// Starts one program under Wine (or Windows), waits for it and reports, on one line:
//   wall_us=<start to end> exit=<exit code> peak_private=<bytes> private_usage=<bytes>
//   pagefile=<bytes> reported_peak=<bytes> peak_working_set=<bytes> samples=<count>
// usage: measure.exe [--poll-ms N] <program> [arguments...]
// With --poll-ms the memory counters are read every N ms while the program runs (0: as fast
// as possible): private_usage, pagefile and reported_peak are the largest PrivateUsage,
// PagefileUsage and PeakPagefileUsage seen, peak_private the largest of the three (Wine fills
// only the pagefile counters, with the process's current anonymous memory). Without
// --poll-ms the program is only timed. Handles are inherited.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
        else quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

struct Peaks {
    SIZE_T private_usage = 0;
    SIZE_T pagefile = 0;
    SIZE_T reported_peak = 0;
    SIZE_T working_set = 0;
    unsigned long samples = 0;
};

void sample(HANDLE process, Peaks& peaks) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) return;
    ++peaks.samples;
    if (counters.PrivateUsage > peaks.private_usage) peaks.private_usage = counters.PrivateUsage;
    if (counters.PagefileUsage > peaks.pagefile) peaks.pagefile = counters.PagefileUsage;
    if (counters.PeakPagefileUsage > peaks.reported_peak) peaks.reported_peak = counters.PeakPagefileUsage;
    if (counters.PeakWorkingSetSize > peaks.working_set) peaks.working_set = counters.PeakWorkingSetSize;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    long poll_ms = -1;
    if (argc > 2 && wcscmp(argv[1], L"--poll-ms") == 0) {
        poll_ms = wcstol(argv[2], nullptr, 10);
        first = 3;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: measure.exe [--poll-ms N] <program> [arguments...]\n");
        return 2;
    }
    std::wstring command_line;
    for (int i = first; i < argc; ++i) {
        if (i > first) command_line += L' ';
        command_line += quote_argument(argv[i]);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(argv[first], &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        fprintf(stderr, "measure: cannot start '%ls' (error %lu)\n", argv[first], GetLastError());
        return 2;
    }
    Peaks peaks;
    if (poll_ms < 0) {
        WaitForSingleObject(process.hProcess, INFINITE);
    } else {
        while (WaitForSingleObject(process.hProcess, static_cast<DWORD>(poll_ms)) == WAIT_TIMEOUT) {
            sample(process.hProcess, peaks);
        }
    }
    QueryPerformanceCounter(&end);
    if (poll_ms >= 0) sample(process.hProcess, peaks);  // what is still reported after the end
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    long long wall_us = (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
    SIZE_T peak = peaks.private_usage;
    if (peaks.pagefile > peak) peak = peaks.pagefile;
    if (peaks.reported_peak > peak) peak = peaks.reported_peak;
    printf("wall_us=%lld exit=%lu peak_private=%llu private_usage=%llu pagefile=%llu reported_peak=%llu "
           "peak_working_set=%llu samples=%lu\n",
           wall_us, exit_code, static_cast<unsigned long long>(peak),
           static_cast<unsigned long long>(peaks.private_usage), static_cast<unsigned long long>(peaks.pagefile),
           static_cast<unsigned long long>(peaks.reported_peak), static_cast<unsigned long long>(peaks.working_set),
           peaks.samples);
    return 0;
}
