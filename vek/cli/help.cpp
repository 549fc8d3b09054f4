/*
 * Holds the help texts of the command-line tool and returns one by command name. An empty name
 * gives the general overview, each of the four commands has its own text, and "x" shares the
 * extract text. Any other name gives a null pointer, which the caller must handle. The texts are
 * constant arrays in an unnamed namespace, so only HelpText reaches them from other files; each is
 * built from adjacent string literals that the compiler joins into one array ending in a single
 * NUL.
 */
#include "cli/help.h"

namespace vekcli {

namespace {

// The command table here lists the same spellings that HelpText accepts ("x" for extract), so a
// new command needs an entry in both places. The closing line repeats the rule that
// ExtractCommandLine enforces for extract: a password given as an argument is refused with a usage
// error.
const char kOverview[] =
    "Usage: vek COMMAND [options] ...\n"
    "Makes Vek archives and self-extractors, lists, tests and unpacks them.\n"
    "\n"
    "Commands:\n"
    "  vek create [options] OUTPUT PATH...   archive files and folders\n"
    "  vek extract [options] ARCHIVE         unpack an archive or a self-extractor\n"
    "                                        (alias x)\n"
    "  vek list [-q | -v] ARCHIVE            show the entries, the comment, totals\n"
    "  vek test [-q] [password option] ARCHIVE\n"
    "                                        decode every entry, check every CRC\n"
    "  vek help [COMMAND]                    this text, or the options of COMMAND\n"
    "  vek COMMAND --help                    the options of COMMAND\n"
    "  vek --version                         the version\n"
    "\n"
    "Passwords are never taken on the command line. The manual: man vek.\n";

// The only text with an Environment section. In the C++ source, "'\\'" prints as a single
// backslash between quotes; writing a lone backslash there would start an escape sequence instead.
// The lines under --sfx are indented past the option column so that they read as a sub-list of
// module names.
const char kCreate[] =
    "Usage: vek create [options] OUTPUT PATH...\n"
    "Archives each PATH under its own name (a folder with everything in it);\n"
    "PATH/. or . stores what the folder holds without its name.\n"
    "\n"
    "Options:\n"
    "  -C DIR                 take the PATHs from DIR (OUTPUT stays where it is)\n"
    "  -T FILE, --files-from FILE\n"
    "                         also archive the names in FILE, one a line (- reads\n"
    "                         standard input; empty lines are passed over)\n"
    "  --null                 the names in -T FILE end with a NUL byte, not a newline\n"
    "  --exclude PATTERN      leave out names that match PATTERN, as tar does: a\n"
    "                         shell pattern against the name or any tail of it after\n"
    "                         a '/' ('*' matches '/' too); a folder that matches is\n"
    "                         left out with everything in it (may be repeated)\n"
    "  -m LEVEL               0 stores, 1 fastest .. 5 smallest (default 3)\n"
    "  --no-solid             one stream per file (default: one solid stream over all\n"
    "                         files; --solid says so)\n"
    "  -j N, --threads N      compress on N threads (default: one per processor);\n"
    "                         the archive is the same for any N\n"
    "  --multimedia MODE      auto (default), on or off: predictor blocks for\n"
    "                         sound-like data\n"
    "  --password-file FILE   encrypt every entry with the first line of FILE\n"
    "  --password-prompt      encrypt, asking for the password at the terminal twice\n"
    "  --password-env         encrypt with the password in the variable VEK_PASSWORD\n"
    "  --volume-size SIZE     split into volumes of SIZE bytes (suffix k, m or g)\n"
    "  --comment FILE         the archive comment: a self-extractor's setup script;\n"
    "                         unknown keys and values out of range are warned of\n"
    "  --strict               ... and are errors: nothing is written\n"
    "  --sfx[=MODULE]         write a self-extractor with an installed module:\n"
    "                           (none)       vek-sfx, the module for this system\n"
    "                           linux-arm64  vek-sfx-arm64, Linux on 64-bit ARM\n"
    "                           win32        vek-sfx.exe, Windows (32 and 64-bit)\n"
    "                           win32-admin  vek-sfx-admin.exe, the same asking for\n"
    "                                        administrator rights (installers into\n"
    "                                        Program Files)\n"
    "                         or MODULE the path of a module file\n"
    "  --dereference          store what symbolic links point to, not the links\n"
    "  --progress             the progress line also when standard error is not a\n"
    "                         terminal (then one line per update)\n"
    "  -q, --quiet            no progress line and no summary\n"
    "\n"
    "Environment:\n"
    "  SOURCE_DATE_EPOCH      seconds since 1970 (UTC): file times later than it are\n"
    "                         stored as it, for reproducible builds (times are stored\n"
    "                         in local time: set TZ too, for example TZ=UTC)\n"
    "  VEK_PASSWORD           the password of --password-env\n"
    "\n"
    "Names are kept exactly: in CP437 where it holds them, else in UTF-8 too, beside\n"
    "a CP437 form with '_' for each character CP437 lacks, which readers that know\n"
    "only CP437 names use; the setup script likewise. Bytes that are not UTF-8 and\n"
    "'\\' in a name become '_' and are listed. Two entries whose names would be\n"
    "equal are an error; names equal but for case, or that only share their CP437\n"
    "form, are stored and noted.\n"
    "The archive is written beside OUTPUT under a temporary name and put in place\n"
    "when complete; a failed or interrupted create leaves OUTPUT as it was. Only a\n"
    "regular file is replaced; a symbolic link is written through to its target.\n"
    "Volumes: OUTPUT is followed by names formed as the self-extractor looks for\n"
    "them: x.vek, x.exe or a name without extension: x.v00, x.v01 .. x.v99, x.w00\n"
    "...; another extension keeps its first letter: setup.run, setup.r00 ...\n"
    "\n"
    "Exit codes: 0 success; 1 failure (nothing written); 2 usage error.\n";

// Each option here matches a branch in ExtractCommandLine: -C (through IsFolderOption), -y/--yes,
// -n/--no, --password-file, --password-prompt and -q/--quiet. Giving both -y and -n, or both
// password options, is a usage error there. The exit codes repeat those in the comment on
// ExtractCommand, so a change to one should be made in the other.
const char kExtract[] =
    "Usage: vek extract [options] ARCHIVE      (or vek x)\n"
    "Unpacks an archive or a self-extractor with the module's own extraction. The\n"
    "archive's setup script is not run: no Setup program, no Delete.\n"
    "\n"
    "Options:\n"
    "  -C DIR                 extract into DIR (made when missing), not the current\n"
    "                         folder\n"
    "  -y, --yes              replace existing files without asking\n"
    "  -n, --no               never replace: keep existing files and pass over those\n"
    "                         entries (neither: ask on the terminal; without one,\n"
    "                         existing files are kept)\n"
    "  --password-file FILE   the password of encrypted entries: FILE's first line\n"
    "  --password-prompt      ask for it at the terminal\n"
    "                         (neither: VEK_PASSWORD, else a prompt at the terminal)\n"
    "  -q, --quiet            no line per file, only errors\n"
    "\n"
    "Names that lead out of the destination are refused.\n"
    "\n"
    "Exit codes: 0 extracted without errors; 1 errors counted, or the destination\n"
    "not accessible; 2 a fatal stop (write error, no memory), or a usage error;\n"
    "3 cancelled (a question answered Cancel, no password given).\n";

// -q and -v are shown as alternatives in the usage line; this text gives no rule for when both are
// given.
const char kList[] =
    "Usage: vek list [-q | -v] ARCHIVE\n"
    "Shows the entries (size, date, name), the comment and the totals of an archive\n"
    "or a self-extractor.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet            the names only, one a line (paths with '/')\n"
    "  -v, --verbose          also each entry's CRC-32, method and version\n"
    "\n"
    "Exit codes: 0 success; 1 damage found, or the output not written; 2 usage error.\n";

// Unlike extract, the password fallback named here is only the variable VEK_PASSWORD, with no
// prompt at the terminal.
const char kTest[] =
    "Usage: vek test [-q] [--password-file FILE | --password-prompt] ARCHIVE\n"
    "Decodes every entry and checks its CRC, writing nothing; names the reason of\n"
    "every failure (wrong or missing password, CRC, damaged header, a method it\n"
    "cannot decode, an archive cut inside an entry, a missing volume).\n"
    "\n"
    "Options:\n"
    "  -q, --quiet            show failures only\n"
    "  --password-file FILE   the password of encrypted entries: FILE's first line\n"
    "  --password-prompt      ask for it at the terminal\n"
    "                         (neither: the variable VEK_PASSWORD)\n"
    "\n"
    "Exit codes: 0 every entry is good; 1 damage found; 2 usage error.\n";

}  // namespace

// Matching is exact and case-sensitive: "Extract" or "create " (with a trailing space) both give
// nullptr. An empty string stands for no command and gives the overview.
const char* HelpText(const std::string& command) {
    if (command.empty()) return kOverview;
    if (command == "create") return kCreate;
    // Both spellings return the same array, so `vek help x` and `vek help extract` print the same
    // text.
    if (command == "extract" || command == "x") return kExtract;
    if (command == "list") return kList;
    if (command == "test") return kTest;
    // Unknown names fall through to here; the caller decides how to report them.
    return nullptr;
}

}  // namespace vekcli
