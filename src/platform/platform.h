// The platform interface: exactly the operations the module's logic calls.
// The Win32 layer maps each to the system function the module was designed
// around; the POSIX layer maps them as the product design says (descriptor
// based files, '\' turned into '/' at each system call, a terminal user
// interface).  The core never includes a system header itself.
//
// The user interface half (dialogs, list box, message boxes, the message
// pump) lives in a separate object on every platform, so that tests and the
// archiver can link their own: a scripted one and a headless one.
#pragma once

#include "../base/types.h"
#include "dialogs.h"

#ifdef _WIN32
#define VEK_CALLBACK __stdcall
#else
#define VEK_CALLBACK
#endif

// Whether '/' is a path character, as on POSIX, rather than the start of a
// switch, as on Windows command lines.  Where it is, the Setup command is
// split at its first blank only, and folder chains split at '/' too.
#ifdef _WIN32
enum { PlatSlashInPaths = 0 };
#else
enum { PlatSlashInPaths = 1 };
#endif

// ------------------------------------------------------------ files
// A native file is the system's handle as a 32-bit value; -1 (all bits set)
// means failure.  The file access layer adds one to form a FileRef.
typedef s32 NativeFile;
enum { PlatInvalidFile = -1 };

// access: 0 read only, 1 write only.  create: 0 open an existing file,
// 1 create or truncate (never through a symbolic link on POSIX), 2 create a
// new file only (fails when the name exists, whatever it names).
// sequential: advise the system that the file is read front to back.
NativeFile PlatOpenFile(const char* path, int access, int create, int sequential);
int PlatCloseFile(NativeFile file);                          // 0, or -1
s32 PlatReadFile(NativeFile file, void* buffer, u32 count);  // bytes, -1 on failure
s32 PlatWriteFile(NativeFile file, const void* buffer, u32 count);
u32 PlatSeekFile(NativeFile file, s32 offset, int origin);  // new position, 0xFFFFFFFF on failure
int PlatFlushFile(NativeFile file);                         // 0, or -1
int PlatIsCharDevice(NativeFile file);
void PlatStampFileTime(NativeFile file, u32 dosDateTime);

