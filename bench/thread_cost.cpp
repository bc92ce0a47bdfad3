// What a thread costs under this system: starts threads one at a time, as the launcher starts
// its workers (each one running before the next is made), parks them, and prints
//   threads=N stack=<asked> create_us=<median CreateThread call> start_us=<median from the call
//   to the thread's first line> total_us=<all of them, one after another> private_delta=<bytes>
//   stack_committed=<bytes of the first thread's stack region committed, at its first line>
//   stack_reserved=<bytes of that region>
// Private bytes as bench/measure.cpp reads them (Wine fills only the pagefile counters).
//   thread_cost.exe THREADS STACK_BYTES [reserve|commit] [release] [shell32]
// STACK_BYTES 0 takes the executable's default; "reserve" passes it as the reservation
// (STACK_SIZE_PARAM_IS_A_RESERVATION), "commit" as the initial commit; "release" has every
// thread reset its stack pages below 64 KiB under its frame (payload/thread_stack.cpp's way)
// before it reports ready; "shell32" loads shell32.dll first, as the launcher does (every
// loaded library sees each new thread).
#include <windows.h>
#include <psapi.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "payload/thread_stack.h"  // the launcher's own, compiled in

namespace {
HANDLE ready_event;
HANDLE quit_event;
bool release_stack = false;
volatile LONG64 started_at;  // QueryPerformanceCounter at the thread's first line
SIZE_T committed_at_start = 0, reserved = 0;
volatile LONG first = 1;

LONG64 counter() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double micros(LONG64 ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) * 1e6 / static_cast<double>(frequency.QuadPart);
}

SIZE_T private_bytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    return counters.PrivateUsage > counters.PagefileUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// Committed and reserved bytes of the stack region that holds `address`.
void stack_region(const void* address, SIZE_T* committed, SIZE_T* whole) {
    MEMORY_BASIC_INFORMATION region;
    VirtualQuery(address, &region, sizeof region);
    uintptr_t base = reinterpret_cast<uintptr_t>(region.AllocationBase);
    uintptr_t at = base;
    *committed = 0;
    while (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == sizeof region &&
           region.AllocationBase == reinterpret_cast<void*>(base)) {
        if (region.State == MEM_COMMIT) *committed += region.RegionSize;
        at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    *whole = at - base;
}

DWORD WINAPI parked(void*) {
    started_at = counter();
    volatile char here = 0;
    if (InterlockedExchange(&first, 0)) stack_region(const_cast<char*>(&here), &committed_at_start, &reserved);
    if (release_stack) release_unused_stack();
    SetEvent(ready_event);
    WaitForSingleObject(quit_event, INFINITE);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: thread_cost.exe THREADS STACK_BYTES [reserve|commit] [release] [shell32]\n");
        return 2;
    }
    int count = atoi(argv[1]);
    SIZE_T stack = static_cast<SIZE_T>(strtoull(argv[2], nullptr, 10));
    DWORD flags = 0;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "reserve") == 0) flags |= STACK_SIZE_PARAM_IS_A_RESERVATION;
        else if (strcmp(argv[i], "release") == 0) release_stack = true;
        else if (strcmp(argv[i], "shell32") == 0) LoadLibraryW(L"shell32.dll");
    }
    ready_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    quit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    std::vector<double> create_us, start_us;
    SIZE_T before = private_bytes();
    LONG64 all_from = counter();
    for (int i = 0; i < count; ++i) {
        LONG64 from = counter();
        HANDLE thread = CreateThread(nullptr, stack, parked, nullptr, flags, nullptr);
        LONG64 returned = counter();
        if (thread == nullptr) {
            fprintf(stderr, "thread_cost: CreateThread failed (%lu)\n", GetLastError());
            return 1;
        }
        WaitForSingleObject(ready_event, INFINITE);
        create_us.push_back(micros(returned - from));
        start_us.push_back(micros(started_at - from));
        threads.push_back(thread);
    }
    double total = micros(counter() - all_from);
    SIZE_T after = private_bytes();
    SetEvent(quit_event);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
    auto median = [](std::vector<double> values) {
        if (values.empty()) return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    printf("threads=%d stack=%llu create_us=%.0f start_us=%.0f total_us=%.0f private_delta=%lld "
           "stack_committed=%llu stack_reserved=%llu\n",
           count, static_cast<unsigned long long>(stack), median(create_us), median(start_us), total,
           static_cast<long long>(after) - static_cast<long long>(before),
           static_cast<unsigned long long>(committed_at_start), static_cast<unsigned long long>(reserved));
    return 0;
}
