// The demo application: a console program that shows what the launcher handed it.
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

namespace {
void print_utf8(const wchar_t* label, const wchar_t* text) {
    char buffer[8192];
    // The length -1 converts the terminator too, so buffer ends up a C string. Text needing more
    // than 8192 bytes makes the call return 0 and prints as "?".
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    printf("%ls%s\n", label, length > 0 ? buffer : "?");
}
}  // namespace

int wmain() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    printf("Holvanterra demo: %d argument(s)\n", count);
    for (int i = 0; i < count; ++i) {
        wchar_t label[32];
        swprintf(label, 32, L"  argv[%d] = ", i);
        print_utf8(label, arguments[i]);
    }
    wchar_t text[32768];
    GetCurrentDirectoryW(32768, text);
    print_utf8(L"working directory: ", text);
    GetModuleFileNameW(nullptr, text, 32768);
    print_utf8(L"own path: ", text);

    printf("ZEPRIL_ variables:\n");
    wchar_t* environment = GetEnvironmentStringsW();
    // The block is a run of terminated strings closed by an empty one; wcslen + 1 steps over a
    // string and its terminator, so A=1 advances by 4.
    for (wchar_t* variable = environment; *variable != L'\0'; variable += wcslen(variable) + 1) {
        if (_wcsnicmp(variable, L"ZEPRIL_", 7) == 0) print_utf8(L"  ", variable);
    }
    FreeEnvironmentStringsW(environment);

    // The data files travel with the application, in folders beside it.
    wchar_t* last_backslash = wcsrchr(text, L'\\');
    // text still holds the program's own path here; cutting after the last backslash turns
    // C:\app\demo.exe into C:\app\, ready for the relative name.
    if (last_backslash != nullptr) last_backslash[1] = L'\0';
    wcscat(text, L"data\\greeting.txt");
    FILE* greeting = _wfopen(text, L"rb");
    if (greeting != nullptr) {
        char line[256];
        if (fgets(line, sizeof line, greeting) != nullptr) printf("data\\greeting.txt: %s", line);
        fclose(greeting);
    }
    return 0;
}
