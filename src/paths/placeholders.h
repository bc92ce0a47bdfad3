// The directory spec's placeholders: the one list that the launcher's expansion and the
// packaging checks build from. Names are matched in any letter case.
//   X(name, absolute, per_run, meaning): `absolute` when the value is an absolute path, so that a
//   spec that starts with it is not relative to the launcher's folder; `per_run` when the value
//   differs from run to run, so that a folder named with it is made anew by every run.
#pragma once

#define ZEPRIL_PLACEHOLDERS(X)                                                 \
    X(TEMP, true, false, "the user's temporary folder")                        \
    X(PROGRAM, true, false, "the launcher's own path")                         \
    X(PROGRAM_BASE, true, false, "the launcher's own path without .exe")       \
    X(PROGRAM_DIR, true, false, "the launcher's folder")                       \
    X(PID, false, true, "the launcher's process id")                           \
    X(HOME, true, false, "the user's profile folder")                          \
    X(CACHE_DIR, true, false, "the user's local application-data folder")      \
    X(PROGRAM_DATA, true, false, "the machine-wide application-data folder")   \
    X(PRODUCT, false, false, "the product name")                               \
    X(VERSION, false, false, "the version text")                               \
    X(FILE_VERSION, false, false, "the version text")                          \
    X(PRODUCT_VERSION, false, false, "the version text")                       \
    X(RANDOM, false, true, "an 11-character token, once per run")              \
    X(TIME_US, false, true, "the start time's microseconds, once per run")     \
    X(TIME, false, true, "the start time in 100 ns units since 1601, once per run")
