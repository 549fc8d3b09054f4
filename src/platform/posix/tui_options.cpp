// The module's own options on POSIX: the leading arguments that are options
// or the silent switch, in any order, up to the first other argument or
// "--".  Options are consumed and never passed on to the Setup program; the
// silent switch is passed on; everything after "--" is Setup's alone.
//   --help, -h    the options, and what this installer's script will do
//   --list        the archive's entries
//   --check       every entry decoded and checked, nothing written
//   --target DIR  extract into DIR in place of the script's destination
//   --noexec      extract, but run no Setup and no Delete
//   --nodiskspace no check of the free space before writing
//   --verbose     every entry's line, also on a terminal and in an error report
//   --version     the module's version
//   --accept      the licence accepted unread (a silent run needs it)
// A leading "--word" that is none of these is an error (exit 2); --help and
// --version win over everything else.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../../archive/archive.h"
#include "../../extract/extract.h"
#include "../../script/script.h"
#include "../../shell/shell.h"
#include "tui.h"

#ifndef VEK_VERSION
#define VEK_VERSION "1.0.0"
#endif

namespace {

void Put(TuiOut* out, const char* text) { TuiPut(out, text); }

// The options, for --help and for the line that refuses an unknown one.
const char OptionList[] =
    "  --help, -h    this text and the setup script\n"
    "  --list        list the entries\n"
    "  --check       check every entry, write nothing (exit 0 or 1)\n"
    "  --target DIR  extract into DIR in place of the script's Path\n"
    "  --noexec      extract; no Setup, no Delete (TempMode keeps its folder)\n"
    "  --nodiskspace do not compare the space needed with the space free\n"
    "  --verbose     every file's line, and the whole log of a silent run's errors\n"
    "  --version     the module's version\n"
    "  --accept      accept the installer's licence without reading it (for -s)\n"
    "  -s, -S, /s, /S, -silent  no questions: files are replaced, the password\n"
    "                comes from VEK_PASSWORD (passed on to Setup as well)\n"
    "  --            the rest goes to Setup unchanged (a -s after it is Setup's)\n";

void PutNumber(TuiOut* out, const char* format, u32 value) {
    char text[32];
    FormatTextLimited(text, sizeof text, format, value);
    TuiPut(out, text);
}

// 1 when the module's own file cannot be read (a mode of 111, say), after a
// line that names it with the system's reason; 0 when it can.
int CannotRead() {
    int fd = open(ModulePath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    int error = errno;
    TuiOut out;
    TuiBegin(&out, 2);
    Put(&out, "Cannot read ");
    TuiPutEscaped(&out, ModulePath, 0);
    Put(&out, " (");
    Put(&out, strerror(error));
    Put(&out, ")\n");
    TuiEnd(&out);
    return 1;
}

// The options, then the setup script as it is written (title, destination,
// Setup program and the rest), each line escaped.
int ShowHelp(const char* program) {
    TuiOut out;
    TuiBegin(&out, 1);
    Put(&out, "Usage: ");
    TuiPutEscaped(&out, program, 0);
    Put(&out, " [options] [--] [arguments for Setup]\n");
    Put(&out, OptionList);
    Put(&out,
        "The options come first, in any order; the first other argument and\n"
        "everything after \"--\" go to Setup.  Setup runs with VEK_USER_PWD (the\n"
        "folder this was started in), VEK_ARCHIVE (this installer's path) and\n"
        "VEK_TARGET (the destination) set.\n");
    if (CannotRead()) {
        TuiEnd(&out);
        return ExitErrors;
    }
    char* text = 0;
    s32 length = 0;
    ReadStartupComment(ModulePath, &text, &length);
    // The text the run uses: the UTF-8 part when the comment has one.
    u32 converted = 0;
    char* script = length > 0 ? CommentAsText(text, length, CapturedUtf8At, &converted) : 0;
    if (script != 0 && converted == 0) {
        FreeBlock(script);
        script = 0;
    }
    if (script != 0) {
        Put(&out, "Setup script:\n");
        for (char* p = script; *p != 0; ++p)
            if (*p == '\r') *p = ' ';
        TuiPutEscaped(&out, script, 1);
        Put(&out, "\n");
        FreeBlock(script);
    }
    FreeBlock(text);
    TuiEnd(&out);
    return ExitSuccess;
}

// The date and time of a DOS time stamp, as "yyyy-mm-dd hh:mm".
void PutDosTime(TuiOut* out, u32 t) {
    char text[32];
    FormatTextLimited(text, sizeof text, "%u-%02u-%02u %02u:%02u", 1980 + (t >> 25), (t >> 21) & 15,
                      (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63);
    TuiPut(out, text);
}

struct Listing {
    TuiOut* Out;
    u32 Files;
    u32 Folders;
    u32 Failed;
    u32 Tested;
};

void OnListed(void* context, const EntryResult* result) {
    Listing* listing = (Listing*)context;
    if ((result->Header->BlockFlags & FileFromPrevious) != 0) return;  // a later part of the entry
    TuiOut* out = listing->Out;
    if (result->Folder) {
        ++listing->Folders;
        Put(out, "      folder ");
    } else {
        ++listing->Files;
        PutNumber(out, "%12u ", result->Header->OriginalLength);
    }
    PutDosTime(out, result->Header->Modified);
    Put(out, "  ");
    TuiPutEscaped(out, result->Name, 0);
    Put(out, result->Folder ? "/\n" : "\n");
}

void OnChecked(void* context, const EntryResult* result) {
    Listing* listing = (Listing*)context;
    if (result->Folder) return;
    ++listing->Tested;
    if (result->Faults == 0 && result->Checked) return;
    ++listing->Failed;
    TuiOut* out = listing->Out;
    Put(out, "FAILED  ");
    TuiPutEscaped(out, result->Name, 0);
    u32 f = result->Faults;
    Put(out, f & FaultNoPassword ? " (encrypted: set VEK_PASSWORD)\n"
             : f & FaultPassword ? " (wrong password, or damaged)\n"
             : f & FaultMethod   ? " (a method this module cannot decode)\n"
             : f & FaultIncomplete ? " (its data ends early)\n"
             : f & (FaultCrc | FaultPackedCrc | FaultHeader) ? " (damaged)\n"
                                                               : " (not checked)\n");
}

// Lists or checks the archive; the exit code.
int Walk(int mode) {
    if (CannotRead()) return ExitErrors;
    TuiOut out;
    TuiBegin(&out, 1);
    Listing listing = {&out, 0, 0, 0, 0};
    DriverOptions options;
    options.Mode = mode;
    const char* password = getenv("VEK_PASSWORD");
    options.Password = password != 0 && password[0] != 0 ? password : nullptr;
    options.OnEntry = mode == DriveList ? OnListed : OnChecked;
    options.Context = &listing;
    Extraction run;
    RunDriver(&run, ModulePath, &options);
    int damaged = UiState.ErrorCount > 0;
    if (mode == DriveList) {
        PutNumber(&out, "%u file", listing.Files);
        Put(&out, listing.Files == 1 ? ", " : "s, ");
        PutNumber(&out, "%u folder", listing.Folders);
        Put(&out, listing.Folders == 1 ? "\n" : "s\n");
    } else if (listing.Failed == 0 && !damaged) {
        PutNumber(&out, "All %u files OK\n", listing.Tested);
    } else if (listing.Failed > 0) {
        PutNumber(&out, "%u of ", listing.Failed);
        PutNumber(&out, "%u files failed\n", listing.Tested);
    }
    TuiEnd(&out);
    if (damaged) TuiLine(2, "The archive is damaged or cut short: entries may be missing.");
    return damaged || listing.Failed > 0 ? ExitErrors : ExitSuccess;
}

}  // namespace

int TuiModuleOptions(int* argc, char*** argv) {
    char** args = *argv;
    int count = *argc;
    int action = 0;           // 'h', 'v', 'l' or 'c': the first one given
    const char* unknown = 0;  // the first leading "--word" that is no option
    const char* missing = 0;  // an option without its value
    int kept = 1;             // silent switches kept, in args[1..kept)
    int ended = 0;            // "--" ended the options
    int i = 1;
    for (; i < count; ++i) {
        const char* a = args[i];
        if (strcmp(a, "--") == 0) {
            ended = 1;
            ++i;
            break;
        }
        if (IsSilentSwitch(a)) {
            // Silent for the module, and passed on to Setup as well.
            args[kept++] = args[i];
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            if (action != 'v') action = 'h';
        } else if (strcmp(a, "--version") == 0) {
            if (action != 'h') action = 'v';
        } else if (strcmp(a, "--list") == 0 || strcmp(a, "--check") == 0) {
            if (action == 0) action = a[2];
        } else if (strcmp(a, "--noexec") == 0) {
            NoExecute = 1;
        } else if (strcmp(a, "--nodiskspace") == 0) {
            NoSpaceCheck = 1;
        } else if (strcmp(a, "--accept") == 0) {
            LicenseAccepted = 1;
        } else if (strcmp(a, "--verbose") == 0) {
            TuiVerbose = 1;
        } else if (strcmp(a, "--target") == 0 || strncmp(a, "--target=", 9) == 0) {
            const char* folder = a[8] == '=' ? a + 9 : (i + 1 < count ? args[++i] : 0);
            if (folder == 0 || folder[0] == 0)
                missing = "--target needs a folder: --target DIR";
            else
                TargetFolder = folder;
            // One that does not fit is refused when the run starts, never cut.
            if (folder != 0 && strlen(folder) >= MaxPath) TargetTooLong = 1;
        } else if (a[0] == '-' && a[1] == '-') {
            if (unknown == 0) unknown = a;
        } else {
            break;
        }
    }
    // What Setup gets: the program name, the silent switches given among the
    // options, then the first other argument and the rest (after "--": all
    // of it).  The consumed options are dropped.
    int rest = i;
    for (int j = kept - 1; j >= 1; --j) args[rest - (kept - j)] = args[j];
    int first = rest - kept;
    args[first] = args[0];
    *argv = args + first;
    *argc = count - first;
    // After "--" the arguments are Setup's alone: a silent switch there does
    // not make the run silent.
    PosixLimitSwitchScan(ended ? kept : count - first);
    // --help and --version win over everything else and write nothing.
    if (action == 'v') {
        TuiLine(1, "vek-sfx " VEK_VERSION);
        return ExitSuccess;
    }
    if (action == 'h') {
        PlatModulePath(ModulePath, MaxPath);
        return ShowHelp(args[0]);
    }
    if (unknown != 0 || missing != 0) {
        TuiOut out;
        TuiBegin(&out, 2);
        if (unknown != 0) {
            Put(&out, "Unknown option ");
            TuiPutEscaped(&out, unknown, 0);
        } else {
            Put(&out, missing);
        }
        Put(&out, "\nOptions:\n");
        Put(&out, OptionList);
        Put(&out, "Arguments for Setup go after --, for example: ");
        TuiPutEscaped(&out, args[0], 0);
        Put(&out, " -s -- --config my.conf\n");
        TuiEnd(&out);
        return ExitFatal;
    }
    if (action == 0) return -1;
    PlatModulePath(ModulePath, MaxPath);
    return Walk(action == 'l' ? DriveList : DriveTest);
}
