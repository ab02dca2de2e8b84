// An empty GUI program, built like cleaner.exe: the floor of a process start.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 0;
}
