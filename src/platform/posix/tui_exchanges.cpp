// The exchanges of the four dialogs on the terminal.  Each shows the
// dialog's texts, reads a key or a line and sends the command of the button
// chosen; the dialog procedure does the rest, as under a window system.
// Questions go to standard error.  With no terminal on standard input a
// question takes the answer of its Esc key, and a line says so.

#include <stdlib.h>

#include "tui.h"

namespace {

// Puts a label of a template, its '&' mnemonic dropped.
void PutLabel(TuiOut* out, const char* label) {
    for (; *label != 0; ++label) {
        if (*label == '&') continue;
        char one[2] = {*label, 0};
        TuiPut(out, one);
    }
}

// Puts a button's label with its mnemonic key in brackets: "&Yes" shows as
// "[Y]es".
void PutButton(TuiOut* out, const char* label) {
    TuiJoin(out, 1);
    for (; *label != 0; ++label) {
        if (*label == '&' && label[1] != 0) {
            char key[4] = {'[', label[1], ']', 0};
            TuiPut(out, key);
            ++label;
            continue;
        }
        char one[2] = {*label, 0};
        TuiPut(out, one);
    }
    TuiJoin(out, 0);
}

void PutItemLine(TuiOut* out, TuiWindow* window, int id) {
    const char* text = TuiItemText(window, id);
    if (text[0] == 0) return;
    TuiPut(out, "  ");
    TuiPutEscaped(out, text, 0);
    TuiPut(out, "\n");
}

void Heading(TuiOut* out, TuiWindow* window) {
    TuiPut(out, "-- ");
    TuiPutEscaped(out, window->Caption, 0);
    TuiPut(out, " --\n");
}

struct KeyButton {
    char Key;
    int Id;
    const char* Label;
};

const KeyButton ReplaceKeys[] = {
    {'y', IdReplaceYes, LabelReplaceYes},       {'a', IdReplaceYesAll, LabelReplaceYesAll},
    {'r', IdReplaceRename, LabelReplaceRename}, {'n', IdReplaceNo, LabelReplaceNo},
    {'l', IdReplaceNoAll, LabelReplaceNoAll},   {'c', IdReplaceCancel, LabelReplaceCancel},
};

void ReplaceStep(TuiWindow* window) {
    // A silent run asks nothing: an existing file is replaced, and so is
    // every later one (a script's Overwrite=2 skips them before this).
    if (TuiFact(FactSilentStart)) {
        TuiSend(window, IdReplaceYesAll);
        return;
    }
    TuiOut out;
    TuiBegin(&out, 2);
    Heading(&out, window);
    TuiPut(&out, LabelReplaceExists "\n");
    PutItemLine(&out, window, IdReplaceName);
    TuiPut(&out, LabelReplaceQuestion "\n");
    PutItemLine(&out, window, IdReplaceSizeOld);
    PutItemLine(&out, window, IdReplaceTimeOld);
    TuiPut(&out, LabelReplaceWith "\n");
    PutItemLine(&out, window, IdReplaceSizeNew);
    PutItemLine(&out, window, IdReplaceTimeNew);
    if (TuiHasTerminal()) {
        for (const KeyButton& button : ReplaceKeys) {
            PutButton(&out, button.Label);
            TuiPut(&out, "  ");
        }
        TuiPut(&out, "\n");
    }
    TuiEnd(&out);
    if (!TuiHasTerminal()) {
        TuiNoTerminal("No");
        TuiSend(window, IdCancel);
        return;
    }
    for (;;) {
        int key = TuiReadKey();
        if (key == KeyEscape || key == KeyInterrupt || key == KeyEnd) {
            if (key == KeyInterrupt) TuiRaiseInterrupt();
            TuiSend(window, IdCancel);
            return;
        }
        if (key == KeyEnter) key = 'y';  // the default button
        if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        for (const KeyButton& button : ReplaceKeys) {
            if (button.Key == key) {
                TuiSend(window, button.Id);
                return;
            }
        }
    }
}

enum { RenameLimit = 80, PasswordLimit = 128 };

void RenameStep(TuiWindow* window) {
    TuiOut out;
    TuiBegin(&out, 2);
    Heading(&out, window);
    TuiPut(&out, LabelRenameFile "\n");
    PutItemLine(&out, window, IdRenameCurrent);
    TuiPut(&out, LabelRenameTo "\n");
    TuiEnd(&out);
    if (!TuiHasTerminal()) {
        TuiNoTerminal("Cancel");
        TuiSend(window, IdCancel);
        return;
    }
    char name[RenameLimit];
    int got = TuiReadLine("  (empty: Cancel) > ", name, sizeof name, 1);
    if (got != 1 || name[0] == 0) {
        if (got == KeyInterrupt) TuiRaiseInterrupt();
        TuiSend(window, IdCancel);
        return;
    }
    TuiSetItem(window, IdRenameNew, name);
    TuiSend(window, IdOk);
}

// The password of a silent run comes from VEK_PASSWORD, once: asked again
// (it was wrong), the run ends.  Without it the run is cancelled, and a
// line says why.
void SilentPassword(TuiWindow* window) {
    static int given;
    const char* password = getenv("VEK_PASSWORD");
    if (password == 0 || password[0] == 0) {
        TuiLine(2, "A silent run cannot ask for the password: set VEK_PASSWORD. Cancelled.");
        TuiSend(window, IdCancel);
    } else if (given) {
        TuiSend(window, IdCancel);
    } else {
        given = 1;
        TuiSetItem(window, IdPasswordEdit, password);
        TuiSend(window, IdOk);
    }
}

void PasswordStep(TuiWindow* window) {
    if (TuiFact(FactSilentStart)) {
        SilentPassword(window);
        return;
    }
    TuiOut out;
    TuiBegin(&out, 2);
    Heading(&out, window);
    PutLabel(&out, LabelPasswordPrompt);
    TuiPut(&out, "\n");
    PutItemLine(&out, window, IdPasswordName);
    TuiEnd(&out);
    if (!TuiHasTerminal()) {
        TuiNoTerminal("Cancel");
        TuiSend(window, IdCancel);
        return;
    }
    char password[PasswordLimit];
    int got = TuiReadLine("  Password (not shown; Ctrl+D: Cancel): ", password, sizeof password, 0);
    if (got != 1) {
        if (got == KeyInterrupt) TuiRaiseInterrupt();
        TuiSend(window, IdCancel);
        return;
    }
    TuiSetItem(window, IdPasswordEdit, password);
    TuiWipe(password, sizeof password);
    TuiSend(window, IdOk);
}

}  // namespace

