// The console event relay against real child processes, each event handled on a thread of
// its own as the system does it, and its sharing of the child's handle with the main thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <wchar.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "launcher/child_process.h"
#include "launcher/console_relay.h"
#include "payload/file_extraction.h"

namespace {
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A report_child that sleeps `sleep_ms` and then exits with `exit_code`.
HANDLE start_child(unsigned sleep_ms, unsigned exit_code) {
    return start_process(report_child_path(), L"report_child",
                         with_environment({{L"ZT_SLEEP_MS", std::to_wstring(sleep_ms)},
                                           {L"ZT_EXIT_CODE", std::to_wstring(exit_code)}}));
}

bool still_running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

DWORD exit_code_of(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

// One handler call on a thread the test creates, like the threads the system creates for
// console events.
struct RelayCall {
    DWORD event;
    HANDLE thread = nullptr;
    BOOL result = TRUE;
    Clock::time_point started;

    explicit RelayCall(DWORD e) : event(e) {
        started = Clock::now();
        thread = CreateThread(nullptr, 0, &RelayCall::run, this, 0, nullptr);
    }
    ~RelayCall() {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // Seconds until the call returned, or -1 when it had not returned within `limit_ms`.
    double join(DWORD limit_ms = 30000) {
        if (WaitForSingleObject(thread, limit_ms) != WAIT_OBJECT_0) return -1;
        return seconds_since(started);
    }
    static DWORD WINAPI run(void* self) {
        auto call = static_cast<RelayCall*>(self);
        call->result = relay_console_event(call->event);
        return 0;
    }
};

// Ends a child that a test left running and empties the slot.
struct ChildCleanup {
    HANDLE process;
    ~ChildCleanup() {
        clear_child_process();
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
};

const DWORD ACTING_EVENTS[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                               CTRL_SHUTDOWN_EVENT};

TEST(ConsoleRelay, OtherEventsReturnAtOnceAndLeaveTheRunningChildAlone) {
    HANDLE child = start_child(60000, 42);
    ChildCleanup cleanup{child};
    publish_child_process(child);
    for (DWORD event : {3u, 4u, 7u, 100u}) {
        SCOPED_TRACE(event);
        RelayCall call(event);
        double elapsed = call.join();
        ASSERT_GE(elapsed, 0) << "the relay did not return";
        EXPECT_LT(elapsed, 2.5) << "the relay waited on the child";
        EXPECT_FALSE(call.result);
        EXPECT_TRUE(still_running(child));
    }
}

TEST(ConsoleRelay, WithNoChildPublishedEveryEventReturnsAtOnce) {
    for (DWORD event : ACTING_EVENTS) {
        SCOPED_TRACE(event);
        RelayCall call(event);
        double elapsed = call.join();
        ASSERT_GE(elapsed, 0) << "the relay did not return";
        EXPECT_LT(elapsed, 2.5);
        EXPECT_FALSE(call.result);
    }
}

class ActingEvent : public testing::TestWithParam<DWORD> {};

TEST_P(ActingEvent, ChildThatEndsWithinTheGraceKeepsItsOwnExitCode) {
    HANDLE child = start_child(1500, 42);
    ChildCleanup cleanup{child};
    publish_child_process(child);
    RelayCall call(GetParam());
    double elapsed = call.join();
    ASSERT_GE(elapsed, 0) << "the relay did not return";
    EXPECT_FALSE(call.result);
    // The relay came back only once the child had ended, and the child was not terminated.
    EXPECT_FALSE(still_running(child));
    EXPECT_EQ(exit_code_of(child), 42u);
}

INSTANTIATE_TEST_SUITE_P(Events, ActingEvent, testing::ValuesIn(ACTING_EVENTS));

TEST(ConsoleRelay, RelayAfterTheSlotIsClearedDoesNothing) {
    HANDLE child = start_child(60000, 42);
    ChildCleanup cleanup{child};
    publish_child_process(child);
    clear_child_process();
    RelayCall call(CTRL_C_EVENT);
    double elapsed = call.join();
    ASSERT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 2.5);
    EXPECT_TRUE(still_running(child));
}

TEST(ConsoleRelay, ClearingWaitsForARelayThatHoldsTheHandle) {
    HANDLE child = start_child(60000, 42);
    ChildCleanup cleanup{child};
    publish_child_process(child);
    RelayCall call(CTRL_BREAK_EVENT);
    Sleep(1000);  // the relay is in its wait on the child
    clear_child_process();
    // Only once the relay is done with the handle (its wait and the termination) may the
    // main thread close it.
    double cleared = seconds_since(call.started);
    EXPECT_GE(cleared, 4.0);
    EXPECT_LE(cleared, 20.0);
    ASSERT_GE(call.join(), 0);
    EXPECT_FALSE(still_running(child));
    EXPECT_EQ(exit_code_of(child), 0u);
}

// launch_child itself, on a thread standing for the launcher's main thread, with report_child
// as the unpacked program. Its standard handles go to NUL.
struct MainThread {
    std::atomic<unsigned long> status{0xFFFFFFFF};
    std::atomic<bool> returned{false};
    std::thread thread;
    HANDLE null_device = INVALID_HANDLE_VALUE;
    HANDLE saved_output, saved_error;

    MainThread(unsigned sleep_ms, unsigned exit_code) {
        SetEnvironmentVariableW(L"ZT_SLEEP_MS", std::to_wstring(sleep_ms).c_str());
        SetEnvironmentVariableW(L"ZT_EXIT_CODE", std::to_wstring(exit_code).c_str());
        wcscpy(child_executable_path, report_child_path().c_str());
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr);
        saved_output = GetStdHandle(STD_OUTPUT_HANDLE);
        saved_error = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, null_device);
        SetStdHandle(STD_ERROR_HANDLE, null_device);
        static wchar_t program[] = L"report_child";
        static wchar_t* argv[] = {program, nullptr};
        thread = std::thread([this] {
            status = launch_child(argv);
            returned = true;
        });
    }
    ~MainThread() {
        if (thread.joinable()) thread.join();
        SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
        SetStdHandle(STD_ERROR_HANDLE, saved_error);
        CloseHandle(null_device);
    }
};

// The child that launch_child started (a report_child of this process other than `other`),
// opened by its id once it exists.
HANDLE open_started_child(DWORD access, DWORD other = 0) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        DWORD found = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID == GetCurrentProcessId() && entry.th32ProcessID != other &&
                _wcsicmp(entry.szExeFile, L"report_child.exe") == 0) {
                found = entry.th32ProcessID;
            }
        }
        CloseHandle(snapshot);
        if (found != 0) {
            HANDLE process = OpenProcess(access, FALSE, found);
            if (process != nullptr) return process;
        }
        Sleep(25);
    }
    return nullptr;
}

