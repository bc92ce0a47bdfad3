#include "payload/unpack_failure.h"

namespace {
// Zero-initialised, so that its path buffer takes no room in the image.
UnpackFailure failure;
bool recorded = false;
}  // namespace

void record_unpack_failure(int entry_number, UnpackFailureKind kind, const wchar_t* path, unsigned long code) {
    if (recorded && entry_number >= failure.entry_number) return;
    recorded = true;
    failure.entry_number = entry_number;
    failure.kind = kind;
    failure.code = code;
    copy_wide(failure.path, PATH_CAPACITY, path);
}

int first_failed_entry() { return recorded ? failure.entry_number : INT32_MAX; }

const UnpackFailure& first_unpack_failure() { return failure; }
