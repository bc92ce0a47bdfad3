#include "payload/thread_stack.h"

#include <windows.h>
#include <stdint.h>

namespace {
// What the caller keeps below its frame: more than any call of the launcher needs on the
// Windows side (the system's own work runs on another stack under Wine).
const uintptr_t STACK_KEPT_BYTES = 64 * 1024;
const uintptr_t PAGE = 4096;
}  // namespace

void release_unused_stack() {
    volatile char here = 0;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(&here) - STACK_KEPT_BYTES) & ~(PAGE - 1);
    // Walks down the committed read-write pages below `end` (queries only: Wine may report each
    // page as a region of its own), then resets them in one call: each reset is a flush of every
    // processor's address translations. The guard page and reserved pages are left alone.
    uintptr_t low = end;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQuery(reinterpret_cast<void*>(low - 1), &region, sizeof region) == sizeof region &&
           region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(region.BaseAddress);
        low = base;
        if (base <= reinterpret_cast<uintptr_t>(region.AllocationBase)) break;
    }
    if (low < end) VirtualAlloc(reinterpret_cast<void*>(low), end - low, MEM_RESET, PAGE_READWRITE);
}
