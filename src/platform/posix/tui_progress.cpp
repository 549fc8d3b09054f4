// The progress of a long entry, drawn in place below the last log line on a
// terminal: a percentage once the entry has run for a second, redrawn at
// most five times a second, and wiped before anything else prints.

#include "../../archive/archive.h"
#include "../../extract/extract.h"
#include "../../shell/shell.h"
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
    if (!TuiStartVisible() || !UiState.Busy || !TuiIsTerminal(TuiStartFd())) return;
    u32 now = TuiNow();
    if (now - EntryStarted < ProgressAfter || now - ProgressDrawn < ProgressEvery) return;
    u32 total = ArchiveState.File.OriginalLength;
    s32 remaining = StreamState.Remaining;
    if (total == 0 || remaining < 0 || (u32)remaining > total) return;
    ProgressDrawn = now;
    u32 percent = (u32)(((uint64_t)(total - (u32)remaining) * 100) / total);
    char line[64];
    FormatTextLimited(line, sizeof line, "\r  %u%%\x1b[K", percent);
    TuiOut out;
    TuiBegin(&out, TuiStartFd());
    TuiPut(&out, line);
    TuiEnd(&out);
    ProgressShown = 1;
}
