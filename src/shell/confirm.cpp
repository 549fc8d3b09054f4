// The confirmation dialogs: replace an existing file (with rename and the
// "for all" short cuts), a new name, and the password of encrypted files.
// The answers leave here as letters and as changes to UiState.
#include "shell/shell.h"

// Set by AskReplace just before each replace dialog and read by InitReplaceDialog for the
// archive's side, because the dialog's parameter carries only the file name.
u32 NewFileSize;
u32 NewFileTime;
// Filled on the first FormatSize call; while its first byte is 0 the platform is asked again, so a
// platform that reports no separator is asked on every call.
char ThousandSeparator[2];
// Filled only when the password dialog ends with OK; AskPassword copies it out and zeroes it after
// every dialog, OK or not.
char PasswordBuffer[128];

namespace {

// Replace dialog results, as its buttons end it.
enum {
    ReplaceYes = 1,
    ReplaceNo = 2,
    ReplaceAll = 3,
    ReplaceRename = 4,
    ReplaceCancel = 5,
    ReplaceNoAll = 6
};

struct ButtonResult {
    int Id;
    int Result;
};
// ReplaceDialogProc scans this table in order and ends the dialog with the first entry whose id
// matches the command.
const ButtonResult ReplaceButtons[] = {
    {IdReplaceYes, ReplaceYes},    {IdReplaceNo, ReplaceNo},       {IdReplaceRename, ReplaceRename},
    {IdReplaceYesAll, ReplaceAll}, {IdReplaceNoAll, ReplaceNoAll}, {IdReplaceCancel, ReplaceCancel},
    {IdCancel, ReplaceNo},  // Esc and the close box mean No
};

// RenameLimit bounds what the rename dialog writes back into the caller's name buffer, so that
// buffer must hold at least 80 bytes.
enum { RenameLimit = 80, DateSize = 50, LineSize = 160, SizeTextSize = 20 };

// The rename dialog writes the new name straight into the caller's buffer.
char* RenameTarget;

// The size text goes through FormatSize into a 20-byte buffer and is followed by the loaded word
// for bytes.
void ShowSize(WindowRef window, int id, u32 size) {
    char number[SizeTextSize];
    char line[LineSize];
    FormatSize(size, number);
    FormatTextLimited(line, sizeof line, "%s %s", number, LoadText(TextBytes));
    PlatSetItemText(window, id, line);
}

void ShowTime(WindowRef window, int id, const CalendarTime* time) {
    char date[DateSize];
    char clock[DateSize];
    char line[LineSize];
    date[0] = 0;
    clock[0] = 0;
    PlatFormatDate(time, date, sizeof date);
    PlatFormatTime(time, clock, sizeof clock);
    FormatTextLimited(line, sizeof line, "%s %s %s", LoadText(TextModifiedOn), date, clock);
    PlatSetItemText(window, id, line);
}

// The archive's DOS time is local time already: its fields are taken as
// they are, with no zone conversion.
CalendarTime FromDosTime(u32 dosTime) {
    CalendarTime time;
    // The high 16 bits are the date and the low 16 bits the time of day.
    u32 date = dosTime >> 16;
    u32 clock = dosTime & 0xFFFF;
    time.Year = (u16)(1980 + (date >> 9));
    time.Month = (u16)((date >> 5) & 0x0F);
    time.Day = (u16)(date & 0x1F);
    time.Hour = (u16)(clock >> 11);
    time.Minute = (u16)((clock >> 5) & 0x3F);
    // Seconds are stored halved: a field of 29 gives 58 seconds, so odd seconds never appear.
    time.Second = (u16)((clock & 0x1F) * 2);
    return time;
}

void InitReplaceDialog(WindowRef window, const char* name) {
    PlatSetItemText(window, IdReplaceName, name);
    PlatSetFileIcon(window, IdReplaceIconOld, name);

    u32 size = 0;
    int isFolder = 0;
    CalendarTime modified;
    if (!PlatFindFile(name, &size, &modified, &isFolder)) return;  // vanished: name and icon only
    ShowTime(window, IdReplaceTimeOld, &modified);
    if (!isFolder) ShowSize(window, IdReplaceSizeOld, size);
    PlatSetFileIcon(window, IdReplaceIconNew, name);

    // The archive side always uses the DOS time converted field by field, while the existing side
    // uses what PlatFindFile reports.
    CalendarTime archived = FromDosTime(NewFileTime);
    ShowTime(window, IdReplaceTimeNew, &archived);
    // For a folder on disk, the archive's size is shown only when it is nonzero.
    if (!isFolder || NewFileSize != 0) ShowSize(window, IdReplaceSizeNew, NewFileSize);
}

}  // namespace

