/*
 * Builds the text of error messages: it joins a subject and a problem into an exception message
 * and turns host names and system error codes into printable text. The wide display_text converts
 * one code point at a time to UTF-8 and hands it to the narrow one, so both follow the same rule
 * for control characters; windows_error_text passes the system's message through the wide form.
 * PackError escapes nothing itself, so a name has to go through display_text before it becomes a
 * subject.
 */
#include "error.hpp"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "utf.hpp"

namespace zepril::packer {

PackError::PackError(std::string_view subject, std::string_view problem)
    : std::runtime_error(std::string(subject) + ": " + std::string(problem)) {}

std::string display_text(std::string_view bytes) {
    std::string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        char32_t cp = 0;
        // A successful decode moves pos past the whole character. An ESC byte (0x1b) decodes too,
        // but fails the range test and comes out as \x1B.
        if (next_code_point(bytes, pos, cp) && cp >= 0x20 && cp != 0x7f) {
            out.append(bytes.substr(start, pos - start));
            continue;
        }
        // Escape only the first byte; the rest is looked at again.
        char hex[5];
        // Four characters and the terminating zero fill hex. Without the cast, a byte such as 0xFF
        // could be sign-extended and print as FFFFFFFF.
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[start]));
        out += hex;
        // Set from start because decoding may already have moved pos; stepping one byte each time
        // also guarantees that the loop ends.
        pos = start + 1;
    }
    return out;
}

#ifdef _WIN32

std::string display_text(std::wstring_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // A high surrogate counts as a pair only with a low one right after it; the bound check
        // keeps the last unit from reading past the end.
        const bool pair = units[i] >= 0xd800 && units[i] <= 0xdbff && i + 1 < units.size() &&
                          units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff;
        const std::u16string code_point(units.begin() + i, units.begin() + i + (pair ? 2 : 1));
        std::string utf8;
        if (utf16_to_utf8(code_point, utf8)) {
            out += display_text(utf8);
        } else {
            char hex[7];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(units[i]));
            out += hex;
        }
        if (pair) ++i;
    }
    return out;
}

std::string windows_error_text(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast
    // here and the LocalFree below.
    DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The English text may not be installed; language 0 lets the system choose one that is.
    if (length == 0) {
        length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    }
    std::string message;
    if (length > 0) {
        std::wstring_view view(text, length);
        // System messages usually end in a line break, which display_text would otherwise show as
        // \x0D\x0A.
        while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
            view.remove_suffix(1);
        }
        message = display_text(view);
    }
    if (text) LocalFree(text);
    // The number is kept in both cases: code 5 without a text gives "error 5".
    return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

#endif

std::string system_error_text(int error) {
    return std::strerror(error);
}

}  // namespace zepril::packer
