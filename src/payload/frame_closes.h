// Closes the files that the frame decoders wrote, on threads of their own: a real-time scanner
// examines a written file when its handle is closed, so a close can take milliseconds, and a
// decoder hands its file over and goes on. One thread is made with the first file, and more,
// up to sixteen, only while files wait and closes take a millisecond or more on average.
#pragma once
#include <windows.h>

void close_written_file(HANDLE file);
// Returns once every file handed over is closed and the close threads have ended.
void finish_written_closes();
