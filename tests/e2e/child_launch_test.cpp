// Built launchers starting their program: exit status, failed launches, arguments,
// environment, standard streams and console events.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {
using Clock = std::chrono::steady_clock;

std::string without_carriage_returns(std::string text) {
    // Captured output may end its lines with "\r\n", while the expected strings end with "\n".
    // Dropping every '\r' lets the two be compared directly, but it also drops any '\r' inside the
    // text itself, so arguments are compared in hex instead.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Four lowercase hex digits for each UTF-16 unit, with no separator: L"a b" gives "006100200062",
// and a character outside the basic plane such as U+1F600 gives its surrogate pair, "d83dde00". An
// empty string gives an empty result.
std::string hex_units(const std::wstring& text) {
    std::string hex;
    char unit_text[8];
    for (wchar_t unit : text) {
        snprintf(unit_text, sizeof unit_text, "%04x", static_cast<unsigned>(unit));
        hex += unit_text;
    }
    return hex;
}

std::string system_text(DWORD code) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function writes a pointer to a buffer it allocates,
    // hence the cast of &text. Ignoring inserts keeps placeholders such as %1 as they are, since
    // no arguments are supplied.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                   code, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
    // text stays null when the code has no message, which gives an empty result. The copy has to
    // be made before LocalFree releases the buffer.
    std::string result = text != nullptr ? text : "";
    LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n')) result.pop_back();
    return result;
}

// The result has no trailing backslash. A path without a backslash comes back whole, because rfind
// then returns npos.
std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// A launcher started with the given variables, its output captured and its process id known.
struct StartedLauncher {
    StartedProcess process;
    StartedLauncher(const std::wstring& launcher, const std::map<std::wstring, std::optional<std::wstring>>& variables)
        : process(launcher, widen(quote_argument(launcher)), with_environment(variables)) {}
    // Can be called while the launcher still runs, which is how the console test polls for the
    // child's id.
    std::string output() const { return without_carriage_returns(process.out_so_far()); }
    // Meaningful once the process has ended; until then Windows reports STILL_ACTIVE (259).
    // Callers therefore wait on the handle first.
    DWORD exit_code() const {
        DWORD code = 0;
        GetExitCodeProcess(process.handle(), &code);
        return code;
    }
};

TEST(ChildExit, ChildsFullExitCodeAndItsStreamsReachTheCaller) {
    remove_tree(test_tree("child_status"));
    // The values reveal a narrowed status: cut to 8 bits, 1000 would arrive as 232. 3000000000
    // does not fit a signed 32-bit integer, and 4294967295 is the largest DWORD.
    for (const wchar_t* code : {L"0", L"3", L"1000", L"3000000000", L"4294967295"}) {
        SCOPED_TRACE(utf8(code));
        std::wstring line = std::wstring(L"child error line ") + code;
        RunResult result = run_launcher(test_launcher("child_status"), {},
                                        with_environment({{L"ZT_EXIT_CODE", code}, {L"ZT_STDERR", line}}));
        EXPECT_EQ(result.exit_code, std::stoul(code));
        EXPECT_EQ(report_value(result.out, "argc"), "1");
        EXPECT_EQ(without_carriage_returns(result.err), utf8(line) + "\n");
    }
}

TEST(ChildExit, PayloadWithoutEntriesIsAFailedLaunchWithTheSystemsText) {
    remove_tree(test_tree("child_no_entries"));
    RunResult result = run_launcher(test_launcher("child_no_entries"));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    std::string error = without_carriage_returns(result.err);
    std::smatch match;
    // regex_match must cover the whole of stderr, so extra output fails too, and '.' matches no
    // line break, so the system text has to be a single line. The assertion is fatal because
    // match[1] is read next.
    ASSERT_TRUE(std::regex_match(error, match, std::regex(R"(Error, couldn't launch child \(\[Error (-?\d+)\] .*\)\n)")))
        << error;
    // The pattern accepts a minus sign, so a code printed as signed is read as such; the cast to
    // DWORD below restores its bits, turning -1 into 4294967295.
    long code = std::stol(match[1]);
    EXPECT_NE(code, 0);
    std::string text = system_text(static_cast<DWORD>(code));
    EXPECT_NE(text, "");
    // Building the message again from the parsed code checks the wording that the pattern left
    // open with ".*".
    EXPECT_EQ(error, "Error, couldn't launch child ([Error " + std::to_string(code) + "] " + text + ")\n");
}

