// Message boxes, the folder prompt and its completion on the terminal.  A
// box that asks (Yes/No, OK/Cancel) reads one key; with no terminal it
// takes its Esc answer.  The errors box after a silent start is where the
// log first shows.

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include "../../base/base.h"
#include "tui.h"

namespace {

// A leading "~/" (or "~" alone) is the home folder, as in the shell: the
// folder into `path` (MaxPath bytes); 0 when it does not fit.
int ExpandHome(const char* folder, char* path) {
    const char* home = PosixHomeFolder();
    if (folder[0] == '~' && (folder[1] == 0 || folder[1] == '/') && home != 0) {
        size_t homeLength = strlen(home);
        if (homeLength + strlen(folder + 1) + 1 > MaxPath) return 0;
        memcpy(path, home, homeLength);
        TuiCopyCut(path + homeLength, folder + 1, (u32)(MaxPath - homeLength));
        return 1;
    }
    TuiCopyCut(path, folder, MaxPath);
    return 1;
}

}  // namespace

int PlatMessageBox(WindowRef owner, const char* text, const char* caption, u32 flags) {
    TuiInstallInterrupt();
    // A silent run asks nothing: a yes/no question (TempMode's) takes Yes.
    if ((flags & 0x0F) == BoxYesNo && TuiFact(FactSilentStart)) return AnswerYes;
    if (TuiStart != 0 && TuiLookup(owner) == TuiStart && !TuiStartVisible() && TuiFact(FactErrorCount) > 0)
        TuiShowStart(2, 1);
    // A box during the run prints above the progress line; after it, below
    // the run's last line.
    if (TuiFact(FactBusy))
        TuiClearProgress();
    else
        TuiEndProgress();
    u32 buttons = flags & 0x0F;
    TuiOut out;
    TuiBegin(&out, 2);
    if (caption != 0 && caption[0] != 0) {
        TuiPutEscaped(&out, caption, 0);
        TuiPut(&out, ": ");
    }
    TuiPutEscaped(&out, text, 1);
    TuiPut(&out, "\n");
    if (buttons == BoxYesNo && TuiHasTerminal()) TuiPut(&out, "[Y]es  [N]o\n");
    if (buttons == BoxOkCancel && TuiHasTerminal()) TuiPut(&out, "[Enter] OK  [Esc] Cancel\n");
    TuiEnd(&out);
    if (buttons != BoxYesNo && buttons != BoxOkCancel) return AnswerOk;
    if (!TuiHasTerminal()) {
        TuiNoTerminal(buttons == BoxYesNo ? "No" : "Cancel");
        return buttons == BoxYesNo ? AnswerNo : AnswerCancel;
    }
    for (;;) {
        int key = TuiReadKey();
        if (key == KeyInterrupt) TuiRaiseInterrupt();
        if (buttons == BoxYesNo) {
            if (key == 'y' || key == 'Y') return AnswerYes;
            if (key == 'n' || key == 'N' || key == KeyEscape || key == KeyInterrupt || key == KeyEnd)
                return AnswerNo;
        } else {
            if (key == KeyEnter || key == 'o' || key == 'O') return AnswerOk;
            if (key == KeyEscape || key == 'c' || key == 'C' || key == KeyInterrupt || key == KeyEnd)
                return AnswerCancel;
        }
    }
}

int PlatBrowseForFolder(WindowRef owner, const char* title, char* path) {
    (void)owner;
    if (!TuiHasTerminal()) return 0;
    // The title is one of the numbered texts (at most 255 characters).
    char prompt[256 + 48];
    TuiCopyCut(prompt, title, sizeof prompt);
    u32 used = (u32)strlen(prompt);
    TuiCopyCut(prompt + used, " (Tab completes, empty: keep):", sizeof prompt - used);
    char folder[MaxPath];
    int got = TuiEditLine(prompt, folder, sizeof folder);
    if (got == KeyInterrupt) TuiRaiseInterrupt();
    if (got != 1 || folder[0] == 0) return 0;
    if (!ExpandHome(folder, path)) return 0;
    return 1;
}

int TuiCompleteFolder(char* buffer, u32* used, u32* cursor, u32 size) {
    // The folder to look in: the text before the cursor up to its last '/'
    // ("." when there is none), a leading "~/" as the home folder.
    char typed[MaxPath];
    TuiCopyCut(typed, buffer, *cursor + 1);
    char* slash = strrchr(typed, '/');
    char prefix[MaxPath];
    TuiCopyCut(prefix, slash != 0 ? slash + 1 : typed, sizeof prefix);
    u32 prefixLength = (u32)strlen(prefix);
    char folder[MaxPath];
    if (slash != 0) {
        slash[1] = 0;
        if (!ExpandHome(typed, folder)) return 0;
    } else {
        TuiCopyCut(folder, ".", sizeof folder);
    }
    char found[MaxPath];
    u32 common = 0;
    int count = 0;
    for (int listing = 0; listing < 2; ++listing) {
        DIR* list = opendir(folder);
        if (list == 0) return 0;
        TuiOut out;
        TuiBegin(&out, 2);
        if (listing) TuiPut(&out, "\n");
        while (struct dirent* entry = readdir(list)) {
            const char* name = entry->d_name;
            // Hidden folders only when asked for by a leading dot; names
            // that hold control characters never go into the line.
            if (strncmp(name, prefix, prefixLength) != 0 || (name[0] == '.' && prefix[0] != '.') ||
                strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
                continue;
            int plain = 1;
            for (const u8* p = (const u8*)name; *p != 0; ++p)
                if (*p < 0x20 || *p == 0x7F) plain = 0;
            char full[PosixPathSize];
            struct stat info;
            if (!plain ||
                (u32)FormatTextLimited(full, sizeof full, "%s/%s", folder, name) + 1 >= sizeof full ||
                stat(full, &info) != 0 || !S_ISDIR(info.st_mode))
                continue;
            if (listing) {
                TuiPut(&out, name);
                TuiPut(&out, "/  ");
                continue;
            }
            if (count++ == 0) {
                TuiCopyCut(found, name, sizeof found);
                common = (u32)strlen(found);
            }
            while (common > 0 && strncmp(found, name, common) != 0) --common;
        }
        closedir(list);
        if (listing) {
            TuiPut(&out, "\n");
            TuiEnd(&out);
            return 2;
        }
        if (count == 0) return 0;
        // The part all the folders found share goes in; a single one is
        // completed with its '/'.
        if (count == 1) found[common++] = '/';
        found[common] = 0;
        u32 add = common - prefixLength;
        if (add > 0 && *used + add < size) break;
        if (count == 1) return 0;
    }
    u32 add = common - prefixLength;
    memmove(buffer + *cursor + add, buffer + *cursor, *used - *cursor + 1);
    memcpy(buffer + *cursor, found + prefixLength, add);
    *cursor += add;
    *used += add;
    return 1;
}
