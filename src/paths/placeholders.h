// The directory spec's placeholders: the one list that the launcher's expansion and the
// packaging checks build from. Names are matched in any letter case.
//   X(name, absolute, meaning): `absolute` when the value is an absolute path, so that a spec that
//   starts with it is not relative to the launcher's folder.
#pragma once

#define ZEPRIL_PLACEHOLDERS(X)                                               \
    X(TEMP, true, "the user's temporary folder")                             \
    X(PROGRAM, true, "the launcher's own path")                              \
    X(PROGRAM_BASE, true, "the launcher's own path without .exe")            \
    X(PROGRAM_DIR, true, "the launcher's folder")                            \
    X(PID, false, "the launcher's process id")                               \
    X(HOME, true, "the user's profile folder")                               \
    X(CACHE_DIR, true, "the user's local application-data folder")           \
    X(PRODUCT, false, "the product name")                                    \
    X(VERSION, false, "the version text")                                    \
    X(FILE_VERSION, false, "the version text")                               \
    X(PRODUCT_VERSION, false, "the version text")                            \
    X(RANDOM, false, "an 11-character token, once per run")                  \
    X(TIME_US, false, "the start time's microseconds, once per run")         \
    X(TIME, false, "the start time in 100 ns units since 1601, once per run")
