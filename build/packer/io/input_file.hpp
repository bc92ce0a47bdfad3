#pragma once
// One application file opened for packing, without following a symbolic link; errors name the
// entry. input_file.cpp holds the POSIX implementation, input_file_windows.cpp the Windows one.
#include <cstdint>

#include "file_tree.hpp"

namespace zepril::packer {

class InputFile {
public:
    // Opens the entry's source; refuses (PackError) what is no longer a regular file.
    explicit InputFile(const Entry& entry);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size when opened.
    std::uint64_t size() const { return size_; }
    void rewind();
    // Reads up to `capacity` bytes; 0 at the end of the file.
    std::size_t read(unsigned char* buffer, std::size_t capacity);

    [[noreturn]] void changed() const;

private:
    const Entry& entry_;
#ifdef _WIN32
    void* handle_ = nullptr;  // HANDLE
#else
    int fd_ = -1;
#endif
    std::uint64_t size_ = 0;
};

}  // namespace zepril::packer
