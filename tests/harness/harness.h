// Windows-side test harness: runs a program with captured standard streams and its full
// 32-bit exit status, and small file helpers for the trees the launchers unpack.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    DWORD exit_code = 0;
    bool timed_out = false;
};

struct RunOptions {
    // Variables to set (a value) or remove (nullopt) in the child's environment.
    std::map<std::wstring, std::optional<std::wstring>> environment;
    std::wstring current_directory;  // empty: the harness's own
    DWORD timeout_ms = 120000;
    // A show-window request in the started program's STARTUPINFO (STARTF_USESHOWWINDOW); none when empty.
    std::optional<WORD> show_window;
};

// Options that only change the environment.
RunOptions with_environment(std::map<std::wstring, std::optional<std::wstring>> environment);

// A program started with its standard output and error captured in files; its id and handle
// stay at hand while it runs. The destructor ends it if it still runs.
class StartedProcess {
public:
    StartedProcess(const std::wstring& application, const std::wstring& command_line,
                   const RunOptions& options = RunOptions());
    ~StartedProcess();
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    HANDLE handle() const { return process_.hProcess; }
    DWORD id() const { return process_.dwProcessId; }
    // What it has written to standard output so far.
    std::string out_so_far() const;
    // Waits for its end (terminating it after the options' time-out) and collects the result.
    RunResult finish();

private:
    PROCESS_INFORMATION process_ = {};
    std::wstring out_path_, err_path_;
    HANDLE out_ = INVALID_HANDLE_VALUE, err_ = INVALID_HANDLE_VALUE;
    DWORD timeout_ms_;
};

// Runs `application` with exactly `command_line` (its first argument included).
RunResult run_process(const std::wstring& application, const std::wstring& command_line,
                      const RunOptions& options = RunOptions());
// Runs a launcher with `arguments` appended after its quoted path, each quoted so that the
// system's splitting rules give it back.
RunResult run_launcher(const std::wstring& launcher, const std::vector<std::wstring>& arguments = {},
                       const RunOptions& options = RunOptions());

// Starts a program with its streams discarded and returns its process handle (for tests
// that need a live process).
HANDLE start_process(const std::wstring& application, const std::wstring& command_line,
                     const RunOptions& options = RunOptions());

// The built test launcher `name` (without .exe), and the tree it unpacks into.
std::wstring test_launcher(const std::string& name);
std::wstring test_tree(const std::string& name);
// A file built for the tests (fixtures, lists), by its path under the test build directory.
std::wstring test_build_file(const std::string& relative);
std::wstring report_child_path();
// The launcher of this build (the demo application unless another was set).
std::wstring main_launcher();

void remove_tree(const std::wstring& path);
bool file_exists(const std::wstring& path);
bool directory_exists(const std::wstring& path);
// True once `folder` can be opened for deletion within `milliseconds`, that is once no hold of it is
// open. Under Wine the console host that an application without a console gets holds the handles
// the application inherited for a while after the application (and its launcher) have ended; the
// tests wait for that, so that they see what the next launcher does, not how fast Wine lets go.
bool hold_released_within(const std::wstring& folder, DWORD milliseconds);
std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& contents);
// Every regular file under `root`, as paths relative to it (backslash-separated, sorted).
std::vector<std::wstring> list_files(const std::wstring& root);

// The CRC-32 (zlib's) of `bytes`.
uint32_t crc32_of(const std::string& bytes);

// The user's local application-data folder.
std::wstring local_folder();
// The file a launcher keeps for `target` under <local (or base)>\ZeprilOnefile\<subfolder>: named by
// the FNV-1a hash of the upper-cased path, as the launcher names its lock file.
std::wstring keyed_file(const std::wstring& target, const wchar_t* subfolder, const wchar_t* extension,
                       const std::wstring& base = std::wstring());
// The machine-wide application-data folder ({PROGRAM_DATA}).
std::wstring program_data_folder();

std::string utf8(const std::wstring& text);
std::wstring widen(const std::string& text);
// The value of "key=value" lines in a report_child output; nullopt when absent.
std::optional<std::string> report_value(const std::string& output, const std::string& key);
std::string quote_argument(const std::wstring& argument);
// "Z:" and the path with backslashes, for a path of the build host.
std::wstring windows_path_of(const char* unix_path);
// The build host's path of `path` (Wine's wine_get_unix_file_name); empty when there is none.
std::wstring unix_path_of(const std::wstring& path);
// A program of the build host, run through Wine's start /unix, which does not wait for it: waits
// until `done` holds (10 s at most). Returns "" then, else what went wrong.
std::string run_on_host(const std::wstring& arguments, const std::function<bool()>& done);
