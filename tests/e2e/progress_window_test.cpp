// The progress window and the failure window on a display (run by progress_display_test.sh
// under Xvfb, never without one): what a watcher polling the desktop's top-level windows sees.
// ZT_DISPLAY_DPI gives the display's DPI (default 96).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {
using Clock = std::chrono::steady_clock;
const wchar_t* const PROGRESS_WINDOW_CLASS = L"ZeprilOnefileProgress";
const std::wstring PRODUCT_NAME = L"Holvanterra Bot";

struct SeenWindow {
    HWND window;
    std::wstring class_name;
};

// The visible top-level windows of a process.
std::vector<SeenWindow> windows_of(DWORD process_id) {
    struct Search {
        DWORD process_id;
        std::vector<SeenWindow> found;
    } search = {process_id, {}};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != search->process_id || !IsWindowVisible(window)) return TRUE;
            wchar_t name[64] = L"";
            GetClassNameW(window, name, 64);
            search->found.push_back({window, name});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::optional<HWND> window_of_class(DWORD process_id, const std::wstring& class_name) {
    for (const SeenWindow& seen : windows_of(process_id)) {
        if (seen.class_name == class_name) return seen.window;
    }
    return std::nullopt;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a watcher saw of the progress window while a launcher ran.
struct Watch {
    bool seen = false;
    bool ever_foreground = false;
    bool activating = false;  // without WS_EX_NOACTIVATE, or topmost
    RECT rect = {};
    double first_seen_ms = -1;
    double last_seen_ms = -1;
    double child_window_ms = -1;  // the child's first window (class ZtWindowChild)
    double marker_ms = -1;        // the file `marker` first there
    double bar_moved_ms = -1;     // the bar first at 1 % or more
    bool seen_with_output = false;  // our window still there once the child had written
    RunResult result;
};

// The bar's position in thousandths, -1 when it does not answer.
int bar_position(HWND frame) {
    HWND bar = FindWindowExW(frame, nullptr, L"msctls_progress32", nullptr);
    DWORD_PTR position = 0;
    if (bar == nullptr || SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 200, &position) == 0) return -1;
    return static_cast<int>(position);
}

Watch watch_launcher(const std::string& name, const RunOptions& options, const std::wstring& marker = L"") {
    Watch watch;
    StartedProcess launcher(test_launcher(name), L"\"" + test_launcher(name) + L"\"", options);
    const Clock::time_point start = Clock::now();
    while (WaitForSingleObject(launcher.handle(), 2) == WAIT_TIMEOUT && ms_since(start) < 60000) {
        const bool output = !launcher.out_so_far().empty();
        if (watch.marker_ms < 0 && !marker.empty() && file_exists(marker)) watch.marker_ms = ms_since(start);
        if (std::optional<HWND> ours = window_of_class(launcher.id(), PROGRESS_WINDOW_CLASS)) {
            if (!watch.seen) watch.first_seen_ms = ms_since(start);
            watch.seen = true;
            watch.last_seen_ms = ms_since(start);
            if (watch.bar_moved_ms < 0 && watch.child_window_ms < 0 && bar_position(*ours) >= 10) {
                watch.bar_moved_ms = ms_since(start);
            }
            watch.seen_with_output = watch.seen_with_output || output;
            watch.ever_foreground = watch.ever_foreground || GetForegroundWindow() == *ours;
            const LONG_PTR ex = GetWindowLongPtrW(*ours, GWL_EXSTYLE);
            watch.activating = watch.activating || (ex & WS_EX_NOACTIVATE) == 0 || (ex & WS_EX_TOPMOST) != 0;
            GetWindowRect(*ours, &watch.rect);
        }
        if (watch.child_window_ms < 0) {
            DWORD child = 0;
            HWND found = FindWindowW(L"ZtWindowChild", nullptr);
            if (found != nullptr && GetWindowThreadProcessId(found, &child) != 0 && IsWindowVisible(found)) {
                watch.child_window_ms = ms_since(start);
            }
        }
    }
    watch.result = launcher.finish();
    return watch;
}

TEST(ProgressWindow, ShowsWithoutFocusCentredAndIsGoneWhenTheChildsWindowAppears) {
    remove_tree(test_tree("progress_window"));
    Watch watch = watch_launcher("progress_window", with_environment({{L"ZT_WINDOW_AFTER_MS", L"300"}}));
    EXPECT_EQ(watch.result.exit_code, 0u) << watch.result.err;
    ASSERT_TRUE(watch.seen);
    EXPECT_FALSE(watch.ever_foreground);
    EXPECT_FALSE(watch.activating);
    // 380 by 76 at 96 DPI, scaled, and the border, in the middle of Xvfb's 1024 by 768 screen.
    wchar_t dpi_text[16] = L"96";
    GetEnvironmentVariableW(L"ZT_DISPLAY_DPI", dpi_text, 16);
    const int dpi = _wtoi(dpi_text);
    EXPECT_EQ(watch.rect.right - watch.rect.left, MulDiv(380, dpi, 96) + 2);
    EXPECT_EQ(watch.rect.bottom - watch.rect.top, MulDiv(76, dpi, 96) + 2);
    EXPECT_NEAR((watch.rect.left + watch.rect.right) / 2, 512, 2);
    ASSERT_GE(watch.child_window_ms, 0) << "the child's window never showed";
    EXPECT_LE(watch.last_seen_ms, watch.child_window_ms + 100);
}

