/*
 * Writes into a temporary file and renames it over the target at the end. The order is write() as
 * often as needed, then commit(), which closes first; close() may also be called earlier on its
 * own. committed_ decides what is cleaned up: while it is false the destructor unlinks the
 * temporary file, once it is true withdraw() unlinks the final one.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "error.hpp"

namespace zepril::packer {

// path_ is declared before temp_path_, so it is set when the temporary name is built from it.
OutputFile::OutputFile(std::filesystem::path path)
    : path_(std::move(path)), temp_path_(path_.native() + ".tmp-" + std::to_string(::getpid())) {
    fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw PackError(display_text(path_.native()),
                        "cannot create '" + display_text(temp_path_.native()) + "': " + system_error_text(errno));
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_path_.c_str());
}

void OutputFile::write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // write() may take fewer bytes than offered, so the rest is offered again.
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw PackError(display_text(path_.native()), "cannot write: " + system_error_text(errno));
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::close() {
    if (fd_ < 0) return;
    // fd_ is cleared before anything can throw, so the destructor does not close the descriptor a
    // second time.
    const int fd = fd_;
    fd_ = -1;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // EINVAL: no syncing here
    const int sync_error = errno;
    if (::close(fd) != 0 || !synced) {
        throw PackError(display_text(path_.native()),
                        "cannot write: " + system_error_text(synced ? errno : sync_error));
    }
}

void OutputFile::commit() {
    close();
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        throw PackError(display_text(path_.native()), "cannot rename '" + display_text(temp_path_.native()) +
                                                          "' into place: " + system_error_text(errno));
    }
    committed_ = true;
}

void OutputFile::withdraw() noexcept {
    if (committed_) ::unlink(path_.c_str());
}

}  // namespace zepril::packer