TEST(ChildArguments, AwkwardArgumentsReachTheChildUnchanged) {
    remove_tree(test_tree("child_arguments"));
    const std::vector<std::wstring> arguments = {
        L"x", L"", L"y", L"a b", L"plain", L"a\"b", L"a\\\"b", L"C:\\dir\\", L"C:\\my dir\\", L"a\\\\b c", L"\"", L"\\",
        L" ", L"tab\there", L"line\nfeed", L"vertical\vtab", L"carriage\rreturn", L"gr\u00fc\u00dfe \u65e5\u672c",
        L"\U0001F600", L"\"\"", L"trailing\\\\", L"", L""};
    std::wstring launcher = test_launcher("child_arguments");
    RunResult result = run_launcher(launcher, arguments);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    // The extra one is arg[0], so these 23 arguments must give an argc of 24.
    EXPECT_EQ(report_value(result.out, "argc"), std::to_string(arguments.size() + 1));
    EXPECT_EQ(report_value(result.out, "arg[0]"), hex_units(launcher));
    for (size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(report_value(result.out, "arg[" + std::to_string(i + 1) + "]"), hex_units(arguments[i]))
            << "argument " << i + 1 << ": " << utf8(arguments[i]);
    }
}

TEST(ChildArguments, FirstArgumentIsTheModulePathWhileTheNameAsCalledIsHandedOn) {
    // A copy of a launcher of its own (the arguments test clears its tree) in a folder whose name
    // has a blank and a non-ASCII letter.
    std::wstring base = test_tree("child_arguments_copy");
    std::wstring folder = base + L"\\with blank \u00fc";
    std::wstring copy = folder + L"\\tool.exe";
    remove_tree(base);
    CreateDirectoryW(test_tree("").c_str(), nullptr);
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(test_launcher("child_module_path").c_str(), copy.c_str(), FALSE));
    struct Case {
        std::wstring current_directory;
        std::wstring command_line;
        std::wstring name_as_called;
    };
    const Case cases[] = {
        {folder, L"tool x", L"tool"},
        {base, L"\".\\with blank \u00fc\\TOOL.EXE\" x", L".\\with blank \u00fc\\TOOL.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.command_line));
        RunOptions options;
        options.current_directory = c.current_directory;
        RunResult result = run_process(copy, c.command_line, options);
        ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
        EXPECT_EQ(report_value(result.out, "argc"), "2");
        EXPECT_EQ(report_value(result.out, "arg[0]"), hex_units(copy));
        EXPECT_EQ(report_value(result.out, "arg[1]"), hex_units(L"x"));
        EXPECT_EQ(report_value(result.out, "env:ZEPRIL_ORIGINAL_ARGV0"), utf8(c.name_as_called));
        EXPECT_EQ(report_value(result.out, "env:ZEPRIL_ONEFILE_DIRECTORY"), utf8(folder));
        EXPECT_EQ(report_value(result.out, "cwd"), utf8(c.current_directory));
    }
    remove_tree(base);
}

// The launcher's own show-window request (a shortcut's "Run: Minimized", "Maximized") is the child's.
// A launcher of its own: the exit-code test clears child_status's tree while this one may run.
TEST(ChildStart, TheChildGetsTheShowWindowRequestTheLauncherGot) {
    const std::optional<WORD> requests[] = {std::nullopt, SW_SHOWMINNOACTIVE, SW_SHOWMAXIMIZED, SW_HIDE};
    for (const std::optional<WORD>& request : requests) {
        const std::string expected = request ? std::to_string(*request) : "none";
        SCOPED_TRACE(expected);
        RunOptions options = with_environment({{L"ZT_REPORT_STARTUP", L"1"}});
        options.show_window = request;
        RunResult result = run_launcher(test_launcher("child_show_window"), {}, options);
        EXPECT_EQ(result.exit_code, 0u) << result.err;
        EXPECT_EQ(report_value(result.out, "show_window"), expected);
    }
}

TEST(ChildEnvironment, ChildSeesTheLaunchersIdAndFolderAndNoneOfTheParentsCacheValues) {
    remove_tree(test_tree("child_environment"));
    std::wstring launcher = test_launcher("child_environment");
    // The launcher starts with values such as another launcher would leave behind. The parent id
    // must be replaced by this launcher's own, and the other three must be gone from the child's
    // report.
    StartedLauncher started(launcher, {{L"ZEPRIL_ONEFILE_PARENT", L"12345"},
                                       {L"ZEPRIL_ONEFILE_START", L"1700000000"},
                                       {L"ZEPRIL_ONEFILE_TIME_US", L"1700000000000000"},
                                       {L"ZEPRIL_ONEFILE_RANDOM", L"parentsrandomtoken"}});
    ASSERT_EQ(WaitForSingleObject(started.process.handle(), 60000), WAIT_OBJECT_0);
    ASSERT_EQ(started.exit_code(), 0u);
    std::string output = started.output();
    EXPECT_EQ(report_value(output, "env:ZEPRIL_ONEFILE_PARENT"), std::to_string(started.process.id())) << output;
    EXPECT_EQ(report_value(output, "env:ZEPRIL_ONEFILE_START"), std::nullopt);
    EXPECT_EQ(report_value(output, "env:ZEPRIL_ONEFILE_TIME_US"), std::nullopt);
    EXPECT_EQ(report_value(output, "env:ZEPRIL_ONEFILE_RANDOM"), std::nullopt);
    EXPECT_EQ(report_value(output, "env:ZEPRIL_ONEFILE_DIRECTORY"), utf8(folder_of(launcher)));
    EXPECT_EQ(report_value(output, "env:ZEPRIL_ORIGINAL_ARGV0"), utf8(launcher));
}

