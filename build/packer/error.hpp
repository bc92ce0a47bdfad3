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

// Text of errno value `error`.
std::string system_error_text(int error);

}  // namespace zepril::packer
