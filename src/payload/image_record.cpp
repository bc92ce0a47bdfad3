// The launcher image's record as built: magic and release version, nothing attached yet.
// The image writer fills in the rest (payload/launcher_record.h).
#include "payload/launcher_record.h"

extern "C" const LauncherRecord launcher_record;
extern "C" __attribute__((section(LAUNCHER_RECORD_SECTION), used)) const LauncherRecord launcher_record = {
    LAUNCHER_RECORD_MAGIC_BYTES, ZEPRIL_RELEASE_VERSION, 0, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 0,
    0, 0, 0, 0, {0}, {0, 0, 0}, 0};
