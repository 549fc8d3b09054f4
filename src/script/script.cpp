// The setup script: the archive comment read as lines of Name=Value.  The
// start-up pass sets the dialog's caption and text, the destination, the
// silent start, the overwrite mode, the Setup program and TempMode; the pass
// before extraction deletes files in the destination.
#include "script/script.h"

#include "extract/extract.h"
#include "host/host.h"

namespace {

enum {
    LineSize = 4096,
    ValueSize = 4096,
    LongestName = 16,
    LongestVariable = 128,
    TempModeTries = 100000,
    LicenseSize = 32768,
    // The pass before start-up: the lines for installers.
    Preflight = 2,
};

struct ScriptRun {
    WindowRef Dialog;
    const char* Value;
    const char* Raw;  // the value as written, before %NAME% was expanded
    int Silent;  // this pass asked for a silent start
    int Status;  // ExitCodes: ExitCancelled ends the pass
};

typedef void (*CommandHandler)(ScriptRun& run);

int StartsWithDotSeparator(const char* value) { return value[0] == '.' && IsPathSeparator(value[1]); }

void DoText(ScriptRun& run) { LogLine("%s", run.Value); }

void DoTitle(ScriptRun& run) { PlatSetCaption(run.Dialog, run.Value); }

// A text that does not fit is refused whole, never cut: the line is an
// error, counted, and names what was refused.
void Refused(const char* what, const char* value) { LogError("%s: %s (too long)", what, value); }

int IsNameChar(char c, int first) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

// Appends the value of the environment variable `name` (`length`
// characters) to `out`: 1, or 0 when the result does not fit, or -1 when
// the variable is not set.
int AppendVariable(char* out, u32 size, const char* name, u32 length) {
    char query[LongestVariable + 3];
    char value[MaxPath];
    if (length + 3 > sizeof query) return 0;
    query[0] = '%';
    CopyBytes(query + 1, name, length);
    query[length + 1] = '%';
    query[length + 2] = 0;
    u32 expanded = PlatExpandEnvironment(query, value, MaxPath);
    if (expanded == 0 || expanded > MaxPath) return 0;
    if (TextLength(value) == length + 2 && ComparePrefix(value, query, length + 2) == 0) return -1;
    u32 used = TextLength(out);
    if (used + TextLength(value) >= size) return 0;
    CopyText(out + used, value);
    return 1;
}

// The shell's forms in a Path on POSIX: a leading "~/" (or "~" alone) is the
// home folder of the user the module runs as, and $NAME, ${NAME} and
// %NAME% are environment variables.  1 when done; 0 when the result does
// not fit; -1 when a variable is not set (a folder of that literal name is
// never made), with `*unset` and `*unsetLength` naming it.
int ExpandShellForms(const char* value, char* out, u32 size, const char** unset, u32* unsetLength) {
    out[0] = 0;
    const char* p = value;
    if (p[0] == '~' && (p[1] == 0 || IsPathSeparator(p[1]))) {
        u32 home = PlatHomeFolder(out, size);
        if (home == 0) {
            *unset = "HOME";
            *unsetLength = 4;
            return -1;
        }
        if (home >= size) return 0;
        ++p;
    }
    while (*p != 0) {
        const char* name = 0;
        u32 length = 0;
        u32 written = 0;
        const char* end = p + 1;
        if (p[0] == '$' && p[1] == '{') {
            for (end = p + 2; IsNameChar(*end, end == p + 2);) ++end;
            if (*end == '}' && end > p + 2) written = (u32)(end - p) + 1;
        } else if (p[0] == '$' || p[0] == '%') {
            while (IsNameChar(*end, end == p + 1)) ++end;
            if (end > p + 1 && (p[0] == '$' || *end == '%')) written = (u32)(end - p) + (p[0] == '%');
        }
        if (written != 0) {
            name = p + (p[1] == '{' ? 2 : 1);
            length = (u32)(end - name);
            int appended = AppendVariable(out, size, name, length);
            if (appended < 0) {
                *unset = name;
                *unsetLength = length;
            }
            if (appended <= 0) return appended;
            p += written;
            continue;
        }
        u32 used = TextLength(out);
        if (used + 1 >= size) return 0;
        out[used] = *p++;
        out[used + 1] = 0;
    }
    return 1;
}

void DoPath(ScriptRun& run) {
    const char* value = run.Value;
    char expanded[MaxPath];
    char destination[MaxPath];
    destination[0] = 0;
    int fits = 1;
    if (PlatSlashInPaths) {
        const char* unset = 0;
        u32 unsetLength = 0;
        fits = ExpandShellForms(run.Raw, expanded, MaxPath, &unset, &unsetLength);
        if (fits < 0) {
            // Never a folder named after the variable: nothing is extracted.
            char name[LongestVariable + 1];
            CopyTextCut(name, unset, unsetLength + 1);
            LogError("Path: %s is not set (%s)", name, run.Raw);
            DestinationRefused = 1;
            return;
        }
        value = expanded;
    }
    const char* rest = value;
    if (StartsWithDotSeparator(value)) {
        rest = value + 2;
    } else if (!IsPathSeparator(value[0]) && !(value[0] != 0 && value[1] == ':')) {
        u32 length = PlatProgramsFolder(destination, MaxPath);
        if (length == 0 || length >= MaxPath) destination[0] = 0;
        if (destination[0]) AppendBackslash(destination);
    }
    u32 used = TextLength(destination);
    if (!fits || used + TextLength(rest) >= MaxPath) {
        // Files must never go to a folder of another name: nothing is
        // extracted after this.
        Refused("Path", run.Value);
        DestinationRefused = 1;
        return;
    }
    CopyText(destination + used, rest);
    if (PlatSlashInPaths) {
        // "./" alone (or nothing at all) names the current folder, shown by
        // its full path; a '\' written in the script is a separator here and
        // shows as one.
        if (destination[0] == 0) PlatGetCurrentFolder(destination, MaxPath);
        for (char* p = destination; *p != 0; ++p)
            if (*p == '\\') *p = '/';
    }
    PlatSetItemText(run.Dialog, IdDestination, destination);
}

void DoSilent(ScriptRun& run) {
    if (run.Value[0] != '0') run.Silent = 1;
}

void DoOverwrite(ScriptRun& run) {
    switch (run.Value[0]) {
    case 0:
    case '1':
        UiState.OverwriteAll = 1;
        UiState.SkipAll = 0;
        break;
    case '0':
        UiState.OverwriteAll = 0;
        UiState.SkipAll = 0;
        break;
    case '2':
        UiState.OverwriteAll = 0;
        UiState.SkipAll = 1;
        break;
    }
}

void DoSetup(ScriptRun& run) {
    if (TextLength(run.Value) >= MaxPath) {
        // No program runs in place of the one named.
        Refused("Setup", run.Value);
        SetupCommand[0] = 0;
        return;
    }
    CopyText(SetupCommand, run.Value);
}

// Makes the run's temporary folder: the first free "VekSFX<n>" in the
// temporary path, created at once and for this user only, so that nobody can
// put files there between the choice of the name and the extraction.  Made
// once per run, however many TempMode lines there are.  When no folder can
// be made, the error line says why and nothing is extracted: no folder of
// someone else's is ever taken instead.
void MakeTempFolder() {
    if (TempFolderMade[0] != 0) return;
    char temp[MaxPath];
    char folder[MaxPath];
    u32 length = PlatGetTempPath(temp, MaxPath);
    // Room for the separator, "VekSFX" and the number.
    if (length == 0 || length >= MaxPath - 20) temp[0] = 0;
    AppendBackslash(temp);
    for (s32 n = 0; n < TempModeTries; ++n) {
        FormatTextLimited(folder, MaxPath, "%sVekSFX%d", temp, n);
        PlatClearLastError();
        if (temp[0] != '\\' && PlatMakePrivateFolder(folder) == 0) {
            CopyText(TempFolderMade, folder);
            return;
        }
        // Any failure other than "it exists" will not go away with another
        // name.
        if (LastSystemError() != ErrorAlreadyExists) break;
    }
    LogSystemError(TextCannotCreateFolder, folder);
    DestinationRefused = 1;
}

void DoTempMode(ScriptRun& run) {
    MakeTempFolder();
    PlatSetItemText(run.Dialog, IdDestination, TempFolderMade);

    if (run.Value[0]) {
        char question[ValueSize];
        CopyText(question, run.Value);
        const char* caption = "";
        for (char* p = question; *p; ++p) {
            if (*p == '@') {  // the first '@' splits question and caption
                *p = 0;
                caption = p + 1;
                break;
            }
        }
        if (PlatMessageBox(run.Dialog, question, caption, BoxYesNo | BoxIconQuestion) != AnswerYes) {
            run.Status = ExitCancelled;  // the shell ends the run
            return;
        }
    }
    TempModeActive = 1;
    run.Silent = 1;
}

// Deletes a file, or a folder with everything in it, of the destination,
// resolved as extraction resolves names: an absolute name or one with a
// ".." part deletes nothing, and neither does a name whose folders are not
// plain folders (a link or a junction on the way is never followed; a link
// named itself goes as a link).  The name stays relative to the current
// folder, which in this pass is the destination.  Within the extraction's
// transaction the deletion happens when everything is put in place, and
// only where the run put nothing.
void DoDelete(ScriptRun& run) {
    if (run.Value[0] == 0 || LeadsOutside(run.Value) || TextLength(run.Value) >= MaxPath) return;
    char path[MaxPath];
    CopyText(path, run.Value);
    for (char* p = path; *p != 0; ++p) {
        if (!IsPathSeparator(*p)) continue;
        char kept = *p;
        *p = 0;
        u32 attributes = PlatGetAttributes(path);
        *p = kept;
        // 0x10 a folder, 0x400 a reparse point (a link or junction).
        if (attributes == 0xFFFFFFFFu || (attributes & 0x10) == 0 || (attributes & 0x400) != 0) {
            LogLine(LoadText(attributes == 0xFFFFFFFFu ? TextNothingToDelete : TextCannotDelete), path);
            return;
        }
    }
    u32 attributes = PlatGetAttributes(path);
    if (attributes == 0xFFFFFFFFu) {
        LogLine(LoadText(TextNothingToDelete), path);
        return;
    }
    int folder = (attributes & 0x10) != 0 && (attributes & 0x400) == 0;
    if (TransactionOpen()) {
        StageDelete(path, folder);
        return;
    }
    PlatClearLastError();
    if (folder) {
        PlatRemoveTree(path);
        if (PlatGetAttributes(path) != 0xFFFFFFFFu) LogSystemError(TextCannotDelete, path);
    } else if (RemoveFile(path) != 0) {
        LogSystemError(TextCannotDelete, path);
    }
}

// RequireAdmin: root on POSIX, an elevated run on Windows.  Checked before
// anything is written; any value but one that begins with 0 requires it.
void DoRequireAdmin(ScriptRun& run) {
    if (run.Value[0] == '0' || PlatIsAdmin()) return;
    PlatMessageBox(run.Dialog,
                   PlatSlashInPaths ? "This installer must be run as root (with sudo, for example)."
                                    : "This installer must be run as an administrator.",
                   "", BoxOk | BoxIconExclamation);
    run.Status = ExitErrors;
}

char LicenseText[LicenseSize];
u32 LicenseLength;
int LicenseTooLong;

// License: one line of the licence each; the lines are shown together once
// the pass has read them all.
void DoLicense(ScriptRun& run) {
    u32 length = TextLength(run.Value);
    if (LicenseLength + length + 2 > LicenseSize) {
        LicenseTooLong = 1;
        return;
    }
    CopyBytes(LicenseText + LicenseLength, run.Value, length);
    LicenseLength += length;
    LicenseText[LicenseLength++] = '\n';
    LicenseText[LicenseLength] = 0;
}

char ConfirmText[ValueSize];

void DoConfirm(ScriptRun& run) { CopyText(ConfirmText, run.Value); }

// The licence shown and asked about: ExitSuccess when accepted.
int AskLicense(ScriptRun& run) {
    if (LicenseTooLong) {
        Refused("License", "");
        PlatMessageBox(run.Dialog, "The licence of this installer is too long to show.", "",
                       BoxOk | BoxIconExclamation);
        return ExitErrors;
    }
    if (LicenseLength == 0 || LicenseAccepted) return ExitSuccess;
    if (SilentStart) {
        // A silent run asks nothing: only the accept switch accepts.
        PlatMessageBox(run.Dialog,
                       PlatSlashInPaths
                           ? "This installer's licence must be accepted: run it without -s to read it, "
                             "or add --accept to accept it."
                           : "This installer's licence must be accepted: run it without /S to read it, "
                             "or add /ACCEPT to accept it.",
                       "", BoxOk | BoxIconExclamation);
        return ExitCancelled;
    }
    static const char Question[] = "\nDo you accept the licence?";
    if (LicenseLength + sizeof Question > LicenseSize) LicenseLength = LicenseSize - sizeof Question;
    CopyText(LicenseText + LicenseLength, Question);
    int answer = PlatMessageBox(run.Dialog, LicenseText, "Licence", BoxYesNo | BoxIconQuestion);
    return answer == AnswerYes ? ExitSuccess : ExitCancelled;
}

struct Command {
    const char* Name;
    int Pass;
    CommandHandler Handler;
};

// Tried in this order; the first name that matches is handled.
const Command Commands[] = {
    {"Text", Startup, DoText},
    {"Title", Startup, DoTitle},
    {"Path", Startup, DoPath},
    {"Silent", Startup, DoSilent},
    {"Overwrite", Startup, DoOverwrite},
    {"Setup", Startup, DoSetup},
    {"TempMode", Startup, DoTempMode},
    {"Delete", BeforeExtract, DoDelete},
    // Lines for installers; readers that do not know them pass over them.
    {"RequireAdmin", Preflight, DoRequireAdmin},
    {"License", Preflight, DoLicense},
    {"Confirm", Startup, DoConfirm},
};

void RunLine(ScriptRun& run, const char* name, int pass) {
    // No command name is long; longer names match nothing (and the
    // comparison works on short texts only).
    if (TextLength(name) >= LongestName) return;
    for (const Command& command : Commands) {
        if (command.Pass == pass && CompareNoCase(name, command.Name) == 0) {
            command.Handler(run);
            return;
        }
    }
}

}  // namespace

