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
    uintptr_t end = (reinterpret_cast<uintptr_t>(&here) - STACK_KEPT_BYTES) & ~(PAGE - 1);
    MEMORY_BASIC_INFORMATION region;
    // Walks down the stack's regions; the guard page and reserved pages are left alone.
    while (VirtualQuery(reinterpret_cast<void*>(end - 1), &region, sizeof region) == sizeof region) {
        uintptr_t base = reinterpret_cast<uintptr_t>(region.BaseAddress);
        if (region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE) {
            VirtualAlloc(region.BaseAddress, end - base, MEM_RESET, PAGE_READWRITE);
        }
        if (base <= reinterpret_cast<uintptr_t>(region.AllocationBase)) break;
        end = base;
    }
}
