#include "harness.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {
// The process id and the counter keep names apart between test programs and within one: the first
// StartedProcess in process 312 gets zt-312-1-out.txt and zt-312-2-err.txt. GetTempPathW ends its
// result with a backslash, so none is added.
std::wstring temporary_capture_path(const wchar_t* kind) {
    wchar_t directory[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, directory);
    static volatile LONG counter = 0;
    wchar_t path[MAX_PATH * 2];
    swprintf(path, MAX_PATH * 2, L"%lszt-%lu-%ld-%ls.txt", directory, GetCurrentProcessId(),
             InterlockedIncrement(&counter), kind);
    return path;
}

HANDLE inheritable_file(const std::wstring& path) {
    // TRUE makes the handle inheritable, without which the child could not use it as a standard
    // stream. The sharing flags let read_file open the file a second time while the child writes.
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &security, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create capture file");
    return file;
}

HANDLE inheritable_null_input() {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING, 0, nullptr);
}

// The harness's environment with the requested changes, as a block for CreateProcessW.
std::vector<wchar_t> environment_block(const std::map<std::wstring, std::optional<std::wstring>>& changes) {
    // Windows ignores case in variable names, so the map does too: a change to path replaces an
    // inherited Path instead of adding a second entry.
    std::map<std::wstring, std::wstring, std::function<bool(const std::wstring&, const std::wstring&)>> variables(
        [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    wchar_t* current = GetEnvironmentStringsW();
    for (wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        // The search starts at 1 because Windows keeps per-drive folders in entries such as
        // =C:=C:\dir, whose name, =C:, itself begins with an equals sign.
        size_t equals = text.find(L'=', 1);
        if (equals == std::wstring::npos) continue;
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(current);
    for (const auto& change : changes) {
        if (change.second) variables[change.first] = *change.second;
        else variables.erase(change.first);
    }
    std::vector<wchar_t> block;
    for (const auto& variable : variables) {
        std::wstring entry = variable.first + L"=" + variable.second;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// The three handles must be inheritable and stay the caller's to close; the returned process
// handle becomes the caller's as well. Throws if the program cannot be started.
PROCESS_INFORMATION create(const std::wstring& application, const std::wstring& command_line, const RunOptions& options,
                           HANDLE input, HANDLE output, HANDLE error) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    if (options.show_window) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = *options.show_window;
    }
    // CreateProcessW may write into its command line, so it gets a terminated copy of its own.
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(L'\0');
    std::vector<wchar_t> block = environment_block(options.environment);
    PROCESS_INFORMATION process = {};
    // Under load Wine now and then loses a new process while its loader sets it up, before any
    // of the program has run, and reports error 1359; such a start is tried again.
    const int START_ATTEMPTS = 3;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                           block.data(), options.current_directory.empty() ? nullptr : options.current_directory.c_str(),
                           &startup, &process)) {
            break;
        }
        DWORD error = GetLastError();
        // Error 1359 is let pass twice, with 100 ms before the next try, and thrown the third
        // time; another error is thrown at once.
        if (error != ERROR_INTERNAL_ERROR || attempt == START_ATTEMPTS) {
            throw std::runtime_error("cannot start " + utf8(application) + ", error " + std::to_string(error));
        }
        Sleep(100);
    }
    CloseHandle(process.hThread);
    return process;
}

std::string read_handle_from_start(HANDLE file) {
    // The child's inherited handle shares this file position, which therefore stands at the end of
    // what was written. For the same reason a capture handle must not be read this way during the
    // run: the rewind would make the child write over its own output.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

}  // namespace

