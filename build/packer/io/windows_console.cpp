/*
 * Collects stream output in memory and hands it to a Windows standard handle on sync(). overflow()
 * and xsputn() only append to pending_; sync() runs when the stream is flushed, after each output
 * operation on standard error, and from the destructor. Without a handle the text is dropped.
 */
#include "windows_console.hpp"

#include <windows.h>

#include <algorithm>

#include "utf.hpp"

namespace zepril::packer {
namespace {

// Length of `text` without a UTF-8 sequence cut off at its end (the rest follows later).
std::size_t complete_length(const std::string& text) {
    const std::size_t size = text.size();
    // Three bytes back are enough, as a cut-off sequence has at most three. Text ending in E2 82
    // finds E2 at back = 2, which needs 3, so both bytes wait; ending in E2 82 AC it is complete.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xc0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t needed = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

// Repeats because a call may take fewer bytes than offered; a failure ends it without a report.
void write_all(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

}  // namespace

StandardStream::Buffer::Buffer(void* handle) : handle_(handle) {
    DWORD mode;
    // GetConsoleMode succeeds only for a console, which tells it from a file or pipe.
    console_ = handle_ && GetConsoleMode(handle_, &mode);
}

StandardStream::Buffer::~Buffer() {
    sync();
}

StandardStream::Buffer::int_type StandardStream::Buffer::overflow(int_type c) {
    // No put area is set, so single characters arrive here one by one.
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
}

std::streamsize StandardStream::Buffer::xsputn(const char* data, std::streamsize size) {
    pending_.append(data, static_cast<std::size_t>(size));
    return size;
}

int StandardStream::Buffer::sync() {
    if (!handle_) {
        pending_.clear();
        return 0;
    }
    if (!console_) {
        write_all(handle_, pending_.data(), pending_.size());
        pending_.clear();
        return 0;
    }
    const std::size_t length = complete_length(pending_);
    std::u16string wide;
    if (utf8_to_utf16(std::string_view(pending_).substr(0, length), wide)) {
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            // 20000 units go out as 8192, 8192 and 3616.
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle_, wide.data() + done, piece, &written, nullptr) || written == 0) break;
            done += written;
        }
    } else {
        write_all(handle_, pending_.data(), length);  // not UTF-8 after all: the bytes as they are
    }
    // The start of a cut-off sequence stays and is completed by later output.
    pending_.erase(0, length);
    return 0;
}

// buffer_ is declared before stream_, so it exists before the stream uses it and is destroyed
// after it.
StandardStream::StandardStream(unsigned long which)
    : buffer_(GetStdHandle(which) == INVALID_HANDLE_VALUE ? nullptr : GetStdHandle(which)), stream_(&buffer_) {
    if (which == STD_ERROR_HANDLE) stream_.setf(std::ios::unitbuf);  // as std::cerr: nothing waits in a buffer
}

StandardStream::~StandardStream() {
    stream_.flush();
}

}  // namespace zepril::packer
