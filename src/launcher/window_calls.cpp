/*
 * Fills the shared table `ui` by looking up each function by name; callers use its required
 * pointers only after load_window_calls has returned true.
 */
#include "launcher/window_calls.h"

WindowCalls ui;

namespace {
template <typename Call>
bool resolve(HMODULE library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return *call != nullptr;
}
}  // namespace

bool load_window_calls() {
    // Set only by a full success, so a failed load is tried again at the next call.
    static bool loaded = false;
    if (loaded) return true;
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    HMODULE gdi32 = LoadLibraryW(L"gdi32.dll");
    if (user32 == nullptr || gdi32 == nullptr) return false;
    bool found = true;
// The lookup stands before `&& found`, so the rest are still resolved after one has failed.
#define ZEPRIL_RESOLVE_USER32(name) found = resolve(user32, #name, &ui.name) && found;
#define ZEPRIL_RESOLVE_GDI32(name) found = resolve(gdi32, #name, &ui.name) && found;
    ZEPRIL_USER32_CALLS(ZEPRIL_RESOLVE_USER32)
    resolve(user32, "SetThreadDpiAwarenessContext", &ui.SetThreadDpiAwarenessContext);
    // The result is dropped: null is allowed here, and make_window then lays out for 96 DPI.
    resolve(user32, "GetDpiForWindow", &ui.GetDpiForWindow);
    ZEPRIL_GDI32_CALLS(ZEPRIL_RESOLVE_GDI32)
#undef ZEPRIL_RESOLVE_USER32
#undef ZEPRIL_RESOLVE_GDI32
    loaded = found;
    return found;
}
