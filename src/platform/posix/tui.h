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

// Keys.  KeyEnd: end of input; KeyInterrupt: Ctrl+C.
enum { KeyEnd = -1, KeyInterrupt = -2, KeyEscape = 27, KeyEnter = '\r' };
int TuiReadKey();
// Shows `prompt` on standard error and reads one line of at most size - 1
// characters (more are dropped), with or without echo.  The echo is off
// before the prompt shows, so that nothing typed after it is ever echoed.
// 1 on a line (possibly empty), 0 on end of input, KeyInterrupt on Ctrl+C.
int TuiReadLine(const char* prompt, char* buffer, u32 size, int echo);

// Milliseconds of a monotonic clock.
u32 TuiNow();

// ------------------------------------------------------------ the dialogs
// Each dialog is a small window record holding its caption and item texts;
// its procedure runs exactly as under a window system, and an exchange on
// the terminal turns keys and lines into the commands of its buttons.
//   tui_window.cpp     the window records, their items, the modal loop and
//                      the message pump
//   tui_log.cpp        the start dialog's log and its printing
//   tui_progress.cpp   the progress of a long entry, drawn in place
//   tui_exchanges.cpp  the exchanges of the four dialogs
//   tui_boxes.cpp      message boxes and the folder prompt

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

// The log: emptied when a start dialog opens; shown (caption and every line
// so far) once, on `fd`, after which each new line prints as it comes.
void TuiLogBegin();
int TuiStartVisible();
int TuiStartFd();
void TuiShowStart(int fd);

// Progress: a new log line starts the clock of the entry it names.
void TuiProgressEntry();
void TuiShowProgress();
void TuiClearProgress();

// One exchange of a dialog: show it, read the answer and send the command
// of the button chosen.
void TuiStartStep(TuiWindow* window);
void TuiDialogStep(TuiWindow* window);
// The line that says a question took its Esc answer for want of a terminal.
void TuiNoTerminal(const char* answer);
