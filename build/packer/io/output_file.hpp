#pragma once
// A file that appears at its path only when complete: it is written as "<path>.tmp-<pid>" in
// the same folder and renamed into place by commit(); otherwise the temporary file is removed.
// output_file.cpp holds the POSIX implementation, output_file_windows.cpp the Windows one.
#include <filesystem>

#include "byte_sink.hpp"

namespace zepril::packer {

class OutputFile final : public ByteSink {
public:
    explicit OutputFile(std::filesystem::path path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t size) override;
    // Flushes the data to disk and closes the temporary file.
    void close();
    // Closes (if still open) and renames the temporary file to the final path.
    void commit();
    // Removes the committed file again.
    void withdraw() noexcept;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path temp_path_;
#ifdef _WIN32
    void* handle_ = nullptr;  // HANDLE of the temporary file; null when closed
#else
    int fd_ = -1;
#endif
    bool committed_ = false;
};

}  // namespace zepril::packer
