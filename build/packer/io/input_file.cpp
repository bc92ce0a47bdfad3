/*
 * Opens one entry's file through POSIX calls and keeps its descriptor for the life of the object,
 * so size, reads and rewinds concern the same open file even if the path is replaced meanwhile.
 * The constructor settles type and size; read() then runs to 0 and rewind() starts another pass.
 * The entry is held by reference and must outlive the object.
 */
#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error.hpp"

namespace zepril::packer {
namespace {

[[noreturn]] void fail(const Entry& entry, const char* what) {
    throw PackError(entry.display, what + system_error_text(errno));
}

}  // namespace

InputFile::InputFile(const Entry& entry) : entry_(entry) {
    fd_ = ::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) fail(entry_, "cannot open: ");
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        // close() may overwrite errno, which fail() reads. No destructor runs after a throw here,
        // hence the close by hand.
        const int error = errno;
        ::close(fd_);
        errno = error;
        fail(entry_, "cannot examine: ");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw PackError(entry.display, "changed while packing: not a regular file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
    ::close(fd_);
}

void InputFile::rewind() {
    if (::lseek(fd_, 0, SEEK_SET) != 0) fail(entry_, "cannot read: ");
}

std::size_t InputFile::read(unsigned char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) fail(entry_, "cannot read: ");
    }
}

void InputFile::changed() const {
    throw PackError(entry_.display, "file changed while packing");
}

}  // namespace zepril::packer