std::wstring windows_path_of(const char* unix_path) {
    std::wstring path = L"Z:" + widen(unix_path);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring unix_path_of(const std::wstring& path) {
    using Converter = char*(CDECL*)(const wchar_t*);
    auto convert = reinterpret_cast<Converter>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return L"";
    char* unix_path = convert(path.c_str());
    std::wstring converted = unix_path != nullptr ? widen(unix_path) : L"";
    HeapFree(GetProcessHeap(), 0, unix_path);
    return converted;
}

std::string run_on_host(const std::wstring& arguments, const std::function<bool()>& done) {
    wchar_t system[MAX_PATH + 1];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring start = std::wstring(system) + L"\\start.exe";
    RunResult result = run_process(start, L"start /unix " + arguments);
    if (result.exit_code != 0) return utf8(arguments) + "\n" + result.out + result.err;
    for (int waited = 0; !done(); waited += 20) {
        if (waited >= 10000) return utf8(arguments) + " did not take effect";
        Sleep(20);
    }
    return "";
}

StartedProcess::StartedProcess(const std::wstring& application, const std::wstring& command_line,
                               const RunOptions& options)
    : out_path_(temporary_capture_path(L"out")), err_path_(temporary_capture_path(L"err")), timeout_ms_(options.timeout_ms) {
    out_ = inheritable_file(out_path_);
    err_ = inheritable_file(err_path_);
    HANDLE in = inheritable_null_input();
    process_ = create(application, command_line, options, in, out_, err_);
    CloseHandle(in);
}

StartedProcess::~StartedProcess() {
    if (process_.hProcess != nullptr) {
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 0xDEAD);
        CloseHandle(process_.hProcess);
    }
    CloseHandle(out_);
    CloseHandle(err_);
    DeleteFileW(out_path_.c_str());
    DeleteFileW(err_path_.c_str());
}

// Opens the file anew to get a file position of its own; rewinding out_ would move the child's.
std::string StartedProcess::out_so_far() const { return read_file(out_path_); }

RunResult StartedProcess::finish() {
    RunResult result;
    if (WaitForSingleObject(process_.hProcess, timeout_ms_) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process_.hProcess, 0xDEAD);
        // TerminateProcess returns before the process is gone; without this wait the exit code
        // could still read as STILL_ACTIVE. A run ended here reports 0xDEAD as its code.
        WaitForSingleObject(process_.hProcess, INFINITE);
    }
    GetExitCodeProcess(process_.hProcess, &result.exit_code);
    result.out = read_handle_from_start(out_);
    result.err = read_handle_from_start(err_);
    return result;
}

RunResult run_process(const std::wstring& application, const std::wstring& command_line, const RunOptions& options) {
    return StartedProcess(application, command_line, options).finish();
}

// The caller has to close the returned handle and see to the end of the process: no StartedProcess
// watches over it, and options.timeout_ms has no effect here.
HANDLE start_process(const std::wstring& application, const std::wstring& command_line, const RunOptions& options) {
    HANDLE null_output = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    SetHandleInformation(null_output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE in = inheritable_null_input();
    PROCESS_INFORMATION process = create(application, command_line, options, in, null_output, null_output);
    CloseHandle(null_output);
    CloseHandle(in);
    return process.hProcess;
}

std::string quote_argument(const std::wstring& argument) {
    // The system's splitting rules: backslashes are literal unless they precede a quote.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the backslashes are doubled and one more escapes the quote: 1 becomes 3,
        // which the child reads back as one backslash and a literal quote.
        if (unit == L'"') quoted.append(2 * backslashes + 1, L'\\');
        else quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(unit);
    }
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return utf8(quoted);
}

RunResult run_launcher(const std::wstring& launcher, const std::vector<std::wstring>& arguments, const RunOptions& options) {
    std::wstring line = widen(quote_argument(launcher));
    for (const auto& argument : arguments) line += L" " + widen(quote_argument(argument));
    return run_process(launcher, line, options);
}

std::wstring test_launcher(const std::string& name) {
    return windows_path_of(ZT_LAUNCHER_DIR) + L"\\" + widen(name) + L".exe";
}