// Attribute bits of the path (0x10 for a folder), 0xFFFFFFFF when nothing of
// that name exists.
u32 PlatGetAttributes(const char* path);
int PlatMakeFolder(const char* path);  // 0 ok, 1 failure
// Creates a folder that only this user can enter (POSIX: mode 0700, made so
// at once, never loosened later); 0 ok, 1 failure, last error 183 when the
// name exists already.  For the TempMode folder: the platform remembers
// the folder it made (by what it made, not by its name), one per run.
int PlatMakePrivateFolder(const char* path);
// Removes the folder the last PlatMakePrivateFolder made, with everything
// in it (with `whole` 0: only when it is empty), when that name still holds
// that folder; never follows a link, never touches anything else; nothing
// when no folder was made.  The current folder may be inside it.
void PlatRemovePrivateFolder(int whole);
u32 PlatLastError();  // 183 when it already existed
// Sets the last error as a failed call would (183: the name exists).
void PlatSetLastError(u32 error);
// The system's reason for the last failed file operation, as text for the
// user; 0 (and an empty buffer) when none is known or the platform names
// none (Windows).  PlatClearLastError forgets it before an attempt.
u32 PlatLastErrorText(char* buffer, u32 size);
void PlatClearLastError();
int PlatRemoveFile(const char* path);  // 0, or -1
// Why `path`, an output name relative to the destination, cannot be made
// as it is where the system changes or takes such names (Windows): a part
// that is a device's reserved name (NUL, CON.txt, COM1), or that ends in a
// dot or a space (the system would drop it, and the file would be another
// one's).  0 when it can; else the reason, also set as the last error.
#ifdef _WIN32
u32 PlatNameProblem(const char* path);
// The module's own reasons, which the last error may hold and
// PlatLastErrorText names (application codes: bit 29 set).
enum {
    PlatReasonLinkOnTheWay = 0x20000001,
    PlatReasonReservedName = 0x20000002,
    PlatReasonTrailingDot = 0x20000003,
    PlatReasonFoldsOntoEarlier = 0x20000004,
};
// The name of the last part of `path` as the file system keeps it (its
// case may differ from the one asked for) into `out`; 0 when none is found.
u32 PlatStoredName(const char* path, char* out, u32 size);
#else
inline u32 PlatNameProblem(const char*) { return 0; }
#endif
void PlatApplyAttributes(const char* path, u32 attributes, s32 unixMode);
// Symbolic links: where the platform makes them (POSIX), PlatMakeLink makes
// a link to `target` at `path`, a name that must not exist yet (the last
// error then reads as already existing), without following a link in the
// path's folders; 0 ok, -1 failure.  Elsewhere a link entry is written as a
// file that holds its target.
#ifdef _WIN32
enum { PlatMakesLinks = 0 };
#else
enum { PlatMakesLinks = 1 };
#endif
int PlatMakeLink(const char* path, const char* target);
// Renames `from` onto `to` in the same folder, replacing a file of that
// name in one step; 0 ok, -1 failure.
int PlatRename(const char* from, const char* to);
// 0 when a file may be made in place of what stands at `path` (nothing, a
// file or a link), else -1 with the reason as the last error (a folder, a
// device, a FIFO or a socket; on Windows also a file that another program
// holds open so that it cannot be replaced now).
int PlatCheckReplaceable(const char* path);
// Whether a file that another program holds open can keep it from being
// replaced (Windows): then every replacement is checked again before the
// first one is made.
#ifdef _WIN32
enum { PlatFilesInUseBlock = 1 };
#else
enum { PlatFilesInUseBlock = 0 };
#endif
// Removes from the folder `folder` (relative to the destination, "" for
// the destination itself, or a full path) what a run that no longer lives
// left there: names that begin with `stem` followed by that run's process
// number and '~', files and folders alike, never following a link.
void PlatRemoveLeftovers(const char* folder, const char* stem);
u32 PlatProcessId();
// The bytes free for this user on the file system of `path` (the nearest
// folder on the way that exists); 0 when the system does not say.
int PlatFreeSpace(const char* path, u64* bytes);
// The permissions of the output files made from here on (PlatOpenFile with
// `create`): where the platform can (POSIX), a file is made with the bits
// these attributes give it (as PlatApplyFileAttributes would set them) from
// its first system call, so that a private file is never open to others,
// not even while it is written; the descriptor that made it can still write
// it whatever its bits.  (0, -1) makes files as the system's default does.
#ifdef _WIN32
inline void PlatCreateMode(u32, s32) {}
#else
void PlatCreateMode(u32 attributes, s32 unixMode);
#endif
// Applies the attributes through the open file; 1 when done so, 0 when the
// system can only apply them by path after the file is closed.
int PlatApplyFileAttributes(NativeFile file, u32 attributes, s32 unixMode);
// 1: holds the current folder as the destination of an extraction until
// called with 0 (POSIX: relative paths start from it, folders on the way
// stay open between calls); nothing elsewhere.
void PlatHoldFolder(int hold);

// Output files through the writer.  Where the platform has it (POSIX),
// the data of output files, their times, modes and closing are handed over
// in order and copied into a bounded queue (about a MiB; a full queue makes
// the caller wait); from PlatWriterStart on, where more than one processor
// runs the module, a second thread does them while the caller goes on
// producing the data, else they are done at once.  The caller still
// creates every file.  The Windows module writes through the file layer.
#ifdef _WIN32
enum { PlatWriterSlots = 0 };
#else
enum { PlatWriterSlots = 1 };
#endif
void PlatWriterStart();
// Hands over `count` bytes of the open `file`, made at `path`.  Each
// returns 1 once the writer has failed (PlatWriterFailure), else 0.
int PlatWriterWrite(NativeFile file, const char* path, const void* data, u32 count);
// Hands over the end of `file`: its time, its attributes (as
// PlatStampFileTime and PlatApplyFileAttributes would set them) and the
// closing, after which the file is the writer's: 0 when it was handed
// over, else the failure, and the file is still the caller's.
int PlatWriterClose(NativeFile file, const char* path, u32 dosDateTime, u32 attributes, s32 unixMode);
// Waits until everything handed over is done, or the writer failed.
int PlatWriterWait();
// The writer's failure (a write or a close of a file failed): the file's
// path, with the system's reason as the last error; null when there is
// none.  After a failure the writer does nothing more.
const char* PlatWriterFailure();
// Ends the writer once everything handed over is done; after a failure,
// every file whose end was handed over and that was not finished is closed
// and removed.  A file still open is the caller's to close.
void PlatWriterStop();
#ifdef _WIN32
inline void PlatWriterStart() {}
inline int PlatWriterWrite(NativeFile, const char*, const void*, u32) { return 0; }
inline int PlatWriterClose(NativeFile, const char*, u32, u32, s32) { return 0; }
inline int PlatWriterWait() { return 0; }
inline const char* PlatWriterFailure() { return nullptr; }
inline void PlatWriterStop() {}
#endif

