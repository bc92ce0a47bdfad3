// OutputFile with Windows' own calls: paths are wide and taken in long path form, and only
// MoveFileExW with MOVEFILE_REPLACE_EXISTING renames onto a file that exists (the C runtime's
// rename refuses).
#include <windows.h>

#include <string>

#include "error.hpp"
#include "host_path.hpp"
#include "output_file.hpp"

namespace zepril::packer {
namespace {

// Takes the error code as an argument because building the message can make calls that replace the
// thread's last error; callers fetch it first.
PackError failure(const std::filesystem::path& path, const std::string& what, DWORD error) {
    return PackError(display_text(path.native()), what + windows_error_text(error));
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path path)
    : path_(std::move(path)),
      temp_path_(path_.native() + L".tmp-" + std::to_wstring(GetCurrentProcessId())) {
    // Share mode 0 keeps others from opening the temporary file while it is written. CREATE_ALWAYS
    // empties a leftover of the same name.
    const HANDLE handle = CreateFileW(long_path_form(temp_path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw failure(path_, "cannot create '" + display_text(temp_path_.native()) + "': ", error);
    }
    handle_ = handle;
}

OutputFile::~OutputFile() {
    // The handle goes first: a file opened without delete sharing cannot be deleted while it is
    // open.
    if (handle_) CloseHandle(handle_);
    if (!committed_) DeleteFileW(long_path_form(temp_path_).c_str());
}

void OutputFile::write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile counts in 32 bits, so a piece is at most 1 GiB: 2.5 GiB go out as 1, 1 and 0.5
        // when each call takes all it is given.
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle_, bytes, piece, &written, nullptr) || written == 0) {
            const DWORD error = GetLastError();
            throw failure(path_, "cannot write: ", error);
        }
        bytes += written;
        size -= written;
    }
}

void OutputFile::close() {
    if (!handle_) return;
    // Cleared first, so that a throw below leaves nothing for the destructor to close again and a
    // second close() returns at once.
    const HANDLE handle = handle_;
    handle_ = nullptr;
    const bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD flush_error = GetLastError();
    const bool closed = CloseHandle(handle) != 0;
    const DWORD close_error = GetLastError();
    if (!closed || !flushed) throw failure(path_, "cannot write: ", flushed ? close_error : flush_error);
}

void OutputFile::commit() {
    // Needed before the rename, which the open handle would block.
    close();
    if (!MoveFileExW(long_path_form(temp_path_).c_str(), long_path_form(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        throw failure(path_, "cannot rename '" + display_text(temp_path_.native()) + "' into place: ", error);
    }
    committed_ = true;
}

void OutputFile::withdraw() noexcept {
    // Before a successful commit() nothing is deleted here; the temporary file is left to the
    // destructor.
    if (committed_) DeleteFileW(long_path_form(path_).c_str());
}

}  // namespace zepril::packer
