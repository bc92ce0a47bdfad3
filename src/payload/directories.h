// Creation of missing directories, with a list of directories known to exist so that most
// files cost no directory call.
#pragma once
#include <windows.h>

// The security every directory made from now on gets; null (the default) inherits from its parent.
void set_directory_security(SECURITY_ATTRIBUTES* attributes);

// What may stop the directory step: the home directory, where the climb stops, cannot be found
// (its placeholder does not expand).
enum DirectoryStep { DIRECTORIES_MADE, DIRECTORIES_NO_HOME };

// Makes sure every directory above the last component of `path` exists, as far as it can (a
// directory it cannot make shows as the open failure that follows).
DirectoryStep create_parent_directories(const wchar_t* path);

// True when the folder of the file at `path` was made by this run: a file there is missing unless
// this run wrote it, so that it needs no check (under Wine a missing name costs a scan of its
// folder). Any thread.
bool folder_made_by_this_run(const wchar_t* path);

// The system's error code of the last directory that could not be made (0: none).
unsigned long last_directory_error();
