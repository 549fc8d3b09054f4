// The mode of the archiver's stand-in for the module's dialogs, apart from
// the stand-in itself (headless_ui.cpp), so that a build with another user
// interface (the fuzz targets') can link the commands unchanged.
#include <signal.h>
#include <string.h>

#include "cli/ui_mode.h"
#include "host/host.h"

namespace vekcli {

namespace {

UiMode mode;
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void SetUiMode(const UiMode& newMode) {
    mode = newMode;
    // The stand-in's list prints the log (or hands it to logSink): no
    // dialog is needed for it.
    UiState.LogWithoutDialog = 1;
    if (mode.extracting) {
        // Ctrl+C is the Cancel of the run: the driver notices it at its next
        // pump, and the fatal stop removes the half-written file.
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }
}

const UiMode& CurrentUiMode() { return mode; }

bool Interrupted() { return interrupted != 0; }

}  // namespace vekcli
