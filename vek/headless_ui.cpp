// The user interface half of the platform layer for the archiver, which runs
// the module's reader and decoder without any dialog: log lines go to
// stderr, every question takes its cancel or "no" answer, and a fatal stop
// ends the process at once.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/platform.h"
#include "shell/shell.h"

namespace {

int listCount = 0;

// Text from the archive never reaches the terminal raw.
std::string Escaped(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02X", *p);
            out += code;
        } else {
            out += char(*p);
        }
    }
    return out;
}

}  // namespace

intptr_t PlatDialogBox(const char* name, WindowRef, DialogProc, intptr_t) {
    fprintf(stderr, "vek: no one to answer the %s dialog: cancelled\n", name);
    return IdCancel;
}
void PlatEndDialog(WindowRef, intptr_t) {}
void PlatSendCommand(WindowRef, int) {}
void PlatSetCaption(WindowRef, const char*) {}
void PlatSetItemText(WindowRef, int, const char*) {}
u32 PlatGetItemText(WindowRef, int, char* buffer, u32 size) {
    if (size) buffer[0] = 0;
    return 0;
}
void PlatEnableItem(WindowRef, int, int) {}
void PlatShowWindow(WindowRef) {}
void PlatSetDialogIcon(WindowRef, IconRef) {}
void PlatSetFileIcon(WindowRef, int, const char*) {}

void PlatListReset(WindowRef, int) { listCount = 0; }
void PlatListAdd(WindowRef, int, const char* line) {
    fprintf(stderr, "  %s\n", Escaped(line).c_str());
    ++listCount;
}
s32 PlatListCount(WindowRef, int) { return listCount; }
void PlatListSetCaret(WindowRef, int, s32) {}

int PlatMessageBox(WindowRef, const char* text, const char* caption, u32 flags) {
    fprintf(stderr, "vek: %s: %s\n", Escaped(caption).c_str(), Escaped(text).c_str());
    if ((flags & 0x0F) == BoxOkCancel) return AnswerCancel;
    if ((flags & 0x0F) == BoxYesNo) return AnswerNo;
    return AnswerOk;
}

// A fatal stop waits for its dialog to be left; without a dialog there is
// nothing to wait for.
void PlatPumpMessage() {
    if (UiState.Fatal) UiState.RunState = Leave;
}

int PlatBrowseForFolder(WindowRef, const char*, char*) { return 0; }
