// The progress window and the failure window on a display (run by progress_display_test.sh
// under Xvfb, never without one): what a watcher polling the desktop's top-level windows sees.
// ZT_DISPLAY_DPI gives the display's DPI (default 96).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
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
    // EnumWindows takes a plain function pointer, so the lambda cannot capture; the process id and
    // the result list travel to it through the LPARAM in this struct.
    struct Search {
        DWORD process_id;
        std::vector<SeenWindow> found;
    } search = {process_id, {}};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // Returning TRUE goes on to the next window; FALSE would end the enumeration at the
            // first window of another process.
            if (owner != search->process_id || !IsWindowVisible(window)) return TRUE;
            wchar_t name[64] = L"";
            GetClassNameW(window, name, 64);
            search->found.push_back({window, name});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Takes a new snapshot on each call. nullopt means no visible window of that class at that moment;
// one may still appear or vanish right after.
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
    // Fatal, because an unseen window leaves the two flags below at false and they would pass
    // without having been measured.
    ASSERT_TRUE(watch.seen);
    EXPECT_FALSE(watch.ever_foreground);
    EXPECT_FALSE(watch.activating);
    // 380 by 76 at 96 DPI, scaled, and the border, in the middle of Xvfb's 1024 by 768 screen.
    wchar_t dpi_text[16] = L"96";
    GetEnvironmentVariableW(L"ZT_DISPLAY_DPI", dpi_text, 16);
    const int dpi = _wtoi(dpi_text);
    // At 144 DPI the width is 380 * 144 / 96 = 570, plus 2 for the border, 572; the height is 114
    // + 2 = 116.
    EXPECT_EQ(watch.rect.right - watch.rect.left, MulDiv(380, dpi, 96) + 2);
    EXPECT_EQ(watch.rect.bottom - watch.rect.top, MulDiv(76, dpi, 96) + 2);
    EXPECT_NEAR((watch.rect.left + watch.rect.right) / 2, 512, 2);
    ASSERT_GE(watch.child_window_ms, 0) << "the child's window never showed";
    // The 100 ms leave room for polling and for closing the window: with the child's window first
    // noted at 900 ms, a last sighting at 990 passes and one at 1010 fails.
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

// What a launcher started with no standard handles (as Explorer starts it) showed in its message
// box, which the test then closes with OK.
struct FailureBox {
    bool shown = false;
    bool progress_window_with_it = false;
    std::wstring title;
    std::wstring text;
    DWORD exit_code = 0;
};