// At the delay (150 ms after the first write) the window is there within 50 ms, and its bar moves
// before the child's window comes: on a cold start and on a repair that writes one small file and
// checks the 3000 others.
TEST(ProgressWindow, ShowsAtTheDelayAndItsBarMovesOnAColdStartAndARepair) {
    const std::wstring tree = test_tree("progress_timed");
    const double DELAY_MS = 150;
    const struct {
        const char* what;
        bool repair;
        const wchar_t* first_written;
    } rows[] = {
        {"cold start", false, L"app.exe"},
        {"repair", true, L"f0\\file0.bin"},
    };
    const RunOptions options = with_environment({{L"ZT_WINDOW_AFTER_MS", L"300"}});
    // A hidden window of the watcher's own keeps Wine's desktop process up between starts, as a
    // desktop always is on Windows: otherwise a launcher's first window call starts it, and that
    // holds up the launcher and the watcher alike.
    HWND keeper = CreateWindowExW(0, L"STATIC", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(keeper, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        remove_tree(tree);
        if (row.repair) {
            ASSERT_EQ(run_launcher(test_launcher("progress_timed")).exit_code, 0u);
            ASSERT_TRUE(DeleteFileW((tree + L"\\" + row.first_written).c_str()));
        }
        Watch watch = watch_launcher("progress_timed", options, tree + L"\\" + row.first_written);
        EXPECT_EQ(watch.result.exit_code, 0u) << watch.result.err;
        ASSERT_TRUE(watch.seen);
        ASSERT_GE(watch.marker_ms, 0);
        printf("%s: window %.0f ms after the first write, bar at 1 %% %.0f ms after the window\n", row.what,
               watch.first_seen_ms - watch.marker_ms, watch.bar_moved_ms - watch.first_seen_ms);
        EXPECT_LE(watch.first_seen_ms - watch.marker_ms, DELAY_MS + 50);
        EXPECT_GE(watch.bar_moved_ms, 0) << "the bar stayed under 1 % until the child's window";
    }
    DestroyWindow(keeper);
    remove_tree(tree);
}

TEST(ProgressWindow, IsGoneBeforeAConsoleChildsFirstLine) {
    remove_tree(test_tree("progress_gui"));
    Watch watch = watch_launcher("progress_gui", RunOptions());
    EXPECT_EQ(watch.result.exit_code, 0u) << watch.result.err;
    EXPECT_EQ(report_value(watch.result.out, "argc"), "1");
    EXPECT_FALSE(watch.seen_with_output);
}

TEST(ProgressWindow, NoneWhenTheLauncherIsStartedHiddenOrMinimised) {
    for (WORD show : {SW_HIDE, SW_SHOWMINNOACTIVE}) {
        SCOPED_TRACE(show);
        remove_tree(test_tree("progress_window"));
        RunOptions options;
        options.show_window = show;
        Watch watch = watch_launcher("progress_window", options);
        EXPECT_EQ(watch.result.exit_code, 0u);
        EXPECT_FALSE(watch.seen);
    }
}

// A failing start (a folder where a file goes) whose error line reaches no one shows it in one
// message box; with a standard output the line goes there and no box comes.
TEST(FailureWindow, ShowsTheErrorLineOnceWhenNoStandardHandleTakesIt) {
    const std::wstring tree = test_tree("progress_gui");
    remove_tree(tree);
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    CreateDirectoryW((tree + L"\\data").c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\data\\big.bin").c_str(), nullptr));
    const std::string expected = "Error, failed to open '" + utf8(tree) + "\\data\\big.bin' for writing.";

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and no handles
    PROCESS_INFORMATION process = {};
    std::wstring line = L"\"" + test_launcher("progress_gui") + L"\"";
    ASSERT_TRUE(CreateProcessW(test_launcher("progress_gui").c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    CloseHandle(process.hThread);
    std::optional<HWND> box;
    const Clock::time_point start = Clock::now();
    while (!box && WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT && ms_since(start) < 30000) {
        box = window_of_class(process.dwProcessId, L"#32770");
    }
    ASSERT_TRUE(box.has_value()) << "no message box";
    EXPECT_FALSE(window_of_class(process.dwProcessId, PROGRESS_WINDOW_CLASS).has_value());
    wchar_t text[8192] = L"";
    GetWindowTextW(*box, text, 8192);
    EXPECT_EQ(std::wstring(text), PRODUCT_NAME);
    GetDlgItemTextW(*box, 0xFFFF, text, 8192);  // the message box's text
    EXPECT_EQ(utf8(text), expected);
    SendMessageW(GetDlgItem(*box, IDOK), BM_CLICK, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 2u);

    remove_tree(tree);
    CreateDirectoryW(tree.c_str(), nullptr);
    CreateDirectoryW((tree + L"\\data").c_str(), nullptr);
    CreateDirectoryW((tree + L"\\data\\big.bin").c_str(), nullptr);
    StartedProcess redirected(test_launcher("progress_gui"), line);
    bool any_box = false;
    while (WaitForSingleObject(redirected.handle(), 5) == WAIT_TIMEOUT) {
        any_box = any_box || window_of_class(redirected.id(), L"#32770").has_value();
    }
    RunResult result = redirected.finish();
    EXPECT_FALSE(any_box);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
    remove_tree(tree);
}
}  // namespace