std::wstring test_tree(const std::string& name) {
    wchar_t local[MAX_PATH + 1];
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local);
    return std::wstring(local) + L"\\zepril-tests\\" + widen(name);
}

std::wstring test_build_file(const std::string& relative) {
    std::wstring path = windows_path_of(ZT_TEST_BUILD_DIR) + L"\\" + widen(relative);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring report_child_path() { return test_build_file("report_child.exe"); }

// Works from the leaves up, because RemoveDirectoryW takes only an empty folder. A missing path is
// fine, and failed deletions are not reported, so a caller that depends on a clean start has to
// check.
void remove_tree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        // DeleteFileW refuses a file that is read-only.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

bool file_exists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool directory_exists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool hold_released_within(const std::wstring& folder, DWORD milliseconds) {
    for (DWORD waited = 0;; waited += 50) {
        HANDLE handle = CreateFileW(folder.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return true;
        }
        if (waited >= milliseconds) return false;
        Sleep(50);
    }
}

std::string read_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + utf8(path));
    std::string text = read_handle_from_start(file);
    CloseHandle(file);
    return text;
}

void write_file(const std::wstring& path, const std::string& contents) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + utf8(path));
    DWORD written = 0;
    WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    CloseHandle(file);
}

std::vector<std::wstring> list_files(const std::wstring& root) {
    std::vector<std::wstring> files;
    // A std::function, so that the lambda can call itself. It carries the path relative to root:
    // sub\b.txt is found by a call with "" and then one with sub. Empty folders leave no trace in
    // the list, and a root that cannot be searched gives an empty list.
    std::function<void(const std::wstring&)> walk = [&](const std::wstring& relative) {
        WIN32_FIND_DATAW found;
        std::wstring directory = relative.empty() ? root : root + L"\\" + relative;
        HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = relative.empty() ? name : relative + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) walk(path);
            else files.push_back(path);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    };
    walk(L"");
    std::sort(files.begin(), files.end());
    return files;
}

std::string utf8(const std::wstring& text) {
    // The conversion fails on a length of 0, so empty text returns early. The first call measures
    // and the second fills; as the length is given, no terminator is counted.
    if (text.empty()) return std::string();
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::optional<std::string> report_value(const std::string& output, const std::string& key) {
    // The = in the needle makes the key match whole: arg does not find argc=1. The first matching
    // line wins, and key= with nothing after it gives an empty text, not nullopt.
    std::string needle = key + "=";
    size_t position = 0;
    while (position < output.size()) {
        size_t end = output.find('\n', position);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(position, end - position);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(needle, 0) == 0) return line.substr(needle.size());
        position = end + 1;
    }
    return std::nullopt;
}

std::wstring main_launcher() { return windows_path_of(ZT_MAIN_LAUNCHER); }

RunOptions with_environment(std::map<std::wstring, std::optional<std::wstring>> environment) {
    RunOptions options;
    options.environment = std::move(environment);
    return options;
}

std::wstring local_folder() {
    wchar_t local[MAX_PATH + 1];
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local);
    return local;
}

std::wstring program_data_folder() {
    wchar_t folder[MAX_PATH + 1];
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

std::wstring keyed_file(const std::wstring& target, const wchar_t* subfolder, const wchar_t* extension,
                        const std::wstring& base) {
    wchar_t folded[4096];
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, target.c_str(), -1, folded, 4096);
    unsigned long long hash = 14695981039346656037ull;
    for (const wchar_t* unit = folded; *unit != L'\0'; ++unit) {
        hash = (hash ^ static_cast<unsigned short>(*unit)) * 1099511628211ull;
    }
    wchar_t name[32];
    swprintf(name, 32, L"%016llx", hash);
    return (base.empty() ? local_folder() : base) + L"\\ZeprilOnefile\\" + subfolder + L"\\" + name + extension;
}

uint32_t crc32_of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    // Read as unsigned char, or a byte from 0x80 up could be sign-extended and spoil the upper
    // bits.
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
