// The setup script kept in the archive comment: lines of Name=Value run in
// two passes, at start-up and right before extraction.
#pragma once

#include "../platform/platform.h"

enum ScriptPass { Startup = 0, BeforeExtract = 1 };

// Returns ExitSuccess, or ExitCancelled when the run is to end (the
// licence or the TempMode question answered No; the lines after it are not
// run), or ExitErrors (a RequireAdmin line and a user who is not one; a
// licence too long to show).  The start-up pass first runs the lines for
// installers, before anything else: RequireAdmin, then the License lines,
// shown together and asked about once.
int RunScript(WindowRef dialog, const char* text, int pass);

// The licence counts as accepted without being shown: the accept switch of
// a silent run (--accept).  Without it a silent run with a licence ends as
// cancelled, saying why.
extern int LicenseAccepted;
// The script's Confirm question (empty when none): asked before the Setup
// program runs, "question@caption" as TempMode's.
const char* SetupConfirmation();
void AppendBackslash(char* path);
