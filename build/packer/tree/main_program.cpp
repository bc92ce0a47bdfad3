#include "main_program.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "error.hpp"
#include "input_file.hpp"
#include "pe_format.hpp"
#include "pe_image.hpp"

namespace zepril::packer {
namespace {
// Where the DOS header's e_lfanew may point: headers of real programs lie well within this.
constexpr std::size_t headers_read = 65536;

// The suffix must be given in lower case, since only the name's letters are lowered: "RUN.BAT"
// matches ".bat". The length test keeps the start iterator inside the name.
bool ends_with_ignoring_case(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::vector<unsigned char> leading_bytes(const Entry& main) {
    InputFile file(main);
    std::vector<unsigned char> bytes(std::min<std::uint64_t>(file.size(), headers_read));
    std::size_t got = 0;
    // A read may return less than asked for, so it is repeated until the buffer is full. A result
    // of 0 before that means the file is now shorter than size() said; the loop relies on
    // changed() not returning, or it would never end.
    while (got < bytes.size()) {
        const std::size_t n = file.read(bytes.data() + got, bytes.size() - got);
        if (n == 0) file.changed();
        got += n;
    }
    return bytes;
}
}  // namespace

Subsystem check_main_program(const Entry& main) {
    const std::string subject = main.display;
    if (ends_with_ignoring_case(main.display, ".bat") || ends_with_ignoring_case(main.display, ".cmd")) {
        throw PackError(subject, "main executable is a batch file, which Windows runs through cmd.exe; "
                                 "name a program instead");
    }
    const std::vector<unsigned char> bytes = leading_bytes(main);
    auto refuse = [&](const std::string& why) {
        throw PackError(subject, "main executable is not a Windows program: " + why);
    };
    if (bytes.size() < pe::dos_header_bytes || bytes[0] != 'M' || bytes[1] != 'Z') refuse("no MZ header");
    const std::size_t pe = get_u32(bytes, pe::dos_pe_offset);
    const std::size_t coff = pe + pe::signature_bytes;
    const std::size_t optional = coff + pe::coff_header_bytes;
    if (pe > bytes.size() || bytes.size() - pe < pe::signature_bytes + pe::coff_header_bytes ||
        std::memcmp(bytes.data() + pe, "PE\0\0", pe::signature_bytes) != 0) {
        refuse("no PE header");
    }
    const std::uint16_t machine = get_u16(bytes, coff + pe::coff_machine);
    const std::uint16_t optional_size = get_u16(bytes, coff + pe::coff_size_of_optional_header);
    const std::uint16_t flags = get_u16(bytes, coff + pe::coff_characteristics);
    if ((flags & pe::file_executable_image) == 0) refuse("not marked as an executable image");
    if ((flags & pe::file_dll) != 0) refuse("a DLL");
    if (machine != pe::machine_i386 && machine != pe::machine_amd64 && machine != pe::machine_arm64) {
        refuse("made for a processor other than x86, x86-64 or ARM64");
    }
    const std::size_t subsystem_end = pe::optional_subsystem + 2;
    if (optional_size < subsystem_end || bytes.size() - optional < subsystem_end) refuse("no optional header");
    const std::uint16_t magic = get_u16(bytes, optional + pe::optional_magic);
    if (magic != pe::optional_magic_pe32 && magic != pe::optional_magic_pe32_plus) refuse("no optional header");
    const std::uint16_t subsystem = get_u16(bytes, optional + pe::optional_subsystem);
    if (subsystem != pe::subsystem_windows_gui && subsystem != pe::subsystem_windows_console) {
        refuse("neither a GUI nor a console program");
    }
    return subsystem == pe::subsystem_windows_console ? Subsystem::console : Subsystem::gui;
}

}  // namespace zepril::packer