void TuiNoTerminal(const char* answer) {
    TuiOut out;
    TuiBegin(&out, 2);
    TuiPut(&out, "(no terminal to ask: the answer is ");
    TuiPut(&out, answer);
    TuiPut(&out, ")\n");
    TuiEnd(&out);
}

// One exchange of the start dialog: show the destination and the keys, and
// send the command of the key pressed.
void TuiStartStep(TuiWindow* window) {
    TuiEndProgress();
    if (!TuiStartVisible()) TuiShowStart(TuiFact(FactSilentStart) ? 2 : 1, 0);
    if (!TuiHasTerminal()) {
        // Its Esc answer is Cancel.  A plain start without a terminal can
        // only end so: say how to run without questions.
        if (!TuiFact(FactFinished) && !TuiFact(FactFatal) && !TuiFact(FactSilentStart))
            TuiLine(2,
                    "No terminal to show the start dialog on: cancelled. "
                    "Run it with -s to extract without questions.");
        TuiSend(window, IdCancel);
        return;
    }
    int canBrowse = TuiItemEnabled(window, IdBrowse) && !TuiFact(FactFinished) && !TuiFact(FactFatal);
    TuiOut out;
    TuiBegin(&out, TuiStartFd());
    if (!TuiFact(FactFinished) && !TuiFact(FactFatal)) {
        PutLabel(&out, LabelExtractTo);
        TuiPut(&out, ": ");
        TuiPutEscaped(&out, TuiItemText(window, IdDestination), 0);
        TuiPut(&out, "\n");
    }
    TuiPut(&out, "[Enter] ");
    PutLabel(&out, TuiItemText(window, IdExtract));
    if (canBrowse) TuiPut(&out, "   [d] Destination");
    TuiPut(&out, "   [Esc] Cancel\n");
    TuiEnd(&out);
    for (;;) {
        int key = TuiReadKey();
        if (key == KeyEnter || key == 'e' || key == 'E' || key == 'x' || key == 'X') {
            if (!TuiItemEnabled(window, IdExtract)) continue;
            TuiSend(window, IdExtract);
            return;
        }
        if ((key == 'd' || key == 'D' || key == 'w' || key == 'W' || key == 'b' || key == 'B') && canBrowse) {
            TuiSend(window, IdBrowse);
            return;
        }
        if (key == KeyEscape || key == 'c' || key == 'C' || key == 'q' || key == 'Q' || key == KeyInterrupt ||
            key == KeyEnd) {
            TuiSend(window, IdCancel);
            return;
        }
    }
}

void TuiDialogStep(TuiWindow* window) {
    // A question asked during the run prints above the progress line.
    if (window->Kind != KindStart) TuiClearProgress();
    switch (window->Kind) {
    case KindStart: TuiStartStep(window); break;
    case KindReplace: ReplaceStep(window); break;
    case KindRename: RenameStep(window); break;
    case KindPassword: PasswordStep(window); break;
    default: TuiSend(window, IdCancel); break;
    }
}
