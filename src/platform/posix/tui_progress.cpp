// The run's progress on a terminal: one line below the log, redrawn in
// place (at most five times a second, and at once after a resize) within
// the terminal's width: the share done, files and bytes of the totals, the
// rate, the time left and the entry being extracted.  Anything else that
// prints wipes it first and draws it again after; when the run ends it
// stays as the run's last line.

#include <string.h>

#include "tui.h"

namespace {

enum { DrawEvery = 200, LineSize = 512 };
u32 RunStarted;
u32 Drawn;
int Shown;
int Active;
char Name[TuiItemSize];

unsigned long long FactPair(int low) {
    return (unsigned long long)(u32)TuiFact(low) | (unsigned long long)(u32)TuiFact(low + 1) << 32;
}

// Appends a decimal number.
char* PutNumber(char* at, unsigned long long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *at++ = digits[--n];
    *at = 0;
    return at;
}

char* PutText(char* at, const char* text) {
    while (*text != 0) *at++ = *text++;
    *at = 0;
    return at;
}

// A size in the unit of `scale` (bytes, kB, MB, GB), with one decimal
// from MB on.
char* PutSize(char* at, unsigned long long bytes, unsigned long long scale) {
    if (scale < 1000000) return PutNumber(at, bytes / scale);
    unsigned long long tenths = bytes / (scale / 10);
    at = PutNumber(at, tenths / 10);
    *at++ = '.';
    return PutNumber(at, tenths % 10);
}

unsigned long long ScaleFor(unsigned long long bytes) {
    unsigned long long scale = 1;
    while (scale < 1000000000 && bytes >= scale * 1000) scale *= 1000;
    return scale;
}

const char* UnitOf(unsigned long long scale) {
    return scale == 1 ? " B" : scale == 1000 ? " kB" : scale == 1000000 ? " MB" : " GB";
}

// Seconds as m:ss, or h:mm:ss from an hour on.
char* PutDuration(char* at, u32 seconds) {
    if (seconds >= 3600) {
        at = PutNumber(at, seconds / 3600);
        *at++ = ':';
        seconds %= 3600;
        if (seconds < 600) *at++ = '0';
    }
    at = PutNumber(at, seconds / 60);
    *at++ = ':';
    if (seconds % 60 < 10) *at++ = '0';
    return PutNumber(at, seconds % 60);
}

// The pieces of the line, in the order they show; when the width holds
// not all of them, the lower ones by Rank go first.
enum { Percent, Files, Bytes, Rate, Left, PieceCount };
const int Rank[PieceCount] = {0, 1, 2, 4, 3};

void Draw(int final) {
    u32 width = TuiWidth(TuiStartFd());
    if (width < 8) width = 80;
    u32 now = TuiNow();
    u32 elapsed = now - RunStarted;
    u32 totalFiles = (u32)TuiFact(FactRunFiles);
    u32 doneFiles = (u32)TuiFact(FactDoneFiles);
    unsigned long long totalBytes = FactPair(FactRunBytesLow);
    unsigned long long doneBytes = FactPair(FactDoneBytesLow);
    // Totals that a run exceeds (an entry tried twice) are not shown as more
    // than all; a finished run has done all it will.
    if (totalFiles != 0 && doneFiles > totalFiles) doneFiles = totalFiles;
    if (totalBytes != 0 && doneBytes > totalBytes) doneBytes = totalBytes;

    char pieces[PieceCount][48];
    for (auto& piece : pieces) piece[0] = 0;
    if (totalBytes != 0 || totalFiles != 0) {
        unsigned long long percent =
            totalBytes != 0 ? doneBytes * 100 / totalBytes : (unsigned long long)doneFiles * 100 / totalFiles;
        PutText(PutNumber(pieces[Percent], percent), "%");
    }
    char* at = PutNumber(pieces[Files], doneFiles);
    if (totalFiles != 0) at = PutNumber(PutText(at, "/"), totalFiles);
    PutText(at, doneFiles == 1 && totalFiles <= 1 ? " file" : " files");
    unsigned long long scale = ScaleFor(totalBytes > doneBytes ? totalBytes : doneBytes);
    at = PutSize(pieces[Bytes], doneBytes, scale);
    if (totalBytes != 0) at = PutSize(PutText(at, " of "), totalBytes, scale);
    PutText(at, UnitOf(scale));
    if (elapsed >= 1000) {
        unsigned long long rate = doneBytes * 1000 / elapsed;
        unsigned long long rateScale = ScaleFor(rate);
        PutText(PutText(PutSize(pieces[Rate], rate, rateScale), UnitOf(rateScale)), "/s");
        if (final)
            PutDuration(PutText(pieces[Left], "in "), elapsed / 1000);
        else if (rate != 0 && totalBytes > doneBytes)
            PutText(PutDuration(pieces[Left], (u32)((totalBytes - doneBytes) / rate) + 1), " left");
    }

    // Two blanks before each piece; the line stays a column short of the
    // width, so that the terminal never wraps it.
    int kept[PieceCount] = {};
    u32 used = 0;
    for (int rank = 0; rank < PieceCount; ++rank) {
        for (int i = 0; i < PieceCount; ++i) {
            if (Rank[i] != rank || pieces[i][0] == 0) continue;
            u32 columns = 2 + (u32)strlen(pieces[i]);
            if (used + columns < width) {
                used += columns;
                kept[i] = 1;
            }
        }
    }
    char line[LineSize];
    at = PutText(line, "\r");
    for (int i = 0; i < PieceCount; ++i)
        if (kept[i]) at = PutText(PutText(at, "  "), pieces[i]);
    if (!final && Name[0] != 0 && used + 2 + 8 < width) {
        if (TuiFitPath(Name, width - 1 - used - 2, at + 2, (u32)(line + sizeof line - at) - 8)) {
            memcpy(at, "  ", 2);
            at += strlen(at);
        }
    }
    PutText(at, final ? "\x1b[K\n" : "\x1b[K");
    TuiOut out;
    TuiBegin(&out, TuiStartFd());
    out.Width = 0;  // fitted already
    TuiPut(&out, line);
    TuiEnd(&out);
    Shown = !final;
    Drawn = now;
}

// Whether the progress line is for this run: the start dialog prints on a
// terminal and the extraction runs.
int Showing() { return TuiStartVisible() && TuiFact(FactBusy) && TuiIsTerminal(TuiStartFd()); }

}  // namespace

int TuiProgressEntry(const char* line) {
    if (!Showing()) return 0;
    if (!Active) {
        Active = 1;
        RunStarted = TuiNow();
        Drawn = RunStarted - DrawEvery;
    }
    TuiCopyCut(Name, TuiEntryName(line), sizeof Name);
    return 1;
}

void TuiClearProgress() {
    if (!Shown) return;
    TuiOut out;
    TuiBegin(&out, TuiStartFd());
    TuiPut(&out, "\r\x1b[K");
    TuiEnd(&out);
    Shown = 0;
}

void TuiShowProgress(int now) {
    if (!Active || !Showing()) return;
    if (TuiTakeResize()) now = 1;
    if (!now && TuiNow() - Drawn < DrawEvery) return;
    Draw(0);
}

void TuiEndProgress() {
    if (!Active) return;
    Active = 0;
    Name[0] = 0;
    Draw(1);
}