class TerminatingEvent : public testing::TestWithParam<DWORD> {};

TEST_P(TerminatingEvent, ChildStillRunningAfterTheGraceIsTerminatedWithCodeZero) {
    MainThread main_thread(60000, 42);
    HANDLE child = open_started_child(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    ASSERT_NE(child, nullptr);
    Sleep(300);  // the handle is published right after the creation returns
    // The main thread is in its own wait on the child: the relay must not be held up by it.
    RelayCall call(GetParam());
    double elapsed = call.join();
    ASSERT_GE(elapsed, 0) << "the relay did not return";
    EXPECT_GE(elapsed, 4.0);
    EXPECT_LE(elapsed, 20.0);
    EXPECT_FALSE(call.result);
    ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code_of(child), 0u);
    main_thread.thread.join();
    EXPECT_EQ(main_thread.status.load(), 0u);
    CloseHandle(child);
}

INSTANTIATE_TEST_SUITE_P(Events, TerminatingEvent, testing::Values(CTRL_C_EVENT, CTRL_SHUTDOWN_EVENT));

// The handle value under which launch_child holds the child, other than `own`.
HANDLE launcher_handle_of(DWORD child_id, HANDLE own) {
    for (uintptr_t value = 4; value < 65536; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (handle != own && GetProcessId(handle) == child_id) return handle;
    }
    return nullptr;
}

// Relay threads call the handler over and over while the child ends and launch_child clears
// the slot and closes the handle. Meanwhile the test opens handle after handle to a decoy
// process; the system hands out the freed value of the child's handle again, so from the
// close on that value names the decoy. A relay that used the closed value would wait 5 s on
// the decoy and terminate it.
TEST(ConsoleRelay, RelaysRacingTheChildsEndNeverUseTheClosedHandle) {
    HANDLE decoy = start_child(60000, 42);
    ChildCleanup decoy_cleanup{decoy};
    DWORD decoy_id = GetProcessId(decoy);

    MainThread main_thread(700, 42);
    HANDLE child = open_started_child(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, decoy_id);
    ASSERT_NE(child, nullptr);
    Sleep(100);
    HANDLE closed_value = launcher_handle_of(GetProcessId(child), child);
    ASSERT_NE(closed_value, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> slow_calls{0};
    struct Relays : std::vector<std::thread> {
        std::atomic<bool>& stop;
        explicit Relays(std::atomic<bool>& s) : stop(s) {}
        ~Relays() {
            stop = true;
            for (auto& relay : *this) relay.join();
        }
    } relays(stop);
    for (int i = 0; i < 16; ++i) {
        relays.emplace_back([&, i] {
            while (!stop) {
                bool child_had_ended = WaitForSingleObject(child, 0) == WAIT_OBJECT_0;
                Clock::time_point started = Clock::now();
                relay_console_event(ACTING_EVENTS[i % 5]);
                // A call that began after the child's end has nothing to wait for.
                if (child_had_ended && seconds_since(started) > 3.0) ++slow_calls;
                ++calls;
            }
        });
    }

    ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
    std::vector<HANDLE> decoy_handles;
    while (!main_thread.returned && decoy_handles.size() < 200000) {
        decoy_handles.push_back(OpenProcess(PROCESS_ALL_ACCESS, FALSE, decoy_id));
    }
    for (int i = 0; i < 100; ++i) decoy_handles.push_back(OpenProcess(PROCESS_ALL_ACCESS, FALSE, decoy_id));
    Sleep(500);  // relays keep calling after the close
    stop = true;
    for (auto& relay : relays) relay.join();
    relays.clear();
    main_thread.thread.join();

    EXPECT_NE(std::find(decoy_handles.begin(), decoy_handles.end(), closed_value), decoy_handles.end())
        << "the closed value was not handed out again; the check saw nothing";
    EXPECT_EQ(main_thread.status.load(), 42u);
    EXPECT_TRUE(still_running(decoy)) << "a relay used the closed handle";
    EXPECT_EQ(slow_calls.load(), 0);
    EXPECT_GT(calls.load(), 16);
    for (HANDLE handle : decoy_handles) CloseHandle(handle);
    CloseHandle(child);
}
}  // namespace
