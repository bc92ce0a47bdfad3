#include "launcher/child_process.h"

#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/command_line.h"
#include "launcher/console_relay.h"
#include "launcher/error_reports.h"
#include "paths/environment.h"
#include "paths/own_executable_path.h"
#include "paths/text_buffers.h"
#include "payload/file_extraction.h"

namespace {
wchar_t launcher_directory[PATH_CAPACITY + 1];  // own_executable_path() and its terminator
}  // namespace

unsigned long launch_child(wchar_t** runtime_argv) {
    copy_wide(launcher_directory, PATH_CAPACITY + 1, own_executable_path());
    wchar_t* last_backslash = wcsrchr(launcher_directory, L'\\');
    if (last_backslash != nullptr) *last_backslash = L'\0';
    set_env_by_name("ZEPRIL_ONEFILE_DIRECTORY", launcher_directory);
    set_env_by_name("ZEPRIL_ORIGINAL_ARGV0", runtime_argv[0]);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) fail_child_launch(GetLastError());
    clear_child_command_line();
    arguments[0] = const_cast<wchar_t*>(own_executable_path_or_abort());
    for (int i = 0; i < count; ++i) {
        if (i > 0) append_command_text(L" ", 1);
        append_quoted_argument(arguments[i]);
    }

    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(child_executable_path, child_command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &process)) {
        fail_child_launch(GetLastError());
    }
    CloseHandle(process.hThread);
    publish_child_process(process.hProcess);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code;
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) exit_code = 1;
    clear_child_process();
    CloseHandle(process.hProcess);
    return exit_code;
}
