// The terminal user interface of the POSIX module: the pieces shared by the
// dialog code (tui_dialogs.cpp) and the terminal primitives (tui_term.cpp).
#pragma once

#include "posix.h"

// Whether there is a terminal to ask: standard input is one.
int TuiHasTerminal();
int TuiIsTerminal(int fd);

// Ctrl+C: the handler only sets a flag (installed once, without restarting
// interrupted reads, so that a waiting question notices it at once).
void TuiInstallInterrupt();
int TuiTakeInterrupt();      // 1 when Ctrl+C was pressed since the last call
// Puts a Ctrl+C that a question took back, so that the message pump turns
// it into the start dialog's Cancel too.
void TuiRaiseInterrupt();

// Output through a small buffer; text from the archive goes through the
// escaping forms, which show control characters as \xNN (and C1 controls as
// \u00NN) so that nothing from the archive drives the terminal.
struct TuiOut {
    int Fd;
    u32 Used;
    char Buffer[512];
};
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
