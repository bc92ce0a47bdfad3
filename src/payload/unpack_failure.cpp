#include "payload/unpack_failure.h"

namespace {
UnpackFailure failure = {INT32_MAX, FAILED_OPEN, 0, {}};
}  // namespace

void record_unpack_failure(int entry_number, UnpackFailureKind kind, const wchar_t* path, unsigned long code) {
    if (entry_number >= failure.entry_number) return;
    failure.entry_number = entry_number;
    failure.kind = kind;
    failure.code = code;
    copy_wide(failure.path, PATH_CAPACITY, path);
}

int first_failed_entry() { return failure.entry_number; }

const UnpackFailure& first_unpack_failure() { return failure; }
