// The module's run from entry to exit: the command line, the start dialog,
// the Setup program after a successful extraction and, in TempMode, the wait
// for it and the removal of the temporary folder.

#include "shell.h"

#include "../extract/extract.h"
#include "../script/script.h"

// The destination and the log file the Windows command line names (/D=,
// /LOG=).
static char TargetFromLine[MaxPath];
int TargetTooLong;
static char LogFromLine[MaxPath];
const char* LogFilePath;
int HelpAsked;
// The module's own arguments for the Setup program, whole (ModuleArgs holds
// them cut to a path's length): they point into the command line, which
// lives as long as the process.
static const char* WholeArgs;
static u32 WholeArgsLength;

int IsSilentSwitch(const char* word) {
    return CompareNoCase(word, "-s") == 0 || CompareNoCase(word, "/s") == 0 || CompareNoCase(word, "-silent") == 0;
}

// Reads the word at `p` into `word` (`size` bytes, NUL-terminated, cut to
// fit): a blank ends it, double quotes group and are dropped.  `*length`
// gets its whole length; returns where the word ends.
static const char* ReadWord(const char* p, char* word, u32 size, u32* length) {
    u32 n = 0;
    int quoted = 0;
    for (; *p != 0 && (quoted || *p != ' '); ++p) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (n + 1 < size) word[n] = *p;
        ++n;
    }
    word[n + 1 < size ? n : size - 1] = 0;
    *length = n;
    return p;
}

// Whether `word`, a whole argument, is the accept switch of the licence
// (Windows: /ACCEPT; the POSIX module takes --accept as one of its options).
static int IsAcceptSwitch(const char* word) {
    return CompareNoCase(word, "/accept") == 0 || CompareNoCase(word, "--accept") == 0;
}

void ScanCommandLine(const char* line) {
    const char* p = line;
    if (*p == '"') {
        // A quoted program name may hold blanks and slashes; the scan for the
        // arguments begins at its closing quote.
        ++p;
        while (*p != 0 && *p != '"') ++p;
    }
    while (*p != 0 && *p != ' ' && *p != '/') ++p;
    if (*p == 0) return;
    CopyTextCut(ModuleArgs, p, MaxPath);
    if (PlatSlashInPaths) {
        // Where '/' is a path character and long options are everyday
        // arguments, only a whole argument is the switch: "/srv/data" and
        // "--user-settings" are not.  The words are scanned in the whole
        // line, which is not cut.
        while (*p != 0) {
            while (*p == ' ') ++p;
            char word[8];
            u32 length;
            p = ReadWord(p, word, sizeof word, &length);
            if (length < sizeof word && IsSilentSwitch(word)) {
                SilentStart = 1;
                return;
            }
        }
        return;
    }
    WholeArgs = p;
    WholeArgsLength = TextLength(p);
    // Every switch is a whole argument.  /D=path is the last one: the rest
    // of the line, blanks included, is the destination, and it is not
    // passed on to the Setup program.
    for (const char* q = p; *q != 0;) {
        while (*q == ' ') ++q;
        const char* d = q[0] == '"' ? q + 1 : q;
        if (d[0] == '/' && (d[1] == 'D' || d[1] == 'd') && d[2] == '=') {
            // Quotes, which a path cannot hold, are dropped: a launcher may
            // have put the whole argument in them.
            u32 end = 0;
            for (const char* c = d + 3; *c != 0; ++c) {
                if (*c == '"') continue;
                // A destination that does not fit is refused, never cut.
                if (end + 1 >= MaxPath) {
                    TargetTooLong = 1;
                    break;
                }
                TargetFromLine[end++] = *c;
            }
            while (end > 0 && TargetFromLine[end - 1] == ' ') --end;
            TargetFromLine[end] = 0;
            if (end > 0) TargetFolder = TargetFromLine;
            u32 cut = (u32)(q - p);
            if (cut < MaxPath) ModuleArgs[cut] = 0;
            for (cut = TextLength(ModuleArgs); cut > 0 && ModuleArgs[cut - 1] == ' ';) ModuleArgs[--cut] = 0;
            for (WholeArgsLength = (u32)(q - p); WholeArgsLength > 0 && p[WholeArgsLength - 1] == ' ';)
                --WholeArgsLength;
            return;
        }
        char word[MaxPath];
        u32 length;
        q = ReadWord(q, word, sizeof word, &length);
        if (length >= sizeof word) continue;
        if (IsSilentSwitch(word)) SilentStart = 1;
        if (IsAcceptSwitch(word)) LicenseAccepted = 1;
        if (CompareNoCase(word, "/?") == 0 || CompareNoCase(word, "--help") == 0) HelpAsked = 1;
        char prefix[6];
        CopyTextCut(prefix, word, sizeof prefix);
        if (CompareNoCase(prefix, "/log=") == 0 && word[5] != 0) {
            CopyTextCut(LogFromLine, word + 5, MaxPath);
            LogFilePath = LogFromLine;
        }
    }
}

