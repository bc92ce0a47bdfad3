// Constants of one launcher, read from its launcher record at start (load_launcher_record).
#pragma once
#include <stdint.h>

extern const wchar_t* DIRECTORY_SPEC;
extern const wchar_t* PRODUCT_NAME;
extern const wchar_t* VERSION_TEXT;
// Empty when the launcher was packed without them.
extern const wchar_t* FALLBACK_DIRECTORY_SPEC;
extern const wchar_t* SHARED_DIRECTORY_SPEC;
extern uint32_t LAUNCHER_OPTIONS;  // LAUNCHER_OPTION_ bits (payload/launcher_record.h)
// With LAUNCHER_OPTION_PROGRESS: the file bytes of the attached data (0: not known) and the
// delay before the progress display shows.
extern uint64_t PROGRESS_TOTAL_BYTES;
extern uint32_t PROGRESS_DELAY_MS;