void* PlatAlloc(u32 size);
void PlatFree(void* block);

// ------------------------------------------------------ folders and text
u32 PlatGetCurrentFolder(char* buffer, u32 size);  // length, 0 on failure
int PlatSetCurrentFolder(const char* path);        // 1 ok, 0 failure
u32 PlatGetTempPath(char* buffer, u32 size);       // with a trailing separator
u32 PlatExpandEnvironment(const char* src, char* dst, u32 size);
// The folder where programs are installed, for the Path script command; the
// length, or 0 when there is none.
u32 PlatProgramsFolder(char* buffer, u32 size);
// The home folder of the user the module runs as (a leading "~/" of a
// Path on POSIX); the length, or 0 when there is none.
u32 PlatHomeFolder(char* buffer, u32 size);
// Whether the module runs with the system's full rights: as root on POSIX,
// elevated on Windows.
int PlatIsAdmin();
u32 PlatModulePath(char* buffer, u32 size);  // the running program's file
// The whole command line, program name first, or null.
const char* PlatCommandLine();
// Forms a full path for `name` in `buffer`; nonzero when one was formed.
u32 PlatFullPath(const char* name, char* buffer, u32 size);
int PlatIsRemovableDrive(s32 driveIndex);

// Code pages: OEM (CP437 on POSIX) to the system's text; one-character case
// folding in the OEM page.
u32 PlatOemToAnsi(const char* src, u32 count, char* dst, u32 dstSize);
u8 PlatUpperChar(u8 c);

// --------------------------------------------------------- processes
// Whether the module's own arguments reach the Setup program as the words
// they arrived as (POSIX: the platform passes them on behind the Setup
// command's words) rather than appended to the Setup command as text
// (Windows).  Where they do, the Setup command's first word may be quoted,
// and outside TempMode the Setup program takes over the module's process.
#ifdef _WIN32
enum { PlatSetupArgumentWords = 0 };
#else
enum { PlatSetupArgumentWords = 1 };
#endif

typedef void* ProcessRef;
// Starts `program` with `parameters` (may be null) in the current folder.
// Returns the process, or null when it could not be started.
ProcessRef PlatStartProgram(const char* program, const char* parameters);
// Replaces the running module by `program` with `parameters`, in the same
// process: the program keeps the terminal and standard input, and its exit
// code is the process's.  Returns only when the program could not be started
// (the reason has been said); where PlatSetupArgumentWords is 0 it is never
// called.
void PlatBecomeProgram(const char* program, const char* parameters);
int PlatWaitProgram(ProcessRef process);  // its exit code
void PlatCloseProgram(ProcessRef process);
void PlatSleep(u32 milliseconds);
void PlatRemoveTree(const char* path);  // silent, never follows links
// Tells the user that the run was cancelled, just before it ends so (POSIX:
// a line on standard error; Windows: nothing, the dialog said it).
void PlatSayCancelled();
[[noreturn]] void PlatExit(int code);

