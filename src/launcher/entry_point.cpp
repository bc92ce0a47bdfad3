// The GUI entry point. The C runtime ends the process with its result.
#include <windows.h>
#include <stdlib.h>

#include "launcher/run_sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // An abnormal end is reported on standard error, never in a message box that would wait
    // on a person.
    _set_error_mode(_OUT_TO_STDERR);
    return launcher_main();
}
