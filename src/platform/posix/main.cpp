// The POSIX module's entry: the locale for dates, times and the thousands
// separator, the arguments kept for the command line, the terminal told
// where to ask for the run's state, then the run.

#include <locale.h>

#include "../../shell/shell.h"
#include "tui.h"

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    PosixSetArguments(argc, argv);
    TuiSetFacts(ShellFact);
    ModuleEntry();
}