int LicenseAccepted;

const char* SetupConfirmation() { return ConfirmText; }

namespace {

// Runs the lines of `text` that belong to `pass`, until one ends the run.
void RunLines(ScriptRun& run, const char* text, int pass) {
    static char line[LineSize];
    static char value[ValueSize];
    run.Value = value;
    const char* p = text;
    while (*p && run.Status == ExitSuccess) {
        value[0] = 0;
        run.Raw = "";
        u32 length = 0;
        s32 equals = -1;
        // A line longer than the buffer is cut; its rest is dropped.
        for (; *p && *p != '\r' && *p != '\n'; ++p) {
            if (length >= LineSize - 1) continue;
            if (*p == '=' && equals < 0) equals = (s32)length;
            line[length++] = *p;
        }
        line[length] = 0;
        while (*p == '\r' || *p == '\n') ++p;

        if (equals >= 0) {
            line[equals] = 0;
            const char* raw = line + equals + 1;
            run.Raw = raw;
            u32 expanded = PlatExpandEnvironment(raw, value, ValueSize);
            if (expanded == 0 || expanded > ValueSize) {
                CopyTextCut(value, raw, ValueSize);
            }
        }
        RunLine(run, line, pass);
    }
}

}  // namespace

int RunScript(WindowRef dialog, const char* text, int pass) {
    ScriptRun run;
    run.Dialog = dialog;
    run.Raw = "";
    run.Silent = 0;
    run.Status = ExitSuccess;

    if (pass == Startup) {
        // Before anything is made or asked: the rights the installer needs,
        // then its licence.
        LicenseLength = 0;
        LicenseText[0] = 0;
        LicenseTooLong = 0;
        ConfirmText[0] = 0;
        RunLines(run, text, Preflight);
        if (run.Status == ExitSuccess) run.Status = AskLicense(run);
    }
    RunLines(run, text, pass);

    if (run.Silent) SilentStart = 1;
    LogStarted = 0;
    return run.Status;
}

void AppendBackslash(char* path) {
    u32 length = TextLength(path);
    if (length > 0 && IsPathSeparator(path[length - 1])) return;
    if (length + 1 >= MaxPath) return;
    path[length] = '\\';
    path[length + 1] = 0;
}
