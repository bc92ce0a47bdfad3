#pragma once
// The check that the main executable is a program Windows starts directly.
#include "file_tree.hpp"

namespace zepril::packer {

// Refuses (PackError naming the entry) a main executable named .bat or .cmd (CreateProcessW runs
// those through cmd.exe, whose parsing the launcher's argument quoting does not guard against),
// or one that is not a Windows program: no MZ and PE headers, not an executable image or a DLL,
// a machine other than x86, x86-64 or ARM64, a subsystem other than GUI or console. Reads only
// the headers, of 32-bit and 64-bit images alike. Returns its subsystem.
enum class Subsystem { gui, console };
Subsystem check_main_program(const Entry& main);

}  // namespace zepril::packer
