// `vek extract`: unpacks an archive, or the archive inside a self-extractor,
// through the module's own driver, exactly as the module would extract it,
// but without its start dialog and setup script: no Setup program is run and
// no Delete line acts.  Questions go to the terminal as the module asks them.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cli/extract.h"
#include "cli/ui_mode.h"
#include "extract/extract.h"
#include "shell/shell.h"

namespace vekcli {

int ExtractCommand(const std::string& archive, const ExtractOptions& options) {
    // The driver opens the archive (and its further volumes) after the
    // destination has become the current folder: the path is made absolute
    // first, links left as they are, since the names of further volumes are
    // formed from it.
    if (access(archive.c_str(), R_OK) != 0) {
        fprintf(stderr, "vek: cannot open %s: %s\n", archive.c_str(), strerror(errno));
        return 1;
    }
    std::string full = archive;
    if (full[0] != '/') {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here)) {
            fprintf(stderr, "vek: cannot tell the current folder: %s\n", strerror(errno));
            return 1;
        }
        full = std::string(here) + "/" + archive;
    }
    if (full.size() >= MaxPath) {
        fprintf(stderr, "vek: %s: the path is too long (at most %d bytes)\n", full.c_str(), MaxPath - 1);
        return 1;
    }
    // The extraction is one transaction: nothing in the destination changes
    // unless every entry comes out whole (a destination that did not exist
    // is made only then).
    char destination[MaxPath];
    const std::string& wanted = options.destination.empty() ? std::string(".") : options.destination;
    if (wanted.size() >= MaxPath) {
        fprintf(stderr, "vek: %s: the path is too long (at most %d bytes)\n", wanted.c_str(), MaxPath - 1);
        return ExitErrors;
    }
    CopyText(destination, wanted.c_str());
    if (!BeginTransaction(destination, 0)) {
        fprintf(stderr, "vek: \"%s\": %s (%s)\n", wanted.c_str(), LoadText(TextNotAccessible), strerror(errno));
        return ExitErrors;
    }

    UiMode mode;
    mode.extracting = true;
    mode.quiet = options.quiet;
    SetUiMode(mode);

    UiState.OverwriteAll = options.replace == ExtractOptions::All;
    UiState.SkipAll = options.replace == ExtractOptions::None;

    DriverOptions driver;
    driver.Mode = DriveExtract;
    driver.Password = options.havePassword ? options.password.c_str() : nullptr;
    driver.OnEntry = nullptr;
    driver.Context = nullptr;
    // A fatal stop ends the run here, having said what there is to say.
    Extraction x;
    s32 errors = UiState.ErrorCount, headerErrors = UiState.HeaderErrors;
    int status = RunDriverCaught(&x, full.c_str(), &driver);
    // A fatal stop has taken the transaction back already.
    if (UiState.Fatal) return status;
    EndTransaction(destination, status, errors, headerErrors);

    int code = status != ExitSuccess ? status : ClosedDialogExitCode();
    if (code == ExitErrors)
        fprintf(stderr, "vek: %d error%s\n", int(UiState.ErrorCount), UiState.ErrorCount == 1 ? "" : "s");
    else if (code == ExitCancelled)
        fprintf(stderr, "vek: cancelled\n");
    return code;
}

}  // namespace vekcli