// Returning TRUE marks the event as handled, so the test process survives the Ctrl+C it sends to
// its own console.
BOOL WINAPI keep_running(DWORD) { return TRUE; }

// A console without a window, owned by a steadfast_child that lives as long as the test. (A
// console made with AllocConsole has a window, and Wine starts a desktop process for it that
// outlives the test by many seconds.)
struct WindowlessConsole {
    PROCESS_INFORMATION owner = {};
    WindowlessConsole() {
        // The NUL handle must be inheritable, and CreateProcessW must be told to inherit handles,
        // for the owner to be able to use it as its output.
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        HANDLE null_device = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                         OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = null_device;
        startup.hStdError = null_device;
        // CreateProcessW may write to its command line, so it gets a modifiable string rather than
        // a literal.
        std::wstring line = L"steadfast_child";
        if (!CreateProcessW(test_build_file("steadfast_child.exe").c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &owner)) {
            ADD_FAILURE() << "cannot start the console's owner, error " << GetLastError();
        }
        CloseHandle(null_device);
        CloseHandle(owner.hThread);
    }
    ~WindowlessConsole() {
        FreeConsole();
        TerminateProcess(owner.hProcess, 0);
        CloseHandle(owner.hProcess);
    }
    bool attach() {
        // A process can be attached to one console at most, so the current one is released first.
        // The new owner's console may not be ready yet, hence up to 200 tries 25 ms apart, about 5
        // seconds.
        FreeConsole();
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (AttachConsole(owner.dwProcessId)) return true;
            Sleep(25);
        }
        return false;
    }
};

// Wine delivers Ctrl+C (and no other event) to every process of the sender's console; the
// launcher, a GUI program, is on that console when it inherits it from its parent.
TEST(ConsoleEvent, CtrlCMakesTheRelayEndAChildThatOutlivesTheEvent) {
    // Declared first so that it is destroyed last, after the launcher and child objects. Attaching
    // has to come before the launcher starts, since the launcher inherits the console.
    WindowlessConsole console;
    ASSERT_TRUE(console.attach()) << GetLastError();
    SetConsoleCtrlHandler(keep_running, TRUE);
    remove_tree(test_tree("child_console"));
    // The child's sleep outlasts the waits below, and its own exit code would be 42, so an early
    // end with 0 shows that it was terminated.
    StartedLauncher started(test_launcher("child_console"), {{L"ZT_SLEEP_MS", L"60000"}, {L"ZT_EXIT_CODE", L"42"}});
    std::optional<std::string> child_id;
    // Polls for up to 20 seconds (400 times 50 ms) and stops early if the launcher ends.
    for (int attempt = 0; attempt < 400 && !child_id; ++attempt) {
        if (WaitForSingleObject(started.process.handle(), 50) == WAIT_OBJECT_0) break;
        child_id = report_value(started.output(), "pid");
    }
    ASSERT_TRUE(child_id) << started.output();
    // The open handle keeps the exit code readable after the child ends. The rights cover waiting,
    // reading that code and the cleanup below.
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                               std::stoul(*child_id));
    ASSERT_NE(child, nullptr);
    // A fatal assertion returns from the test at once; this destructor still ends the sleeping
    // child. If the child is already gone, the terminate call simply fails.
    struct EndChild {
        HANDLE child;
        ~EndChild() {
            TerminateProcess(child, 0xDEAD);
            CloseHandle(child);
        }
    } end_child{child};
    Sleep(200);  // the child's handle is published right after its creation

    Clock::time_point sent = Clock::now();
    // Group 0 addresses all processes sharing the console, this test included.
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(started.process.handle(), 30000), WAIT_OBJECT_0) << started.output();
    double elapsed = std::chrono::duration<double>(Clock::now() - sent).count();
    ASSERT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
    DWORD child_code = 0;
    GetExitCodeProcess(child, &child_code);

    // CTRL_C_EVENT is 0, so this line shows that the child itself received the event and kept
    // running.
    EXPECT_NE(started.output().find("event=0\n"), std::string::npos) << started.output();
    // The lower bound shows that the child was given time to end by itself before it was
    // terminated; the upper bound lies far below its 60-second sleep.
    EXPECT_GE(elapsed, 4.0);
    EXPECT_LE(elapsed, 20.0);
    EXPECT_EQ(child_code, 0u);
    // The main thread returns the terminated child's 0 unless the default handling ends the
    // launcher first.
    DWORD status = started.exit_code();
    EXPECT_TRUE(status == 0 || status == STATUS_CONTROL_C_EXIT) << status;
}
}  // namespace