// Date and time of a file's last write, as local calendar fields.
struct CalendarTime {
    u16 Year, Month, Day, Hour, Minute, Second;
};
// Looks a file up: 1 when found, with its size (low 32 bits), last-write
// time and whether it is a folder.
int PlatFindFile(const char* path, u32* size, CalendarTime* modified, int* isFolder);
void PlatFormatDate(const CalendarTime* time, char* out, u32 size);  // the user's short date
void PlatFormatTime(const CalendarTime* time, char* out, u32 size);  // without seconds
// The user's thousands separator (its first character is used).
void PlatThousandSeparator(char* out, u32 size);
// Groups the decimal `digits` by thousands with `separator`; 0 on failure.
int PlatFormatNumber(const char* digits, char separator, char* out, u32 size);

// ------------------------------------------------------ user interface
typedef void* WindowRef;
typedef void* IconRef;
typedef intptr_t(VEK_CALLBACK* DialogProc)(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);

// The two messages the dialog procedures handle; the values are Win32's.
enum { MsgInitDialog = 0x0110, MsgCommand = 0x0111 };

// Dialog templates (their control ids and texts: dialogs.h).
#define DialogStart    "STARTDLG"
#define DialogReplace  "REPLACEFILEDLG"
#define DialogRename   "RENAMEDLG"
#define DialogPassword "GETPASSWORD1"

// Message box flags and answers (Win32 values).
enum {
    BoxOk = 0x00,
    BoxOkCancel = 0x01,
    BoxYesNo = 0x04,
    BoxIconQuestion = 0x20,
    BoxIconExclamation = 0x30,
    BoxIconInformation = 0x40,
};
enum { AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

// Runs a modal dialog; returns the value given to PlatEndDialog.
intptr_t PlatDialogBox(const char* name, WindowRef owner, DialogProc proc, intptr_t param);
void PlatEndDialog(WindowRef window, intptr_t result);
void PlatSendCommand(WindowRef window, int id);  // the command of control `id`
void PlatSetCaption(WindowRef window, const char* text);
void PlatSetItemText(WindowRef window, int id, const char* text);
u32 PlatGetItemText(WindowRef window, int id, char* buffer, u32 size);
void PlatEnableItem(WindowRef window, int id, int enable);
void PlatShowWindow(WindowRef window);
void PlatSetDialogIcon(WindowRef window, IconRef icon);
// Shows the system's icon for the file `path` in icon control `id`.
void PlatSetFileIcon(WindowRef window, int id, const char* path);

void PlatListReset(WindowRef window, int id);
void PlatListAdd(WindowRef window, int id, const char* line);
s32 PlatListCount(WindowRef window, int id);
void PlatListSetCaret(WindowRef window, int id, s32 index);

int PlatMessageBox(WindowRef owner, const char* text, const char* caption, u32 flags);
// Dispatches at most one pending message; never waits.
void PlatPumpMessage();
// 1 when `path` (MaxPath bytes) received a folder.
int PlatBrowseForFolder(WindowRef owner, const char* title, char* path);
u32 PlatLoadText(int id, char* buffer, u32 size);  // the numbered texts
IconRef PlatLoadIcon();
void PlatReleaseIcon(IconRef icon);

// What a user interface may show beyond the dialogs' items: the run's state
// and the progress of the entry being produced, asked of the shell through a
// function the program hands to its interface (the POSIX terminal draws a
// long entry's progress and words its start dialog by the state).  A user
// interface never reads the core's records itself.
enum UiFacts {
    FactBusy,            // the extraction is running
    FactFinished,        // it ended with errors: Extract reads "Close"
    FactFatal,           // a fatal stop is showing the log
    FactErrorCount,      // error lines logged so far
    FactSilentStart,     // started without questions
    FactEntryTotal,      // unpacked size of the current entry (its 32 bits)
    FactEntryRemaining,  // bytes of it still to produce (signed)
    // The run as a whole: the totals the walk before writing found, and the
    // file entries and bytes gone through so far (the current entry's
    // produced part included); the bytes as two 32-bit halves, low first.
    FactRunFiles,
    FactRunBytesLow,
    FactRunBytesHigh,
    FactDoneFiles,
    FactDoneBytesLow,
    FactDoneBytesHigh,
    FactEntryLine,  // the log line being added names an entry begun
};
typedef s32 (*UiFactQuery)(int fact);
