// Constants of one launcher, read from its launcher record at start (load_launcher_record).
#pragma once
#include <stdint.h>

extern const wchar_t* DIRECTORY_SPEC;
extern const wchar_t* PRODUCT_NAME;
extern const wchar_t* VERSION_TEXT;
extern uint32_t LAUNCHER_OPTIONS;  // LAUNCHER_OPTION_ bits (payload/launcher_record.h)
