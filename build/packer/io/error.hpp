#pragma once
// The packer's one error type and the quoting of names in its messages.
#include <stdexcept>
#include <string>
#include <string_view>

namespace zepril::packer {

// A refusal or failure; the message is "<subject>: <problem>", one line, without the tool prefix.
class PackError : public std::runtime_error {
public:
    PackError(std::string_view subject, std::string_view problem);
};

// Host bytes (a path or name) made printable on one line: control characters and bytes that
// are not valid UTF-8 become \xNN, everything else is kept.
std::string display_text(std::string_view bytes);

#ifdef _WIN32
// A Windows path or name made printable the same way; a surrogate that is not part of a pair
// becomes \uXXXX.
std::string display_text(std::wstring_view units);

// Windows' English text for system error `code` (GetLastError), as UTF-8 on one line.
std::string windows_error_text(unsigned long code);
#endif

// Text of errno value `error`.
std::string system_error_text(int error);

}  // namespace zepril::packer
