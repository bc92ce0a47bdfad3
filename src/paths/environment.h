// Access to the launcher's own environment by narrow ASCII variable names (at most 39 characters).
#pragma once

// A heap copy of the variable's value, owned by the caller, or null when the variable is
// missing, empty or longer than 32767 units.
wchar_t* get_env_copy(const char* name);
// Sets the variable; a null value removes it. The result is not examined.
void set_env_by_name(const char* name, const wchar_t* value);
