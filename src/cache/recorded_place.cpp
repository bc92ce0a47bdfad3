#include "cache/recorded_place.h"

#include <stdio.h>
#include <wchar.h>

#include "cache/tree_hold.h"
#include "paths/text_buffers.h"

bool join_path(wchar_t* path, const wchar_t* root, const wchar_t* relative) {
    int written = _snwprintf(path, PATH_CAPACITY, relative[0] != L'\0' ? L"%ls\\%ls" : L"%ls%ls", root, relative);
    return written > 0 && written < static_cast<int>(PATH_CAPACITY);
}

Place place_of(HANDLE handle, const wchar_t* root, const wchar_t* relative) {
    wchar_t expected[PATH_CAPACITY], final_path[PATH_CAPACITY];
    if (!join_path(expected, root, relative) || !final_path_of(handle, final_path)) return PLACE_UNKNOWN;
    return same_final_path(final_path, expected) ? AT_ITS_PLACE : ELSEWHERE;
}

bool is_recorded_root(HANDLE root, const TreeRecord& record, wchar_t* root_path) {
    FileFacts facts;
    return facts_of(root, &facts) &&
           (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY &&
           same_identity(facts.identity, record.root) && final_path_of(root, root_path) &&
           same_final_path(root_path, record.root_path);
}

bool named_as_program(const wchar_t* name) {
    const wchar_t* dot = wcsrchr(name, L'.');
    return dot != nullptr && (_wcsicmp(dot, L".exe") == 0 || _wcsicmp(dot, L".dll") == 0);
}

bool starts_with_mz(HANDLE file) {
    char head[2];
    DWORD got = 0;
    return ReadFile(file, head, sizeof head, &got, nullptr) && got == 2 && head[0] == 'M' && head[1] == 'Z';
}

bool mark_for_deletion(HANDLE handle, BOOL mark) {
    FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(mark)};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}
