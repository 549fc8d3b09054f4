// The module's own options on POSIX.  They are recognised only as the
// leading arguments, consumed, and never passed on to the Setup program;
// "--" ends them, and everything after it goes to Setup unchanged.
//   --help        the options, and what this installer's script will do
//   --list        the archive's entries
//   --check       every entry decoded and checked, nothing written
//   --target DIR  extract into DIR in place of the script's destination
//   --noexec      extract, but run no Setup and no Delete
//   --verbose     every entry's line, also on a terminal and in an error report
//   --version     the module's version

#include <stdlib.h>
#include <string.h>

#include "../../archive/archive.h"
#include "../../extract/extract.h"
#include "../../shell/shell.h"
#include "tui.h"

#ifndef VEK_VERSION
#define VEK_VERSION "1.0.0"
#endif

namespace {

void Put(TuiOut* out, const char* text) { TuiPut(out, text); }

void PutNumber(TuiOut* out, const char* format, u32 value) {
    char text[32];
    FormatTextLimited(text, sizeof text, format, value);
    TuiPut(out, text);
}

// The options, then the setup script as it is written (title, destination,
// Setup program and the rest), each line escaped.
void ShowHelp(const char* program) {
    TuiOut out;
    TuiBegin(&out, 1);
    Put(&out, "Usage: ");
    TuiPutEscaped(&out, program, 0);
    Put(&out,
        " [options] [--] [arguments for Setup]\n"
        "Options, only before any other argument (not passed to Setup):\n"
        "  --help        this text and the setup script\n"
        "  --list        list the entries\n"
        "  --check       check every entry, write nothing (exit 0 or 1)\n"
        "  --target DIR  extract into DIR in place of the script's Path\n"
        "  --noexec      extract; no Setup, no Delete (TempMode keeps its folder)\n"
        "  --verbose     every file's line, and the whole log of a silent run's errors\n"
        "  --version     the module's version\n"
        "  --            the rest goes to Setup unchanged\n"
        "-s, -S, /s, /S or -silent (a whole argument, passed to Setup): no questions;\n"
        "files are replaced, the password comes from VEK_PASSWORD.\n");
    char* text = 0;
    s32 length = 0;
    ReadStartupComment(ModulePath, &text, &length);
    u32 size = length > 0 ? (u32)length * 3 + 1 : 0;
    char* script = size != 0 ? (char*)AllocBlock(size) : 0;
    if (script != 0) {
        OemToAnsi(text, (u32)length, script, size);
        Put(&out, "Setup script:\n");
        for (char* p = script; *p != 0; ++p)
            if (*p == '\r') *p = ' ';
        TuiPutEscaped(&out, script, 1);
        Put(&out, "\n");
        FreeBlock(script);
    }
    FreeBlock(text);
    TuiEnd(&out);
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
    int action = 0;
    int i = 1;
    for (; i < count; ++i) {
        const char* a = args[i];
        if (strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(a, "--help") == 0 || strcmp(a, "--list") == 0 || strcmp(a, "--check") == 0 ||
            strcmp(a, "--version") == 0) {
            if (action == 0) action = a[2];
        } else if (strcmp(a, "--noexec") == 0) {
            NoExecute = 1;
        } else if (strcmp(a, "--verbose") == 0) {
            TuiVerbose = 1;
        } else if (strcmp(a, "--target") == 0 || strncmp(a, "--target=", 9) == 0) {
            const char* folder = a[8] == '=' ? a + 9 : (i + 1 < count ? args[++i] : 0);
            if (folder == 0 || folder[0] == 0) {
                TuiLine(2, "--target needs a folder: --target DIR");
                return ExitErrors;
            }
            TargetFolder = folder;
        } else {
            break;
        }
    }
    // The program name stays first; the consumed options are dropped.
    if (i > 1) {
        args[i - 1] = args[0];
        *argv = args + i - 1;
        *argc = count - (i - 1);
    }
    if (action == 0) return -1;
    if (action == 'v') {
        TuiLine(1, "vek-sfx " VEK_VERSION);
        return ExitSuccess;
    }
    PlatModulePath(ModulePath, MaxPath);
    if (action == 'h') {
        ShowHelp(args[0]);
        return ExitSuccess;
    }
    return Walk(action == 'l' ? DriveList : DriveTest);
}