FailureBox failure_box(const std::string& launcher) {
    FailureBox seen;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and no handles
    PROCESS_INFORMATION process = {};
    std::wstring line = L"\"" + test_launcher(launcher) + L"\"";
    if (!CreateProcessW(test_launcher(launcher).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return seen;
    }
    CloseHandle(process.hThread);
    std::optional<HWND> box;
    const Clock::time_point start = Clock::now();
    while (!box && WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT && ms_since(start) < 30000) {
        box = window_of_class(process.dwProcessId, L"#32770");
    }
    if (box) {
        seen.shown = true;
        seen.progress_window_with_it = window_of_class(process.dwProcessId, PROGRESS_WINDOW_CLASS).has_value();
        wchar_t text[8192] = L"";
        GetWindowTextW(*box, text, 8192);
        seen.title = text;
        GetDlgItemTextW(*box, 0xFFFF, text, 8192);  // the message box's text
        seen.text = text;
        SendMessageW(GetDlgItem(*box, IDOK), BM_CLICK, 0, 0);
    }
    WaitForSingleObject(process.hProcess, 10000);
    GetExitCodeProcess(process.hProcess, &seen.exit_code);
    CloseHandle(process.hProcess);
    return seen;
}

// A name in its folder's listing (a link to a device has no attributes under Wine).
bool listed(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// The tree with only its data folder; removed from Linux, which takes links as they are.
void make_folders(const std::wstring& tree) {
    if (directory_exists(tree)) {
        ASSERT_EQ(run_on_host(L"/bin/rm -rf " + unix_path_of(tree), [&] { return !directory_exists(tree); }), "");
    }
    CreateDirectoryW(tree.c_str(), nullptr);
    CreateDirectoryW((tree + L"\\data").c_str(), nullptr);
}

// A failing start whose error line reaches no one shows it in one message box, below a sentence
// that says what to do about it; with a standard output the line goes there and no box comes.
TEST(FailureWindow, ShowsWhatToDoAndTheErrorLineOnceWhenNoStandardHandleTakesIt) {
    const std::wstring tree = test_tree("progress_gui"), no_program_tree = test_tree("progress_no_program");
    const std::string open_line = "Error, failed to open '" + utf8(tree) + "\\data\\big.bin' for writing.";
    HANDLE held = INVALID_HANDLE_VALUE;  // the file another program holds
    const struct {
        const char* what;
        const char* launcher;
        std::function<void()> setup;
        std::wstring sentence;  // how the text starts
        std::string line;       // how the line below it starts
        bool whole;             // the sentence and the line are all the text
    } rows[] = {
        {"a folder where a file goes", "progress_gui",
         [&] {
             make_folders(tree);
             CreateDirectoryW((tree + L"\\data\\big.bin").c_str(), nullptr);
         },
         PRODUCT_NAME + L" could not be started. The details below may help its publisher.", open_line, true},
        {"a damaged launcher", "progress_damaged", [&] { remove_tree(tree); },
         L"The file " + test_launcher("progress_damaged") + L" is damaged. Download it again, then start the new copy.",
         "Error, couldn't decode attached data.", true},
        {"a full disk", "progress_gui",
         [&] {
             make_folders(tree);  // the file a link to Linux's /dev/full, whose writes fail with ENOSPC
             const std::wstring file = tree + L"\\data\\big.bin";
             ASSERT_EQ(run_on_host(L"/bin/ln -s /dev/full " + unix_path_of(file), [&] { return listed(file); }), "");
         },
         L"The drive is full: the folder " + tree + L" could not be written. Free some space on that drive, then start "
         L"the program again.",
         "Error, couldn't unpack file to target path. ([Error 112] ", false},
        {"a file another program holds", "progress_gui",
         [&] {
             make_folders(tree);
             held = CreateFileW((tree + L"\\data\\big.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr);
             ASSERT_NE(held, INVALID_HANDLE_VALUE);
         },
         L"The file " + tree + L"\\data\\big.bin is in use by another program, so it could not be replaced.",
         "Error, ", false},
        {"a program that cannot start", "progress_no_program", [&] { remove_tree(no_program_tree); },
         L"The program " + no_program_tree + L"\\app.exe could not be started: ", "Error, couldn't launch child ([Error ",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.setup();
        const FailureBox box = failure_box(row.launcher);
        ASSERT_TRUE(box.shown) << "no message box";
        EXPECT_FALSE(box.progress_window_with_it);
        EXPECT_EQ(box.title, PRODUCT_NAME);
        const size_t gap = box.text.find(L"\n\n");
        ASSERT_NE(gap, std::wstring::npos) << utf8(box.text);
        EXPECT_EQ(box.text.rfind(row.sentence, 0), 0u) << utf8(box.text);
        EXPECT_EQ(box.text.find(L"Error, "), gap + 2) << utf8(box.text);
        EXPECT_EQ(box.text.substr(0, gap).find(L"%1"), std::wstring::npos) << utf8(box.text);
        EXPECT_EQ(utf8(box.text.substr(gap + 2)).rfind(row.line, 0), 0u) << utf8(box.text);
        if (row.whole) {
            EXPECT_EQ(utf8(box.text), utf8(row.sentence) + "\n\n" + row.line);
        }
        EXPECT_EQ(box.exit_code, 2u);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    }

    make_folders(tree);
    CreateDirectoryW((tree + L"\\data\\big.bin").c_str(), nullptr);
    StartedProcess redirected(test_launcher("progress_gui"), L"\"" + test_launcher("progress_gui") + L"\"");
    bool any_box = false;
    while (WaitForSingleObject(redirected.handle(), 5) == WAIT_TIMEOUT) {
        any_box = any_box || window_of_class(redirected.id(), L"#32770").has_value();
    }
    RunResult result = redirected.finish();
    EXPECT_FALSE(any_box);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_NE(result.err.find(open_line), std::string::npos) << result.err;
    remove_tree(tree);
    remove_tree(no_program_tree);
}
}  // namespace