void SplitSetupCommand(char* command, char* program, char* parameters) {
    if (PlatSetupArgumentWords) {
        // The module's arguments go on as words of their own (the platform
        // adds them), so the command stays as written.  Its first word is
        // the program; double quotes group, so that a path may hold blanks.
        u32 length;
        const char* p = ReadWord(command, program, MaxPath, &length);
        if (*p == ' ') ++p;
        CopyTextCut(parameters, p, MaxPath);
        return;
    }
    if (command[0] == '"') {
        // A quoted program name may hold blanks.
        u32 length;
        const char* p = ReadWord(command, program, MaxPath, &length);
        if (*p == ' ') ++p;
        CopyTextCut(parameters, p, MaxPath);
        return;
    }
    // Where '/' starts a switch, "setup.exe/a" is the program setup.exe with
    // the parameter /a; where it is a path character only the blank splits.
    u32 i = 0;
    for (; command[i] != 0; ++i) {
        if (command[i] == ' ') break;
        if (!PlatSlashInPaths && command[i + 1] == '/') {
            ++i;
            break;
        }
    }
    CopyTextCut(program, command, i + 1);
    const char* rest = command + i;
    if (*rest == ' ') ++rest;
    CopyTextCut(parameters, rest, MaxPath);
}

// The program by its full path when one can be formed (on POSIX only when a
// file of that name is in the current folder), else as written.
static const char* SetupFile(const char* program, char* full) {
    if (PlatFullPath(program, full, MaxPath) != 0 && (!PlatSlashInPaths || FileExists(full))) return full;
    return program;
}

ProcessRef LaunchSetup(const char* program, const char* parameters) {
    const char* params = parameters != 0 && parameters[0] != 0 ? parameters : 0;
    char full[MaxPath];
    const char* file = SetupFile(program, full);
    ProcessRef process = PlatStartProgram(file, params);
    // Where a program name also reaches the search path, a second attempt
    // by the name as written follows.  On POSIX the choice between the file
    // in the current folder and the search path is made once, above, so
    // that a failure never runs some other program of the same name.
    if (process == 0 && file != program && !PlatSlashInPaths) process = PlatStartProgram(program, params);
    return process;
}

void BecomeSetup(const char* program, const char* parameters) {
    const char* params = parameters != 0 && parameters[0] != 0 ? parameters : 0;
    char full[MaxPath];
    const char* file = SetupFile(program, full);
    // Nothing of the module stays open in the program.
    while (RunningExtraction()) CloseContext(RunningExtraction(), CloseFiles | ReleaseMemory);
    HoldDestination(0);
    PlatBecomeProgram(file, params);
}

void RemoveTempFolder() {
    // Only the folder this run made, found by what was made: never the
    // current folder as such, never a folder that a Path line named.
    PlatRemovePrivateFolder(1);
}

void RunStartupScript(WindowRef window) {
    int status = RunScript(window, CommentText, Startup);
    if (status == ExitSuccess) return;
    // The licence or the TempMode question answered No, or a run without
    // the rights the installer requires: nothing is extracted, and the
    // folder the script made goes.
    PlatRemovePrivateFolder(1);
    if (CommentText) FreeBlock(CommentText);
    CommentText = nullptr;
    CommentLength = 0;
    if (DialogIcon) PlatReleaseIcon(DialogIcon);
    DialogIcon = nullptr;
    ExitCode = status;
    if (status == ExitCancelled) PlatSayCancelled();
    PlatExit(ExitCode);
}

// The script's Confirm question before the Setup program runs: 1 when it
// may run (no question, or Yes; a silent run answers Yes).
static int SetupConfirmed() {
    const char* confirm = SetupConfirmation();
    if (confirm[0] == 0) return 1;
    char question[MaxPath * 4];
    CopyTextCut(question, confirm, sizeof question);
    const char* caption = "";
    for (char* p = question; *p; ++p) {
        if (*p == '@') {  // the first '@' splits question and caption
            *p = 0;
            caption = p + 1;
            break;
        }
    }
    return PlatMessageBox(0, question, caption, BoxYesNo | BoxIconQuestion) == AnswerYes;
}

int ClosedDialogExitCode() {
    if (ExitCode != ExitSuccess) return ExitCode;
    if (UiState.ErrorCount > 0) return ExitErrors;
    if (UiState.RunState != Running) return ExitCancelled;
    return ExitSuccess;
}

