// The POSIX module's entry: the locale for dates, times and the thousands
// separator, the module's own leading options, the arguments kept for the
// command line, the terminal told where to ask for the run's state, then
// the run.

#include <locale.h>

#include "../../shell/shell.h"
#include "tui.h"

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    TuiSetFacts(ShellFact);
    int done = TuiModuleOptions(&argc, &argv);
    if (done >= 0) return done;
    PosixSetArguments(argc, argv);
    // Nothing is written before every header the archive's chain reaches
    // has been read.
    WalkHeadersFirst = 1;
    ModuleEntry();
}
