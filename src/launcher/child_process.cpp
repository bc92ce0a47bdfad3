#include "launcher/child_process.h"

#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/child_job.h"
#include "launcher/command_line.h"
#include "launcher/console_relay.h"
#include "launcher/error_reports.h"
#include "launcher/progress_display.h"
#include "paths/environment.h"
#include "paths/own_executable_path.h"
#include "paths/text_buffers.h"
#include "paths/trace.h"
#include "payload/file_extraction.h"

#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
// Declared only for Windows 10 targets; older systems refuse it, and the launcher falls back.
#define PROC_THREAD_ATTRIBUTE_JOB_LIST ProcThreadAttributeValue(13, FALSE, TRUE, FALSE)
#endif

namespace {
wchar_t launcher_directory[PATH_CAPACITY + 1];  // own_executable_path() and its terminator
PROCESS_INFORMATION process = {};

// The attribute list that puts a new process into `job` before its first instruction; false
// where the system has no such list.
bool prepare_job_attribute(STARTUPINFOEXW& startup, HANDLE* job) {
    static unsigned char list_space[256];
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0 || size > sizeof list_space) return false;
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_space);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job, sizeof *job, nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        return false;
    }
    startup.lpAttributeList = list;
    return true;
}

// Starts the child in `job` (null: without one): by the attribute list where the system takes
// it, else suspended, assigned and resumed. A job that cannot be used leaves the child outside.
bool create_child(STARTUPINFOEXW& startup, HANDLE job, PROCESS_INFORMATION& process) {
    const DWORD flags = NORMAL_PRIORITY_CLASS;
    if (job != nullptr && prepare_job_attribute(startup, &job)) {
        startup.StartupInfo.cb = sizeof startup;
        bool made = CreateProcessW(child_executable_path, child_command_line, nullptr, nullptr, TRUE,
                                   flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                                   &process);
        DeleteProcThreadAttributeList(startup.lpAttributeList);
        startup.lpAttributeList = nullptr;
        if (made) return true;
    }
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    const DWORD suspended = job != nullptr ? CREATE_SUSPENDED : 0;
    if (!CreateProcessW(child_executable_path, child_command_line, nullptr, nullptr, TRUE, flags | suspended, nullptr,
                        nullptr, &startup.StartupInfo, &process)) {
        return false;
    }
    if (suspended != 0) {
        AssignProcessToJobObject(job, process.hProcess);
        ResumeThread(process.hThread);
    }
    return true;
}

// The launcher's own show-window request (a shortcut's "Run: Minimized", say) goes to the child.
void pass_on_show_request(STARTUPINFOW& child) {
    STARTUPINFOW own = {};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    if ((own.dwFlags & STARTF_USESHOWWINDOW) == 0) return;
    child.dwFlags |= STARTF_USESHOWWINDOW;
    child.wShowWindow = own.wShowWindow;
}

// The foreground that starting the launcher gave it may go on to the child's window (through
// user32 as shell32 loaded it).
void allow_child_foreground(DWORD process_id) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    auto allow = reinterpret_cast<decltype(&AllowSetForegroundWindow)>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AllowSetForegroundWindow")));
    if (allow != nullptr) allow(process_id);
}
}  // namespace

void start_child(wchar_t** runtime_argv) {
    copy_wide(launcher_directory, PATH_CAPACITY + 1, own_executable_path());
    wchar_t* last_backslash = wcsrchr(launcher_directory, L'\\');
    if (last_backslash != nullptr) *last_backslash = L'\0';
    set_env_by_name("ZEPRIL_ONEFILE_DIRECTORY", launcher_directory);
    set_env_by_name("ZEPRIL_ORIGINAL_ARGV0", runtime_argv[0]);

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    pass_on_show_request(startup.StartupInfo);

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) fail_child_launch(GetLastError());
    clear_child_command_line();
    arguments[0] = const_cast<wchar_t*>(own_executable_path_or_abort());
    for (int i = 0; i < count; ++i) {
        if (i > 0) append_command_text(L" ", 1);
        append_quoted_argument(arguments[i]);
    }

    // Kept open until the launcher ends: closing it ends whatever of the child is left.
    HANDLE job = make_child_job();
    progress_child_starting();
    if (!create_child(startup, job, process)) fail_child_launch(GetLastError());
    trace("child started: %ls, process %lu%s", child_executable_path, process.dwProcessId, job ? " in a job" : "");
    CloseHandle(process.hThread);
    allow_child_foreground(process.dwProcessId);
    progress_child_started(process.hProcess, process.dwProcessId);
    publish_child_process(process.hProcess);
}

unsigned long wait_for_child() {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code;
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) exit_code = 1;
    clear_child_process();
    CloseHandle(process.hProcess);
    return exit_code;
}

unsigned long launch_child(wchar_t** runtime_argv) {
    start_child(runtime_argv);
    return wait_for_child();
}
