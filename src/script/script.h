// The setup script kept in the archive comment: lines of Name=Value run in
// two passes, at start-up and right before extraction.
#pragma once

#include "../platform/platform.h"

enum ScriptPass { Startup = 0, BeforeExtract = 1 };

// Returns ExitSuccess, or ExitCancelled when the run is to end (the
// TempMode question answered No; the lines after it are not run).
int RunScript(WindowRef dialog, const char* text, int pass);
void AppendBackslash(char* path);
