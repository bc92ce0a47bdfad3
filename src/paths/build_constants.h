// Constants of one launcher build, defined in the unit that the build generates for it.
#pragma once

extern const wchar_t DIRECTORY_SPEC[];
extern const wchar_t PRODUCT_NAME[];
extern const wchar_t VERSION_TEXT[];
