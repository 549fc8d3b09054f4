// The progress of a long entry, drawn in place below the last log line on a
// terminal: a percentage once the entry has run for a second, redrawn at
// most five times a second, and wiped before anything else prints.

#include "tui.h"

namespace {

enum { ProgressAfter = 1000, ProgressEvery = 200 };
u32 EntryStarted;
u32 ProgressDrawn;
int ProgressShown;

}  // namespace

void TuiProgressEntry() { EntryStarted = TuiNow(); }

void TuiClearProgress() {
    if (!ProgressShown) return;
    TuiOut out;
    TuiBegin(&out, TuiStartFd());
    TuiPut(&out, "\r\x1b[K");
    TuiEnd(&out);
    ProgressShown = 0;
}

void TuiShowProgress() {
    if (!TuiStartVisible() || !TuiFact(FactBusy) || !TuiIsTerminal(TuiStartFd())) return;
    u32 now = TuiNow();
    if (now - EntryStarted < ProgressAfter || now - ProgressDrawn < ProgressEvery) return;
    u32 total = (u32)TuiFact(FactEntryTotal);
    s32 remaining = TuiFact(FactEntryRemaining);
    if (total == 0 || remaining < 0 || (u32)remaining > total) return;
    ProgressDrawn = now;
    u32 percent = (u32)(((uint64_t)(total - (u32)remaining) * 100) / total);
    char digits[4];  // 0 to 100
    int at = sizeof digits - 1;
    digits[at] = 0;
    do {
        digits[--at] = (char)('0' + percent % 10);
        percent /= 10;
    } while (percent != 0);
    TuiOut out;
    TuiBegin(&out, TuiStartFd());
    TuiPut(&out, "\r  ");
    TuiPut(&out, digits + at);
    TuiPut(&out, "%\x1b[K");
    TuiEnd(&out);
    ProgressShown = 1;
}
