#include "launcher/progress_display.h"

#include <wchar.h>

#include "paths/build_constants.h"
#include "payload/launcher_record.h"
#include "payload/thread_stack.h"
#include "payload/unpack_events.h"


namespace {
enum : LONG { PROGRESS_WAITING, PROGRESS_SHOWING, PROGRESS_STOPPED };
const uint64_t NEARLY_DONE_PERCENT = 80;  // at the delay, no display from here on

volatile LONG progress_state = PROGRESS_WAITING;
HANDLE progress_thread = nullptr;
HANDLE end_event = nullptr;  // manual reset: the display ends
HANDLE child_process = nullptr;
volatile DWORD child_process_id = 0;
volatile ULONGLONG child_start_tick = 0;
ULONGLONG first_write_tick = 0;  // the display's thread was made: the delay counts from here

// The launcher's own start asks for no window: hidden or minimised.
bool started_hidden() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if ((startup.dwFlags & STARTF_USESHOWWINDOW) == 0) return false;
    switch (startup.wShowWindow) {
    case SW_HIDE:
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        return true;
    default:
        return false;
    }
}

// WaitForInputIdle through user32 as loaded already (shell32 loads it); it fails at once for a
// console program.
bool child_is_console_program(HANDLE process) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return false;
    auto wait_for_input_idle = reinterpret_cast<decltype(&WaitForInputIdle)>(
        reinterpret_cast<void*>(GetProcAddress(user32, "WaitForInputIdle")));
    return wait_for_input_idle != nullptr && wait_for_input_idle(process, 0) == WAIT_FAILED;
}
}  // namespace

bool console_launcher() {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS64* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

void start_progress() {
    if ((LAUNCHER_OPTIONS & LAUNCHER_OPTION_PROGRESS) == 0 || progress_thread != nullptr) return;
    const bool console = console_launcher();
    DWORD mode;
    if (console ? !GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) : started_hidden()) return;
    end_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (end_event == nullptr) return;
    first_write_tick = GetTickCount64();
    progress_thread =
        CreateThread(nullptr, 0, console ? progress_line_thread : progress_window_thread, nullptr, 0, nullptr);
}

void progress_child_starting() {
    if (console_launcher()) end_progress();
}

void progress_child_started(HANDLE process, DWORD process_id) {
    if (progress_thread == nullptr) return;
    // Not shown yet: it never will be, the unpack is over. Its thread ends by itself; only the
    // launcher's end waits for that.
    if (InterlockedCompareExchange(&progress_state, PROGRESS_STOPPED, PROGRESS_WAITING) == PROGRESS_WAITING) {
        SetEvent(end_event);
        return;
    }
    if (progress_state != PROGRESS_SHOWING || console_launcher() || child_is_console_program(process)) {
        end_progress();
        return;
    }
    // The display gets a handle of its own because wait_for_child closes the launcher's while the
    // display thread may still be using this one.
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        end_progress();
        return;
    }
    child_process_id = process_id;
    child_start_tick = GetTickCount64();
    InterlockedExchangePointer(&child_process, own);
}

void end_progress() {
    if (progress_thread == nullptr) return;
    InterlockedCompareExchange(&progress_state, PROGRESS_STOPPED, PROGRESS_WAITING);
    SetEvent(end_event);
    // Bounded, so a stuck display cannot hold up the caller for good. The event stays set, so
    // repeated calls are harmless.
    WaitForSingleObject(progress_thread, PROGRESS_END_WAIT_MS);
}

int progress_title(wchar_t* text, int capacity) {
    int length = _snwprintf(text, static_cast<size_t>(capacity), L"%ls %ls %ls", UNPACKING_WORD, PRODUCT_NAME,
                            VERSION_TEXT);
    if (length < 0 || length >= capacity) length = capacity - 1;
    text[length] = L'\0';
    return length;
}

void progress_bytes(uint64_t* done, uint64_t* total) {
    *done = static_cast<uint64_t>(unpack_decoded_bytes);
    *total = PROGRESS_TOTAL_BYTES == 0 || unpack_decode_total == 0 ? PROGRESS_TOTAL_BYTES
                                                                    : static_cast<uint64_t>(unpack_decode_total);
}

namespace {
// Milliseconds from now until `ahead_ms` before the delay has passed; 0 once that is past.
DWORD until_before_delay(DWORD ahead_ms) {
    const ULONGLONG passed = GetTickCount64() - first_write_tick;
    const ULONGLONG at = PROGRESS_DELAY_MS > ahead_ms ? PROGRESS_DELAY_MS - ahead_ms : 0;
    return passed < at ? static_cast<DWORD>(at - passed) : 0;
}
}  // namespace

bool progress_wait_until_before_delay(DWORD ahead_ms) {
    release_unused_stack();
    return WaitForSingleObject(end_event, until_before_delay(ahead_ms)) == WAIT_TIMEOUT;
}

bool progress_due() {
    release_unused_stack();
    if (WaitForSingleObject(end_event, until_before_delay(0)) != WAIT_TIMEOUT) return false;
    uint64_t done, total;
    progress_bytes(&done, &total);
    if (total != 0 && done * 100 >= total * NEARLY_DONE_PERCENT) {
        InterlockedCompareExchange(&progress_state, PROGRESS_STOPPED, PROGRESS_WAITING);
        return false;
    }
    return InterlockedCompareExchange(&progress_state, PROGRESS_SHOWING, PROGRESS_WAITING) == PROGRESS_WAITING;
}

bool progress_delay_passed() {
    return until_before_delay(0) == 0 || WaitForSingleObject(end_event, 0) == WAIT_OBJECT_0;
}

bool progress_ending(DWORD ms) { return WaitForSingleObject(end_event, ms) != WAIT_TIMEOUT; }

HANDLE progress_end_event() { return end_event; }

int progress_thousandths() {
    uint64_t done, total;
    progress_bytes(&done, &total);
    if (total == 0) return -1;
    return done >= total ? 1000 : static_cast<int>(done * 1000 / total);
}

HANDLE progress_child(DWORD* process_id, ULONGLONG* since_ms) {
    // Exchanging null for null changes nothing; it is an atomic read that pairs with the exchange
    // in progress_child_started.
    HANDLE process = InterlockedCompareExchangePointer(&child_process, nullptr, nullptr);
    if (process == nullptr) return nullptr;
    if (process_id != nullptr) *process_id = child_process_id;
    if (since_ms != nullptr) *since_ms = GetTickCount64() - child_start_tick;
    return process;
}
