// The start dialog's list box on the terminal: the log kept for a later
// show, and its printing.
//
// After a normal start the start dialog becomes visible when its
// initialisation returns and prints to standard output.  After a silent
// start it stays unseen unless the run counts errors (the errors box) or
// stops (the fatal stop): then the log goes to standard error, without the
// entries' lines but with a summary (all of it with --verbose).  Once
// visible, each new line prints as it is added; on a terminal the entries'
// lines give way to the run's progress line (all print with --verbose).

#include <stdlib.h>
#include <string.h>

#include "../../host/host.h"
#include "tui.h"

int TuiVerbose;

namespace {

int StartVisible;
int StartFd = 1;

// The lines one after another, each behind a byte that says whether it
// names an entry (EntryMark) or is a line of the help (HelpMark), and with
// its terminator, in a block that grows.
enum { EntryMark = 'E', HelpMark = 'H', OtherMark = ' ' };
// The lines added before the log is first emptied of any are the start
// dialog's help, which the terminal words its own way (HelpText).
int BeforeReset;

// The help in the terminal's words: the keys that exist there, not the
// buttons and folder tree of a window (whose texts the Windows dialog
// keeps).  The script's Text= still takes its place.
const char HelpText[] =
    "Enter starts the extraction into the destination shown below.\n\n"
    "d asks for another destination: type a folder (Tab completes a folder name, a leading ~/ is your "
    "home folder). Missing folders are made before the extraction.\n\n"
    "Esc cancels. Once the extraction runs, Ctrl+C stops it.\n\n"
    "A line shows the progress; errors and questions print above it.\n\n";
char* LogText;
u32 LogUsed;
u32 LogSize;
s32 LogCount;

void AddLogLine(const char* line, int entry) {
    u32 length = (u32)strlen(line) + 1;
    if (LogUsed + length + 1 > LogSize) {
        u32 size = LogSize < 4096 ? 4096 : LogSize;
        while (LogUsed + length + 1 > size) size *= 2;
        // A new block, the lines copied over (the C library's realloc would
        // cost the module more than this copy costs a run).
        char* grown = (char*)malloc(size);
        if (grown == 0) return;  // the line is only not kept for a later show
        if (LogUsed) memcpy(grown, LogText, LogUsed);
        free(LogText);
        LogText = grown;
        LogSize = size;
    }
    LogText[LogUsed] = entry ? EntryMark : BeforeReset ? HelpMark : OtherMark;
    memcpy(LogText + LogUsed + 1, line, length);
    LogUsed += length + 1;
    ++LogCount;
}

// An entry's line on a terminal fits on one line: its name gives up folders
// in the middle (unless even the file's own name does not fit).
void PrintLogLine(const char* line, int entry) {
    TuiClearProgress();
    TuiOut out;
    TuiBegin(&out, StartFd);
    const char* name = entry ? TuiEntryName(line) : line;
    char fitted[TuiItemSize];
    char head[64];
    if (name != line && out.Width != 0 && (u32)(name - line) < sizeof head) {
        TuiCopyCut(head, line, (u32)(name - line) + 1);
        u32 used = TuiColumns(head, sizeof head);
        if (used + 1 < out.Width && TuiFitPath(name, out.Width - 1 - used, fitted, sizeof fitted)) {
            TuiPutEscaped(&out, head, 0);
            out.Width = 0;  // fitted already
            TuiPut(&out, fitted);
            name = 0;
        }
    }
    if (name != 0) TuiPutEscaped(&out, line, 0);
    TuiPut(&out, "\n");
    TuiEnd(&out);
}

// The summary of a run reported after a silent start: the counts and the
// first error's text.
void PutSummary(TuiOut* out) {
    const char* first = 0;
    for (u32 at = 0; at < LogUsed && first == 0; at += (u32)strlen(LogText + at) + 1)
        if (LogText[at + 1] == '!' && LogText[at + 2] == ' ') first = LogText + at + 3;
    char line[96];
    s32 errors = TuiFact(FactErrorCount);
    FormatTextLimited(line, sizeof line, "Summary: %d error%s, %u", errors, errors == 1 ? "" : "s",
                      (u32)TuiFact(FactDoneFiles));
    TuiPut(out, line);
    if (TuiFact(FactRunFiles) != 0) {
        FormatTextLimited(line, sizeof line, " of %u", (u32)TuiFact(FactRunFiles));
        TuiPut(out, line);
    }
    TuiPut(out, " files gone through");
    if (first != 0) {
        TuiPut(out, "; the first: ");
        TuiPutEscaped(out, first, 0);
    }
    TuiPut(out, ". --verbose prints every line.\n");
}

int IsStartLog(WindowRef ref, int id) { return TuiStart != 0 && TuiLookup(ref) == TuiStart && id == IdLog; }

}  // namespace

