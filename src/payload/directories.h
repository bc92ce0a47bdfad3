// Creation of missing directories, with a list of directories known to exist so that most
// files cost no directory call.
#pragma once
#include <windows.h>

// The security every directory made from now on gets; null (the default) inherits from its parent.
void set_directory_security(SECURITY_ATTRIBUTES* attributes);

// Makes sure every directory above the last component of `path` exists, as far as it can.
void create_parent_directories(const wchar_t* path);
// True when the directory exists afterwards (or counts as existing).
bool ensure_directory(const wchar_t* directory);
// The system's error code of the last directory that could not be made (0: none).
unsigned long last_directory_error();
