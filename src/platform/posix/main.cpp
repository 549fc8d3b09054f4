// The POSIX module's entry: the locale for dates, times and the thousands
// separator (with the GNU C library), the module's own leading options, the arguments kept for the
// command line, the terminal told where to ask for the run's state, then
// the run.

#include <locale.h>

#include "../../shell/shell.h"
#include "tui.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // The module as shipped (static, musl) formats dates and times itself and
    // its C library has no thousands separator in any locale: there the
    // locale would change nothing the module shows, and leaving it out keeps
    // the library's locale loader out of the module.
    setlocale(LC_ALL, "");
#endif
    TuiSetFacts(ShellFact);
    PosixEndRequested = TuiTakeInterrupt;
    int done = TuiModuleOptions(&argc, &argv);
    if (done >= 0) return done;
    PosixSetArguments(argc, argv);
    // Nothing is written before every header the archive's chain reaches
    // has been read.
    WalkHeadersFirst = 1;
    ModuleEntry();
}
