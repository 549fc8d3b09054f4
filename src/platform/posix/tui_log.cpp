// The start dialog's list box on the terminal: the log kept for a later
// show, and its printing.
//
// After a normal start the start dialog becomes visible when its
// initialisation returns and prints to standard output.  After a silent
// start it stays unseen unless the run counts errors (the errors box) or
// stops (the fatal stop): then the whole log goes to standard error.  Once
// visible, each new line prints as it is added.

#include <stdlib.h>
#include <string.h>

#include "tui.h"

namespace {

int StartVisible;
int StartFd = 1;

// The lines one after another, each with its terminator, in a block that
// grows.
char* LogText;
u32 LogUsed;
u32 LogSize;
s32 LogCount;

void AddLogLine(const char* line) {
    u32 length = (u32)strlen(line);
    if (LogUsed + length + 1 > LogSize) {
        u32 size = LogSize < 4096 ? 4096 : LogSize;
        while (LogUsed + length + 1 > size) size *= 2;
        // Grown in place where the system can (large blocks are remapped,
        // not copied), so a long log never needs two copies at once.
        char* grown = (char*)realloc(LogText, size);
        if (grown == 0) return;  // the line is only not kept for a later show
        LogText = grown;
        LogSize = size;
    }
    memcpy(LogText + LogUsed, line, length + 1);
    LogUsed += length + 1;
    ++LogCount;
}

void PrintLogLine(const char* line) {
    TuiClearProgress();
    TuiOut out;
    TuiBegin(&out, StartFd);
    TuiPutEscaped(&out, line, 0);
    TuiPut(&out, "\n");
    TuiEnd(&out);
}

int IsStartLog(WindowRef ref, int id) { return TuiStart != 0 && TuiLookup(ref) == TuiStart && id == IdLog; }

}  // namespace

void TuiLogBegin() {
    StartVisible = 0;
    LogUsed = 0;
    LogCount = 0;
}

int TuiStartVisible() { return StartVisible; }

int TuiStartFd() { return StartFd; }

void TuiShowStart(int fd) {
    if (StartVisible || TuiStart == 0) return;
    StartVisible = 1;
    StartFd = fd;
    TuiOut out;
    TuiBegin(&out, StartFd);
    TuiPut(&out, "== ");
    TuiPutEscaped(&out, TuiStart->Caption, 0);
    TuiPut(&out, " ==\n");
    for (u32 at = 0; at < LogUsed;) {
        TuiPutEscaped(&out, LogText + at, 0);
        TuiPut(&out, "\n");
        at += (u32)strlen(LogText + at) + 1;
    }
    TuiEnd(&out);
}

// ------------------------------------------------------------ platform interface

void PlatListReset(WindowRef ref, int id) {
    if (!IsStartLog(ref, id)) return;
    // Error lines stay for a later show ("! " begins them): an error said
    // before the extraction began (a broken comment, a refused script
    // line) is still printed when the run ends with errors.
    u32 kept = 0;
    s32 count = 0;
    for (u32 at = 0; at < LogUsed;) {
        u32 length = (u32)strlen(LogText + at) + 1;
        if (LogText[at] == '!' && LogText[at + 1] == ' ') {
            memmove(LogText + kept, LogText + at, length);
            kept += length;
            ++count;
        }
        at += length;
    }
    LogUsed = kept;
    LogCount = count;
}

void PlatListAdd(WindowRef ref, int id, const char* line) {
    if (!IsStartLog(ref, id)) return;
    AddLogLine(line);
    TuiProgressEntry();
    if (StartVisible) PrintLogLine(line);
}

s32 PlatListCount(WindowRef ref, int id) {
    if (!IsStartLog(ref, id)) return 0;
    return LogCount;
}

void PlatListSetCaret(WindowRef, int, s32) {}
