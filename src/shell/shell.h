// The application shell: the confirmation dialogs, the start dialog and the
// run from entry to exit.  What the layers below share with the shell (its
// record, the numbered texts, the log, the fatal stop, the questions) is
// the host interface, declared in host/host.h and implemented here.
#pragma once

#include "../host/host.h"
#include "../platform/platform.h"

// ------------------------------------------------------ confirmation dialogs
extern u32 NewFileSize;
extern u32 NewFileTime;
extern char ThousandSeparator[2];
extern char PasswordBuffer[128];

void FormatSize(u32 value, char* out);
intptr_t VEK_CALLBACK ReplaceDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);
intptr_t VEK_CALLBACK RenameDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);
intptr_t VEK_CALLBACK PasswordDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);

// ------------------------------------------------------ start dialog and run
intptr_t VEK_CALLBACK StartDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);
int BrowseForFolder(WindowRef owner, const char* title, char* path);

[[noreturn]] void ModuleEntry();
void RunStartDialog();
ProcessRef LaunchSetup(const char* program, const char* parameters);
// Replaces the module by the Setup program (POSIX, outside TempMode);
// returns only when it could not be started.
void BecomeSetup(const char* program, const char* parameters);
void RemoveTempFolder();
// The pieces of the run, apart for tests.  ScanCommandLine fills ModuleArgs
// and sets SilentStart from a whole command line (program name first).
void ScanCommandLine(const char* line);
// Whether `word`, a whole argument, is the silent switch: -s, /s or -silent
// in either case.
int IsSilentSwitch(const char* word);
// Splits the Setup command into `program` and `parameters` (MaxPath each;
// empty when none); double quotes around the program group a path with
// blanks.  Where the module's arguments are not passed on as words
// (Windows), the run appends them, whole, to `parameters` afterwards.
void SplitSetupCommand(char* command, char* program, char* parameters);
// Choices of the module's own options (POSIX): a destination in place of
// the script's (null: none), no Setup program and no Delete, and the walk
// of every header before anything is written.
extern const char* TargetFolder;
// The destination the command line named is longer than a path may be: the
// run is refused (it would go to a folder of another name).
extern int TargetTooLong;
extern int NoExecute;
// The Windows command line's log file (/LOG=; null: none) and its request
// for the options (/? or --help).
extern const char* LogFilePath;
extern int HelpAsked;
extern int WalkHeadersFirst;
// No comparison of the space the entries need with the space free (for
// file systems that report it wrongly).
extern int NoSpaceCheck;
// What the walk before writing found: the file entries the run writes and
// the sum of their sizes (0 when no walk was made).
extern u32 RunTotalFiles;
extern unsigned long long RunTotalBytes;

// The process exit code, set here alone from the statuses the driver and
// the script return; ModuleEntry ends with it.
extern int ExitCode;
// Ends the extraction's transaction into `destination` (BeginTransaction):
// put in place when the run ended with `status` ExitSuccess, not cancelled,
// and logged no error since `errorsBefore` other than headers that failed
// their check (counted from `headerErrorsBefore`); else removed, with a
// line saying that nothing changed.
void EndTransaction(const char* destination, int status, s32 errorsBefore, s32 headerErrorsBefore);
// The exit code of a run whose start dialog has just closed.
int ClosedDialogExitCode();
// The script's start-up pass over the comment; a TempMode question answered
// No ends the run here as cancelled (the temporary folder removed).
void RunStartupScript(WindowRef window);
// The facts a user interface may show (UiFacts of the platform interface).
s32 ShellFact(int fact);
