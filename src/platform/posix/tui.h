// The terminal user interface of the POSIX module: the pieces shared by the
// dialog code (tui_dialogs.cpp) and the terminal primitives (tui_term.cpp).
#pragma once

#include "posix.h"

// The module's own leading options (--help, --list, --check, --target,
// --noexec, --version, --): consumes them from the arguments, and returns
// the exit code when an option did the whole run, else -1.
int TuiModuleOptions(int* argc, char*** argv);

// Whether there is a terminal to ask: standard input is one.
int TuiHasTerminal();
int TuiIsTerminal(int fd);

// Ctrl+C: the handler only sets a flag (installed once, without restarting
// interrupted reads, so that a waiting question notices it at once).
void TuiInstallInterrupt();
int TuiTakeInterrupt();  // 1 when Ctrl+C was pressed since the last call
int TuiTakeResize();     // 1 when the terminal changed its size since the last call
// Puts a Ctrl+C that a question took back, so that the message pump turns
// it into the start dialog's Cancel too.
void TuiRaiseInterrupt();

// Output through a small buffer; text from the archive goes through the
// escaping forms, which show control characters as \xNN (and C1 controls as
// \u00NN) so that nothing from the archive drives the terminal.
//
// On a terminal the output wraps at word boundaries: a word that would run
// past the last column starts the next line.  Between TuiJoin(out, 1) and
// TuiJoin(out, 0) blanks do not end a word, so that a label such as
// "No to A[l]l" stays on one line.
struct TuiOut {
    int Fd;
    u32 Used;
    char Buffer[512];
    u32 Width;        // columns of the terminal; 0: no wrapping
    u32 Column;       // where the next character lands
    u32 WordUsed;     // bytes of the word not yet written
    u32 WordColumns;  // its columns
    int Joined;
    char Word[128];
};
void TuiJoin(TuiOut* out, int joined);
void TuiBegin(TuiOut* out, int fd);
void TuiPut(TuiOut* out, const char* text);
void TuiPutEscaped(TuiOut* out, const char* text, int keepNewlines);
void TuiEnd(TuiOut* out);
// One whole line of our own text.
void TuiLine(int fd, const char* text);
// The columns of the terminal on `fd`; 0 when it is none.
u32 TuiWidth(int fd);
// The columns of at most `count` bytes of UTF-8 text.
u32 TuiColumns(const char* text, u32 count);
// `text` with control characters escaped as the output shows them; the
// length written (cut to whole escapes at `size`).
u32 TuiEscapeTo(const char* text, char* out, u32 size);
// A name (escaped) within `columns`: whole when it fits, else with folders
// in its middle given up for an ellipsis, never a part of the file's own
// name; 0 (and an empty `out`) when even the file's name does not fit.
int TuiFitPath(const char* name, u32 columns, char* out, u32 size);

// Keys.  KeyEnd: end of input; KeyInterrupt: Ctrl+C.
enum { KeyEnd = -1, KeyInterrupt = -2, KeyEscape = 27, KeyEnter = '\r' };
int TuiReadKey();
// Shows `prompt` on standard error and reads one line of at most size - 1
// characters (more are dropped), with or without echo.  The echo is off
// before the prompt shows, so that nothing typed after it is ever echoed.
// 1 on a line (possibly empty), 0 on end of input, KeyInterrupt on Ctrl+C.
int TuiReadLine(const char* prompt, char* buffer, u32 size, int echo);
// Shows `prompt` on its own line and edits a line below it as a shell
// does: left and right (Ctrl+B, Ctrl+F), Home and End (Ctrl+A, Ctrl+E),
// Backspace, Delete, Ctrl+U and Ctrl+K; Tab completes a folder name
// (TuiCompleteFolder) and is never put into the line.  1 on a line, 0 on
// Esc or end of input, KeyInterrupt on Ctrl+C.
int TuiEditLine(const char* prompt, char* buffer, u32 size);
// Completes the folder name that ends at the cursor: 1 when the line grew,
// 2 when several folders fit and were listed on their own lines, 0 when
// none does (the caller rings the bell).
int TuiCompleteFolder(char* buffer, u32* used, u32* cursor, u32 size);

// Milliseconds of a monotonic clock.
u32 TuiNow();

// ------------------------------------------------------------ the dialogs
// Each dialog is a small window record holding its caption and item texts;
// its procedure runs exactly as under a window system, and an exchange on
// the terminal turns keys and lines into the commands of its buttons.
//   tui_window.cpp     the window records, their items, the modal loop and
//                      the message pump
//   tui_log.cpp        the start dialog's log and its printing
//   tui_progress.cpp   the run's progress line, drawn in place
//   tui_exchanges.cpp  the exchanges of the four dialogs
//   tui_boxes.cpp      message boxes, the folder prompt and its completion

enum { TuiMaxItems = 16, TuiItemSize = 1024 };

enum TuiWindowKinds { KindStart, KindReplace, KindRename, KindPassword, KindOther };

struct TuiItem {
    int Id;
    int Disabled;
    char Text[TuiItemSize];
};

struct TuiWindow {
    int InUse;
    int Kind;
    DialogProc Proc;
    int Ended;
    intptr_t Result;
    char Caption[MaxPath];
    TuiItem Items[TuiMaxItems];
    int ItemCount;
};

// The start dialog while it exists, else null.
extern TuiWindow* TuiStart;

// The facts the terminal shows, asked through the function the program's
// entry hands over (TuiSetFacts); 0 for every fact before that.
void TuiSetFacts(UiFactQuery query);
s32 TuiFact(int fact);

void TuiCopyCut(char* dst, const char* src, u32 size);
void TuiWipe(void* data, u32 count);
TuiWindow* TuiLookup(WindowRef ref);  // null unless `ref` is an open window
TuiItem* TuiFindItem(TuiWindow* window, int id, int create);
const char* TuiItemText(TuiWindow* window, int id);
int TuiItemEnabled(TuiWindow* window, int id);
void TuiSetItem(TuiWindow* window, int id, const char* text);
void TuiSend(TuiWindow* window, int id);  // the command of control `id`

// The module option --verbose: every entry's line on a terminal too, and
// the whole log when a silent run reports its errors.
extern int TuiVerbose;

// The log: emptied when a start dialog opens; shown (caption and every line
// so far) once, on `fd`, after which each new line prints as it comes.  A
// show that reports a run's errors (`report`) gives, without --verbose, the
// lines that are not entries' and a summary.
void TuiLogBegin();
int TuiStartVisible();
int TuiStartFd();
void TuiShowStart(int fd, int report);
// The entry's name in a log line that names an entry begun.
const char* TuiEntryName(const char* line);

// The run's progress line.  An entry's line starts it (1 when the line is
// on a terminal, where it takes the entry lines' place); it is drawn at the
// message pump (`now`: without waiting for its next turn), wiped before
// anything else prints, and left as the last line when the run ends.
int TuiProgressEntry(const char* line);
void TuiShowProgress(int now);
void TuiClearProgress();
void TuiEndProgress();

// One exchange of a dialog: show it, read the answer and send the command
// of the button chosen.
void TuiStartStep(TuiWindow* window);
void TuiDialogStep(TuiWindow* window);
// The line that says a question took its Esc answer for want of a terminal.
void TuiNoTerminal(const char* answer);
