/*
 * Builds the text of error messages. display_text copies whole code points that are printable and
 * escapes the rest a byte at a time, which keeps a message on one line.
 */
#include "error.hpp"

#include <cstdio>
#include <cstring>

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
        // A line feed decodes well but is below 0x20, so "a\nb" becomes a\x0Ab. Backslashes are
        // kept as they are, so the result cannot be turned back reliably.
        if (next_code_point(bytes, pos, cp) && cp >= 0x20 && cp != 0x7f) {
            out.append(bytes.substr(start, pos - start));
            continue;
        }
        // Escape only the first byte; the rest is looked at again.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[start]));
        out += hex;
        pos = start + 1;
    }
    return out;
}

std::string system_error_text(int error) {
    return std::strerror(error);
}

}  // namespace zepril::packer
