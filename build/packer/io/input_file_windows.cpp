// InputFile with Windows' own calls. FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or
// junction itself, which is then refused like a symbolic link on POSIX (O_NOFOLLOW); a reparse
// point that is no link (a cloud placeholder, a deduplicated file) is opened again as the file
// it stands for. Others may go on reading, writing and deleting, as on POSIX; a change is caught
// by the second read.
#include <windows.h>

#include "error.hpp"
#include "input_file.hpp"

namespace zepril::packer {
namespace {

[[noreturn]] void fail(const Entry& entry, const char* what, DWORD error) {
    throw PackError(entry.display, what + windows_error_text(error));
}

}  // namespace

InputFile::InputFile(const Entry& entry) : entry_(entry) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const auto open = [&](DWORD flags) {
        const HANDLE handle = CreateFileW(entry.source.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) fail(entry_, "cannot open: ", GetLastError());
        return handle;
    };
    const auto examine = [&](HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
        if (!GetFileInformationByHandle(handle, &info)) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            fail(entry_, "cannot examine: ", error);
        }
    };
    HANDLE handle = open(FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info;
    examine(handle, info);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        const bool known = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
        CloseHandle(handle);
        if (!known || IsReparseTagNameSurrogate(tag.ReparseTag)) {
            throw PackError(entry.display, "changed while packing: not a regular file");
        }
        handle = open(0);
        examine(handle, info);
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        CloseHandle(handle);
        throw PackError(entry.display, "changed while packing: not a regular file");
    }
    handle_ = handle;
    size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

InputFile::~InputFile() {
    CloseHandle(handle_);
}

void InputFile::rewind() {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) fail(entry_, "cannot read: ", GetLastError());
}

std::size_t InputFile::read(unsigned char* buffer, std::size_t capacity) {
    const DWORD piece = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, piece, &got, nullptr)) fail(entry_, "cannot read: ", GetLastError());
    return got;
}

void InputFile::changed() const {
    throw PackError(entry_.display, "file changed while packing");
}

}  // namespace zepril::packer
