/* Prints data\greeting.txt from beside itself and ends with status 42. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(void) {
    char path[MAX_PATH + 32];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    char *last = strrchr(path, '\\');
    if (length == 0 || last == NULL) return 1;
    /* Replaces the program's own name; these 17 characters and the terminator fit the 32 spare
       ones even after a MAX_PATH-long path. */
    strcpy(last + 1, "data\\greeting.txt");
    FILE *file = fopen(path, "rb");
    if (file == NULL) return 2;
    char text[256];
    /* One byte stays free for the terminator, so longer text is cut at 255. */
    size_t got = fread(text, 1, sizeof text - 1, file);
    text[got] = '\0';
    printf("greeting: %s", text);
    return 42;
}