// Loops so that a cancelled rename returns to the same question; the "for all" flags are checked
// first on each pass, and the new size and time are stored before each dialog. No to all sets
// SkipAll here, while Yes to all only returns AnswerAll.
void AskReplace(char* answer, char* name, u32 newSize, u32 newTime) {
    for (;;) {
        if (UiState.OverwriteAll) {
            *answer = AnswerReplace;
            return;
        }
        if (UiState.SkipAll) {
            *answer = AnswerSkip;
            return;
        }
        NewFileSize = newSize;
        NewFileTime = newTime;
        intptr_t result =
            PlatDialogBox(DialogReplace, UiState.DialogWindow, ReplaceDialogProc, (intptr_t)name);
        switch (result) {
        case ReplaceYes: *answer = AnswerReplace; return;
        case ReplaceNo: *answer = AnswerSkip; return;
        case ReplaceAll: *answer = AnswerAll; return;
        case ReplaceCancel:
            *answer = AnswerStop;
            UiState.RunState = CancelRequested;
            return;
        case ReplaceNoAll:
            *answer = AnswerSkip;
            UiState.SkipAll = 1;
            return;
        case ReplaceRename:
            // The rename dialog edits `name` in place, which is why it is not const; a result of 1
            // means OK.
            if (PlatDialogBox(DialogRename, UiState.DialogWindow, RenameDialogProc, (intptr_t)name) == 1) {
                *answer = AnswerRenamed;
                return;
            }
            continue;     // Cancel in the rename dialog asks about the same file again
        default: return;  // the dialog could not be shown: no answer
        }
    }
}

// Returns 1 only when a non-empty password came out. An OK with an empty field returns 0 without
// requesting a cancel, while Cancel also sets CancelRequested.
int AskPassword(char* out, const char* name) {
    intptr_t result = PlatDialogBox(DialogPassword, UiState.DialogWindow, PasswordDialogProc, (intptr_t)name);
    if (result == 1) {
        // `out` must hold as many bytes as PasswordBuffer (128).
        CopyTextCut(out, PasswordBuffer, sizeof PasswordBuffer);
    } else {
        out[0] = 0;
        UiState.RunState = CancelRequested;
    }
    FillBytes(PasswordBuffer, 0, sizeof PasswordBuffer);
    return out[0] != 0;
}

int AskForVolume(const char* path) {
    char text[TextSize + MaxPath];
    FormatTextLimited(text, sizeof text, LoadText(TextInsertDisk), path);
    int answer = PlatMessageBox(UiState.DialogWindow, text, LoadText(TextNextVolume),
                                BoxOkCancel | BoxIconInformation);
    // Any answer other than Cancel counts as the volume being in place.
    if (answer != AnswerCancel) return 1;
    UiState.RunState = CancelRequested;
    return 0;
}

// `out` must hold SizeTextSize (20) bytes; if the platform cannot format the digits, `out` is left
// empty rather than raw.
void FormatSize(u32 value, char* out) {
    if (ThousandSeparator[0] == 0) {
        char separator[100];
        separator[0] = 0;
        PlatThousandSeparator(separator, sizeof separator);
        ThousandSeparator[0] = separator[0];
        ThousandSeparator[1] = 0;
    }
    char digits[SizeTextSize];
    FormatTextLimited(digits, sizeof digits, "%u", value);
    out[0] = 0;
    if (!PlatFormatNumber(digits, ThousandSeparator[0], out, SizeTextSize)) out[0] = 0;
}

intptr_t VEK_CALLBACK ReplaceDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam) {
    if (message == MsgInitDialog) {
        InitReplaceDialog(window, (const char*)lparam);
        return 1;
    }
    if (message != MsgCommand) return 0;
    // The command id is the low 16 bits of wparam; any other command is left to the platform by
    // returning 0.
    int id = (int)(wparam & 0xFFFF);
    for (const ButtonResult& button : ReplaceButtons) {
        if (button.Id == id) {
            PlatEndDialog(window, button.Result);
            return 1;
        }
    }
    return 0;
}

intptr_t VEK_CALLBACK RenameDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam) {
    if (message == MsgInitDialog) {
        // The buffer is kept in the global so the OK handler can write into it, which allows only
        // one rename dialog at a time.
        RenameTarget = (char*)lparam;
        PlatSetItemText(window, IdRenameCurrent, RenameTarget);
        PlatSetItemText(window, IdRenameNew, RenameTarget);
        return 1;
    }
    if (message != MsgCommand) return 0;
    switch (wparam & 0xFFFF) {
    case IdOk:
        // Reads at most RenameLimit bytes into the caller's buffer; Cancel leaves the name as it
        // was.
        PlatGetItemText(window, IdRenameNew, RenameTarget, RenameLimit);
        PlatEndDialog(window, 1);
        return 1;
    case IdCancel: PlatEndDialog(window, 0); return 1;
    }
    return 0;
}

intptr_t VEK_CALLBACK PasswordDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam) {
    if (message == MsgInitDialog) {
        PlatSetItemText(window, IdPasswordName, (const char*)lparam);
        return 1;
    }
    if (message != MsgCommand) return 0;
    switch (wparam & 0xFFFF) {
    case IdOk:
        PlatGetItemText(window, IdPasswordEdit, PasswordBuffer, sizeof PasswordBuffer);
        PlatEndDialog(window, 1);
        return 1;
    case IdCancel: PlatEndDialog(window, 0); return 1;
    }
    return 0;
}
