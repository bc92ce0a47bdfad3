#pragma once
// The Windows packer's standard output and error. The packer writes UTF-8; a console is given
// it as UTF-16 through WriteConsoleW (so names outside the console's code page show as they
// are), a file or pipe gets the UTF-8 bytes unchanged, with '\n' line ends as on Linux.
#include <ostream>
#include <streambuf>
#include <string>

namespace zepril::packer {

class StandardStream {
public:
    // `which`: STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
    explicit StandardStream(unsigned long which);
    ~StandardStream();
    StandardStream(const StandardStream&) = delete;
    StandardStream& operator=(const StandardStream&) = delete;

    std::ostream& stream() { return stream_; }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(void* handle);
        ~Buffer() override;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize size) override;
        int sync() override;

    private:
        void* handle_;     // HANDLE; null when the process has no such stream
        bool console_;     // the handle is a console: write UTF-16
        std::string pending_;
    };

    Buffer buffer_;
    std::ostream stream_;
};

}  // namespace zepril::packer
