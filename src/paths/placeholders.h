// The directory spec's placeholders: the one list that the launcher's expansion and the
// packaging checks build from. Names are matched in any letter case.
//   X(name, meaning)
#pragma once

#define ZEPRIL_PLACEHOLDERS(X)                                              \
    X(TEMP, "the user's temporary folder")                                  \
    X(PROGRAM, "the launcher's own path")                                   \
    X(PROGRAM_BASE, "the launcher's own path without .exe")                 \
    X(PROGRAM_DIR, "the launcher's folder")                                 \
    X(PID, "the launcher's process id")                                     \
    X(HOME, "the user's profile folder")                                    \
    X(CACHE_DIR, "the user's local application-data folder")                \
    X(PRODUCT, "the product name")                                          \
    X(VERSION, "the version text")                                          \
    X(FILE_VERSION, "the version text")                                     \
    X(PRODUCT_VERSION, "the version text")                                  \
    X(RANDOM, "an 11-character token, once per run")                        \
    X(TIME_US, "the start time's microseconds, once per run")               \
    X(TIME, "the start time in 100 ns units since 1601, once per run")
