/*
 * Decides from a file's name and its first bytes whether the main entry can be started as a
 * Windows program, and throws a PackError naming the file if it can't. The name comes first, so a
 * batch file is refused before it is opened. The DOS header, PE signature, file header and
 * optional header follow in that order, because each check proves that the bytes the next one
 * reads are there.
 */
#include "main_program.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "error.hpp"
#include "input_file.hpp"

namespace zepril::packer {
namespace {
// Where the DOS header's e_lfanew may point: headers of real programs lie well within this.
constexpr std::size_t headers_read = 65536;
constexpr std::uint16_t machine_x86 = 0x014c;
constexpr std::uint16_t machine_x86_64 = 0x8664;
constexpr std::uint16_t machine_arm64 = 0xaa64;
constexpr std::uint16_t flag_executable_image = 0x0002;
constexpr std::uint16_t flag_dll = 0x2000;
constexpr std::uint16_t optional_magic_32 = 0x10b;
constexpr std::uint16_t optional_magic_64 = 0x20b;
constexpr std::uint16_t subsystem_gui = 2;
constexpr std::uint16_t subsystem_console = 3;
constexpr std::size_t subsystem_offset = 68;  // in the optional header, the same in both forms

// Builds the value from its highest byte down: 64 86 gives 0x86 << 8 | 0x64 = 0x8664. Nothing is
// bounds-checked here, so the caller must know that at + width lies within the vector.
std::uint32_t le(const std::vector<unsigned char>& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
    return value;
}

// Only the name is lowered, so the suffix must be given in lower case.
bool ends_with_ignoring_case(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::vector<unsigned char> leading_bytes(const Entry& main) {
    InputFile file(main);
    std::vector<unsigned char> bytes(std::min<std::uint64_t>(file.size(), headers_read));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::size_t n = file.read(bytes.data() + got, bytes.size() - got);
        // The size was taken beforehand, so an early end means the file has shrunk since.
        if (n == 0) file.changed();
        got += n;
    }
    return bytes;
}
}  // namespace

void check_main_program(const Entry& main) {
    const std::string subject = main.display;
    if (ends_with_ignoring_case(main.display, ".bat") || ends_with_ignoring_case(main.display, ".cmd")) {
        throw PackError(subject, "main executable is a batch file, which Windows runs through cmd.exe; "
                                 "name a program instead");
    }
    const std::vector<unsigned char> bytes = leading_bytes(main);
    auto refuse = [&](const std::string& why) {
        throw PackError(subject, "main executable is not a Windows program: " + why);
    };
    // The length is tested first because the PE header's offset is read from bytes 60 to 63.
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') refuse("no MZ header");
    const std::size_t pe = le(bytes, 60, 4);
    const std::size_t optional = pe + 24;
    // Comparing pe with the size first keeps the unsigned subtraction from wrapping. The 24 bytes
    // are the signature and the file header, which cover the reads at pe + 4, 20 and 22.
    if (pe > bytes.size() || bytes.size() - pe < 24 || le(bytes, pe, 4) != 0x00004550) refuse("no PE header");
    const std::uint32_t machine = le(bytes, pe + 4, 2);
    const std::uint32_t optional_size = le(bytes, pe + 20, 2);
    const std::uint32_t flags = le(bytes, pe + 22, 2);
    if ((flags & flag_executable_image) == 0) refuse("not marked as an executable image");
    if ((flags & flag_dll) != 0) refuse("a DLL");
    if (machine != machine_x86 && machine != machine_x86_64 && machine != machine_arm64) {
        refuse("made for a processor other than x86, x86-64 or ARM64");
    }
    // Both the declared size and the loaded bytes must reach the end of the subsystem field, 68 +
    // 2 = 70 bytes in.
    if (optional_size < subsystem_offset + 2 || bytes.size() - optional < subsystem_offset + 2) {
        refuse("no optional header");
    }
    const std::uint32_t magic = le(bytes, optional, 2);
    if (magic != optional_magic_32 && magic != optional_magic_64) refuse("no optional header");
    const std::uint32_t subsystem = le(bytes, optional + subsystem_offset, 2);
    if (subsystem != subsystem_gui && subsystem != subsystem_console) refuse("neither a GUI nor a console program");
}

}  // namespace zepril::packer