void TuiLogBegin() {
    BeforeReset = 1;
    StartVisible = 0;
    LogUsed = 0;
    LogCount = 0;
}

int TuiStartVisible() { return StartVisible; }

int TuiStartFd() { return StartFd; }

void TuiShowStart(int fd, int report) {
    if (StartVisible || TuiStart == 0) return;
    StartVisible = 1;
    StartFd = fd;
    int brief = report && !TuiVerbose;
    TuiOut out;
    TuiBegin(&out, StartFd);
    TuiPut(&out, "== ");
    TuiPutEscaped(&out, TuiStart->Caption, 0);
    TuiPut(&out, " ==\n");
    int helpShown = 0;
    for (u32 at = 0; at < LogUsed; at += (u32)strlen(LogText + at) + 1) {
        if (brief && LogText[at] == EntryMark) continue;
        if (LogText[at] == HelpMark) {
            if (!helpShown) TuiPut(&out, HelpText);
            helpShown = 1;
            continue;
        }
        TuiPutEscaped(&out, LogText + at + 1, 0);
        TuiPut(&out, "\n");
    }
    if (brief) PutSummary(&out);
    TuiEnd(&out);
}

const char* TuiEntryName(const char* line) {
    // Both entry texts ("Extracting %s", "Skipping %s") end with the name.
    static const int Ids[] = {TextExtracting, TextSkipping};
    for (int id : Ids) {
        char text[TextSize];
        PlatLoadText(id, text, sizeof text);
        // Where "%s" stands (a search of its own: the C library's one is
        // large for so small a job).
        u32 length = 0;
        while (text[length] && !(text[length] == '%' && text[length + 1] == 's')) ++length;
        if (text[length] == 0) continue;
        if (strncmp(line, text, length) == 0) return line + length;
    }
    return line;
}

// ------------------------------------------------------------ platform interface

void PlatListReset(WindowRef ref, int id) {
    if (!IsStartLog(ref, id)) return;
    // Emptied once it holds the help: the help is over (an empty log is
    // emptied before the help's first line).
    if (LogUsed > 0) BeforeReset = 0;
    // Error lines stay for a later show ("! " begins them): an error said
    // before the extraction began (a broken comment, a refused script
    // line) is still printed when the run ends with errors.
    u32 kept = 0;
    s32 count = 0;
    for (u32 at = 0; at < LogUsed;) {
        u32 length = (u32)strlen(LogText + at) + 1;
        if (LogText[at + 1] == '!' && LogText[at + 2] == ' ') {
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
    int entry = TuiFact(FactEntryLine);
    AddLogLine(line, entry);
    if (!StartVisible) return;
    if (entry && TuiProgressEntry(line) && !TuiVerbose) return;
    PrintLogLine(line, entry);
    // The progress line comes back below an error at once, below the
    // entries' lines at its turn.
    TuiShowProgress(!entry);
}

s32 PlatListCount(WindowRef ref, int id) {
    if (!IsStartLog(ref, id)) return 0;
    return LogCount;
}

void PlatListSetCaret(WindowRef, int, s32) {}
