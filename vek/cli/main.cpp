// vek: makes Vek archives and self-extractors, lists and tests them.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"

using vekcli::FinishOutput;
using vekcli::Usage;

namespace {

// The text printed for --help, -h and help: every command's options, how names and volumes are
// formed, and the exit codes.
const char kUsage[] =
    "Usage:\n"
    "  vek create [options] OUTPUT PATH...  archive files and folders (recursively)\n"
    "  vek extract [options] ARCHIVE        unpack an archive or a self-extractor (alias x)\n"
    "  vek list [-q | -v] ARCHIVE           show the entries, the comment and totals\n"
    "  vek test [-q] [password option] ARCHIVE\n"
    "                                       decode every entry and check every CRC\n"
    "  vek --help | --version\n"
    "\n"
    "Options of create:\n"
    "  -C DIR                 take the PATHs from DIR (OUTPUT stays where it is named)\n"
    "  -m LEVEL               0 stores, 1 fastest .. 5 smallest (default 3)\n"
    "  --no-solid             one stream per file (default: one solid stream over all\n"
    "                         files; --solid says so)\n"
    "  -j N, --threads N      compress on N threads (default: one per processor);\n"
    "                         the archive is the same for any N\n"
    "  --multimedia MODE      auto (default), on or off: predictor blocks for sound-like data\n"
    "  --password-file FILE   encrypt every entry with the first line of FILE\n"
    "  --password-prompt      encrypt, asking for the password at the terminal (twice)\n"
    "  --password-env         encrypt with the password in the variable VEK_PASSWORD\n"
    "  --volume-size SIZE     split into volumes of SIZE bytes (suffix k, m or g)\n"
    "  --comment FILE         the archive comment (the self-extractor's setup script);\n"
    "                         unknown keys and values out of range are warned of\n"
    "  --strict               ... and are errors: nothing is written\n"
    "  --sfx[=MODULE]         write a self-extractor with a module beside vek:\n"
    "                           (none)       vek-sfx, the module for this system\n"
    "                           linux-arm64  vek-sfx-arm64, Linux on 64-bit ARM\n"
    "                           win32        vek-sfx.exe, Windows (32-bit, runs on 64-bit)\n"
    "                           win32-admin  vek-sfx-admin.exe, the same asking for\n"
    "                                        administrator rights (installers into\n"
    "                                        Program Files)\n"
    "                         or MODULE the path of a module file\n"
    "  --dereference          store what symbolic links point to, not the links\n"
    "  -q, --quiet            no progress line and no summary\n"
    "\n"
    "Options of extract:\n"
    "  -C DIR                 extract into DIR (made when missing), not the current folder\n"
    "  -y                     replace existing files without asking\n"
    "  -n                     never replace: keep existing files and pass over those entries\n"
    "                         (neither: ask on the terminal; without one, existing files\n"
    "                         are kept)\n"
    "  --password-file FILE, --password-prompt\n"
    "                         the password of encrypted entries (else VEK_PASSWORD, else\n"
    "                         a prompt at the terminal)\n"
    "  -q                     no line per file\n"
    "  The archive's setup script is not run: no Setup program, no Delete.\n"
    "\n"
    "Options of list and test: -q names only (list) or failures only (test); -v (list)\n"
    "adds each entry's CRC-32, method and version; test takes --password-file FILE or\n"
    "--password-prompt, else VEK_PASSWORD.\n"
    "\n"
    "Names: each PATH is stored under its own name (a folder with everything in it);\n"
    "PATH/. or . stores what the folder holds without its name. Names are kept\n"
    "exactly: in CP437 where it holds them, else in UTF-8 too, beside a CP437 form\n"
    "with '_' for each character CP437 lacks, which readers that know only CP437\n"
    "names use; the setup script likewise. Bytes that are not UTF-8 and '\\' in a\n"
    "name become '_' and are listed. Two entries whose names would be equal are an\n"
    "error; names equal but for case, or that only share their CP437 form, are\n"
    "stored and noted.\n"
    "Output: the archive is written beside OUTPUT under a temporary name and put in\n"
    "place when complete; a failed or interrupted create leaves OUTPUT as it was. Only\n"
    "a regular file is replaced; a symbolic link is written through to its target.\n"
    "Volumes: OUTPUT is followed by names formed as the self-extractor looks for them:\n"
    "x.vek, x.exe or a name without extension: x.v00, x.v01 .. x.v99, x.w00 ...;\n"
    "another extension keeps its first letter: setup.run, setup.r00, setup.r01 ...\n"
    "Passwords are never taken on the command line.\n"
    "Exit codes: 0 success; 1 failure, damage found by test or list, errors counted by\n"
    "extract; 2 usage error, or a fatal stop of extract (write error); 3 extract\n"
    "cancelled (a question answered Cancel, no password given).\n";

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is dropped: args[0] is the command and the rest are its arguments.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Running vek with no arguments at all is a usage error, not the help text.
    if (args.empty()) return Usage("no command given");
    const std::string command = args[0];
    // The version is recognised only as the first argument; "vek list -V" goes to the list parser,
    // where it is an unknown option.
    if (command == "--version" || command == "-V") {
        // VEK_VERSION is printed with %s, so it has to expand to a string.
        printf("vek %s\n", VEK_VERSION);
        return FinishOutput();
    }
    // The word help counts only in the command's place; after a command only -h and --help do.
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kUsage, stdout);
        return FinishOutput();
    }
    // rest holds the command's own arguments, without the command name.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Any -h or --help after the command wins before the command runs, so "vek list -q -h x.vek"
    // prints the help and lists nothing; the scan does not stop at "--", so a path spelled --help
    // after it shows the help as well.
    for (const std::string& arg : rest)
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return FinishOutput();
        }
    if (command == "create") return vekcli::CreateCommand(rest);
    // list and test share one parser, which takes the command name so that it allows the password
    // options for test only and -v for list only.
    if (command == "list" || command == "test") return vekcli::ListOrTestCommand(command, rest);
    // x is an alias of extract.
    if (command == "extract" || command == "x") return vekcli::ExtractCommandLine(rest);
    // Any other first argument, an option such as -q included, is reported as an unknown command.
    return Usage("unknown command " + command);
}
