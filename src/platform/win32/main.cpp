// The Windows module's entry: record the instance, then the run.  Nothing
// of the C runtime's command-line parsing is used; the run reads the whole
// command line itself.
#include "win32.h"

#include "../../shell/shell.h"

HINSTANCE Win32Instance() {
    if (UiState.Instance == 0) UiState.Instance = GetModuleHandleW(0);
    return (HINSTANCE)UiState.Instance;
}

int Win32Silent() { return ShellFact(FactSilentStart) != 0; }

int Win32TempMode() { return TempModeActive != 0; }

const char* Win32LogPath() { return LogFilePath; }

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    UiState.Instance = GetModuleHandleW(0);
    ModuleEntry();
}