void RunStartDialog() {
    PlatDialogBox(DialogStart, 0, StartDialogProc, 0);
    ExitCode = ClosedDialogExitCode();
    if (ExitCode == ExitCancelled) PlatSayCancelled();
    if (SetupCommand[0] == 0 || UiState.RunState != Running) {
        // Only a whole extraction without a Setup program keeps its files:
        // after errors, a cancel or a refused destination the temporary
        // folder goes; after success it goes only when nothing is in it (a
        // Path line sent the files elsewhere).
        if (ExitCode != ExitSuccess)
            RemoveTempFolder();
        else
            PlatRemovePrivateFolder(0);
        return;
    }
    if (NoExecute) {
        // Extracted, and nothing run: a TempMode folder stays where it is,
        // unless the files went to a target of the command line instead.
        if (TargetFolder != 0) PlatRemovePrivateFolder(0);
        char folder[MaxPath];
        char text[2 * MaxPath + 64];
        folder[0] = 0;
        PlatGetCurrentFolder(folder, MaxPath);
        FormatTextLimited(text, sizeof text, "Extracted into %s; not run: %s", folder, SetupCommand);
        PlatMessageBox(0, text, "", BoxOk);
        return;
    }
    if (!SetupConfirmed()) {
        // Extracted, and Setup refused: the run counts as cancelled.
        ExitCode = ExitCancelled;
        PlatSayCancelled();
        if (TempModeActive) RemoveTempFolder();
        return;
    }
    char program[MaxPath];
    char parameters[MaxPath];
    SplitSetupCommand(SetupCommand, program, parameters);
    if (PlatSetupArgumentWords && !TempModeActive) {
        // The Setup program takes the module's place: it runs in the
        // foreground with the terminal and standard input, and its exit code
        // is the run's.  Back here only when it could not be started.
        BecomeSetup(program, parameters);
        ExitCode = ExitErrors;
        return;
    }
    // Where the module's arguments are not words of their own (Windows),
    // they follow the Setup command's parameters, whole.
    char* joined = 0;
    if (!PlatSetupArgumentWords && WholeArgsLength > 0) {
        u32 used = TextLength(parameters);
        joined = (char*)AllocBlock(used + WholeArgsLength + 2);
        if (joined == 0) FatalStop(FatalMemory);
        CopyText(joined, parameters);
        if (used > 0 && WholeArgs[0] != ' ') joined[used++] = ' ';
        const char* args = used == 0 && WholeArgs[0] == ' ' ? WholeArgs + 1 : WholeArgs;
        u32 count = WholeArgsLength - (u32)(args - WholeArgs);
        for (u32 k = 0; k < count; ++k) joined[used + k] = args[k];
        joined[used + count] = 0;
    }
    ProcessRef process = LaunchSetup(program, joined != 0 ? joined : parameters);
    FreeBlock(joined);
    if (process == 0) {
        // The platform has said why; a Setup program that did not start is
        // a failed run: nothing is waited for, and the temporary folder goes.
        ExitCode = ExitErrors;
        RemoveTempFolder();
        return;
    }
    // Its exit code is the run's.  In TempMode the Windows module also
    // waits for every process the program started (they may use the
    // folder), so the folder goes at once.
    ExitCode = PlatWaitProgram(process);
    PlatCloseProgram(process);
    if (TempModeActive) RemoveTempFolder();
}

// The Windows command line's help (/? or --help): the options, then the
// installer's script as the archive carries it, in a box; nothing else runs.
static void ShowCommandLineHelp() {
    static const char options[] =
        "Options:\n"
        "/S\tsilent: no window; the exit code and the log tell the result\n"
        "/D=path\tthe destination (the last argument; blanks allowed, no quotes)\n"
        "/LOG=file\twrite the log to file\n"
        "/ACCEPT\taccept the licence without reading it\n"
        "/?\tthis help\n"
        "Other arguments go to the Setup program.";
    char* comment = 0;
    s32 length = 0;
    ReadStartupComment(ModulePath, &comment, &length, 0);
    u32 textLength = 0;
    char* text = length > 0 ? CommentAsText(comment, length, CapturedUtf8At, &textLength) : 0;
    FreeBlock(comment);
    u32 size = sizeof options + textLength + 16;
    char* box = (char*)AllocBlock(size);
    if (box != 0) {
        CopyText(box, options);
        if (textLength > 0) {
            AppendText(box, "\n\nScript:\n");
            AppendText(box, text);
        }
        PlatMessageBox(0, box, LabelStartCaption, BoxOk | BoxIconInformation);
    }
    FreeBlock(box);
    FreeBlock(text);
}

void ModuleEntry() {
    const char* line = PlatCommandLine();
    if (line != 0) ScanCommandLine(line);
    DialogIcon = PlatLoadIcon();
    PlatModulePath(ModulePath, MaxPath);
    if (HelpAsked) {
        ShowCommandLineHelp();
        PlatExit(ExitSuccess);
    }
    RunStartDialog();
    if (CommentLength > 0) {
        FreeBlock(CommentText);
        CommentText = 0;
        CommentLength = 0;
    }
    if (DialogIcon != 0) PlatReleaseIcon(DialogIcon);
    DialogIcon = 0;
    UiState.RunState = Leave;
    PlatExit(ExitCode);
}
