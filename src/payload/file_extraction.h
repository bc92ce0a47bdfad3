// Writes every entry of the payload under the target directory, leaving alone the files that
// already carry the entry's checksum.
#pragma once

extern wchar_t target_directory[4096];
extern wchar_t child_executable_path[4096];

// Reads entries through the open reader up to the end marker. Every failure ends the process.
void extract_payload_files();
