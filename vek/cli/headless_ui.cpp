// The user interface half of the platform layer for the archiver, which runs
// the module's reader, driver and decoder without its dialogs.  Log lines go
// to a sink the command chooses (standard error by default); questions are
// asked at the terminal only while extracting, as the module asks them, and
// otherwise take their cancel or "no" answer; a fatal stop ends the process
// at once.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cli/ui_mode.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

// The number of lines added since the last PlatListReset; PlatListCount reports it.
int listCount = 0;

// Text from the archive never reaches the terminal raw: control characters
// and the characters that reorder or hide text are shown escaped.
std::string Escaped(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        u32 n, code;
        // Bytes below 0x20 and DEL are escaped as hex: a tab (0x09) shows as \x09 and an escape
        // byte as \x1B.
        if (*p < 0x20 || *p == 0x7F) {
            char shown[8];
            snprintf(shown, sizeof shown, "\\x%02X", *p);
            out += shown;
        } else if (*p >= 0x80 && (n = DecodeUtf8(reinterpret_cast<const char*>(p), 4, &code)) &&
                   IsHiddenCharacter(code)) {
            // Characters that reorder or hide the text around them.
            char shown[12];
            snprintf(shown, sizeof shown, "\\u%04x", code);
            out += shown;
            // Skips the rest of the decoded sequence; the loop's ++p steps over its last byte. A
            // byte that does not start a hidden character is copied raw, so ordinary UTF-8 passes
            // through one byte at a time.
            p += n - 1;
        } else {
            out += char(*p);
        }
    }
    return out;
}

// ------------------------------------------------------------ dialogs

enum Kind { KindReplace, KindRename, KindPassword, KindOther };

// Its address is the WindowRef that the module's dialog procedure receives. The items map holds
// the item texts by id, and result stays IdCancel unless PlatEndDialog sets it.
struct Dialog {
    Kind kind;
    std::map<int, std::string> items;
    bool ended = false;
    intptr_t result = IdCancel;
};
// The dialogs now being asked. Find accepts only pointers in this list, so calls for any other
// window do nothing.
std::vector<Dialog*> open;

Dialog* Find(WindowRef window) {
    for (Dialog* d : open)
        if (d == window) return d;
    return nullptr;
}

Kind KindOf(const char* name) {
    if (strcmp(name, DialogReplace) == 0) return KindReplace;
    if (strcmp(name, DialogRename) == 0) return KindRename;
    if (strcmp(name, DialogPassword) == 0) return KindPassword;
    return KindOther;
}

struct KeyButton {
    char key;
    int id;
    const char* label;
};
// The array order is the order of the prompt labels, and each key is lower case; AskReplace folds
// upper-case input to match.
const KeyButton kReplaceKeys[] = {
    {'y', IdReplaceYes, "[Y]es"}, {'a', IdReplaceYesAll, "Yes to [A]ll"}, {'r', IdReplaceRename, "[R]ename"},
    {'n', IdReplaceNo, "[N]o"},   {'l', IdReplaceNoAll, "No to A[l]l"},   {'c', IdReplaceCancel, "[C]ancel"},
};

bool HaveTerminal() { return isatty(0) == 1; }

// Reads one line from the terminal (standard input), echo off when asked.
// False at the end of input or on Ctrl+C (which then cancels the run).
bool ReadLine(const char* prompt, std::string* line, bool echo) {
    fputs(prompt, stderr);
    fflush(stderr);
    struct termios saved, quiet;
    // Echo is turned off only when the terminal settings can be read; restore then decides both
    // whether to put them back and whether to print the newline that the hidden Enter did not
    // show.
    bool restore = !echo && tcgetattr(0, &saved) == 0;
    if (restore) {
        quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards input typed before the prompt appeared.
        tcsetattr(0, TCSAFLUSH, &quiet);
    }
    line->clear();
    bool ok = false;
    char c;
    for (;;) {
        // Reads one byte at a time so that nothing past the newline is taken from standard input.
        ssize_t n = read(0, &c, 1);
        if (n == 1) {
            if (c == '\n') {
                ok = true;
                break;
            }
            line->push_back(c);
            continue;
        }
        // A signal that is not Ctrl+C retries the read; Ctrl+C, end of input or an error ends the
        // line with ok still false.
        if (n < 0 && errno == EINTR && !vekcli::Interrupted()) continue;
        break;
    }
    if (restore) {
        tcsetattr(0, TCSAFLUSH, &saved);
        fputs("\n", stderr);
    }
    // Strips a trailing carriage return, so "y\r" reads as "y".
    if (!line->empty() && line->back() == '\r') line->pop_back();
    // Even a complete line counts as failure if Ctrl+C arrived meanwhile.
    return ok && !vekcli::Interrupted();
}

// Delivers the choice as a button press; PlatDialogBox returns it only if the procedure calls
// PlatEndDialog during this call.
void Send(Dialog* d, DialogProc proc, int id) { proc(d, MsgCommand, uintptr_t(id), 0); }

void NoTerminal(const char* answer) {
    fprintf(stderr, "vek: no terminal to ask (standard input is not one): %s\n", answer);
}

void AskReplace(Dialog* d, DialogProc proc) {
    auto item = [&](int id) { return Escaped(d->items[id].c_str()); };
    fprintf(stderr, "%s exists. Replace it\n  (%s %s)\nwith the archived one\n  (%s %s)?\n",
            item(IdReplaceName).c_str(), item(IdReplaceSizeOld).c_str(), item(IdReplaceTimeOld).c_str(),
            item(IdReplaceSizeNew).c_str(), item(IdReplaceTimeNew).c_str());
    // Without a terminal the question is still printed, but it is answered with IdCancel.
    if (!HaveTerminal()) {
        NoTerminal("No");
        Send(d, proc, IdCancel);
        return;
    }
    std::string prompt;
    for (const KeyButton& b : kReplaceKeys) prompt += std::string(b.label) + "  ";
    prompt += "> ";
    for (;;) {
        std::string line;
        if (!ReadLine(prompt.c_str(), &line, true)) {
            Send(d, proc, IdCancel);
            return;
        }
        // An empty line chooses 'y'. A key that matches no button leaves the loop running and asks
        // again.
        char key = line.empty() ? 'y' : line[0];  // Enter: the default button
        if (key >= 'A' && key <= 'Z') key = char(key + 'a' - 'A');
        for (const KeyButton& b : kReplaceKeys)
            if (b.key == key) {
                Send(d, proc, b.id);
                return;
            }
    }
}

void AskRename(Dialog* d, DialogProc proc) {
    fprintf(stderr, "Rename %s to\n", Escaped(d->items[IdRenameCurrent].c_str()).c_str());
    std::string name;
    if (!HaveTerminal()) {
        NoTerminal("Cancel");
    } else if (ReadLine("  (empty: Cancel) > ", &name, true) && !name.empty()) {
        // The new name is stored before IdOk is sent, so the procedure can read it back through
        // PlatGetItemText.
        d->items[IdRenameNew] = name;
        Send(d, proc, IdOk);
        return;
    }
    Send(d, proc, IdCancel);
}

void AskPassword(Dialog* d, DialogProc proc) {
    std::string password;
    fprintf(stderr, "Enter password for the encrypted file:\n  %s\n",
            Escaped(d->items[IdPasswordName].c_str()).c_str());
    if (!HaveTerminal()) {
        NoTerminal("Cancel");
        Send(d, proc, IdCancel);
        return;
    }
    if (!ReadLine("  Password (not shown; Ctrl+D: Cancel): ", &password, false)) {
        Send(d, proc, IdCancel);
        return;
    }
    d->items[IdPasswordEdit] = password;
    // The local copy is zeroed here; the copy in the item is wiped by PlatDialogBox once the
    // dialog ends.
    password.assign(password.size(), '\0');
    Send(d, proc, IdOk);
}

void Wipe(std::string* text) {
    // Writing through a volatile pointer keeps the zeroing from being dropped as stores that are
    // never read before clear().
    volatile char* p = &(*text)[0];
    for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
    text->clear();
}

}  // namespace

intptr_t PlatDialogBox(const char* name, WindowRef, DialogProc proc, intptr_t param) {
    const vekcli::UiMode& mode = vekcli::CurrentUiMode();
    Kind kind = KindOf(name);
    // Only the replace, rename and password questions are answered, and only while extracting;
    // every other dialog returns IdCancel without calling its procedure.
    if (!mode.extracting || kind == KindOther) {
        fprintf(stderr, "vek: no one to answer the %s dialog: cancelled\n", name);
        return IdCancel;
    }
    Dialog d;
    d.kind = kind;
    // The dialog lives on the stack and is listed in open only for this call, so the procedure's
    // PlatSetItemText and PlatEndDialog calls, during MsgInitDialog and the command, can find it.
    open.push_back(&d);
    proc(&d, MsgInitDialog, 0, param);
    if (kind == KindReplace)
        AskReplace(&d, proc);
    else if (kind == KindRename)
        AskRename(&d, proc);
    else
        AskPassword(&d, proc);
    open.pop_back();
    // Every item text is zeroed, not only the password, before the Dialog goes out of scope.
    for (auto& item : d.items) Wipe(&item.second);
    return d.ended ? d.result : intptr_t(IdCancel);
}

void PlatEndDialog(WindowRef window, intptr_t result) {
    if (Dialog* d = Find(window)) {
        d->ended = true;
        d->result = result;
    }
}
void PlatSendCommand(WindowRef, int) {}
void PlatSetCaption(WindowRef, const char*) {}
void PlatSetItemText(WindowRef window, int id, const char* text) {
    if (Dialog* d = Find(window)) d->items[id] = text;
}
u32 PlatGetItemText(WindowRef window, int id, char* buffer, u32 size) {
    // With size 0 nothing is written, not even a terminating NUL.
    if (!size) return 0;
    buffer[0] = 0;
    Dialog* d = Find(window);
    if (!d) return 0;
    // The map's operator[] adds an empty text for an unknown id, which returns 0.
    const std::string& text = d->items[id];
    // Copies at most size-1 bytes and terminates the buffer: "abcdef" with size 4 gives "abc" and
    // returns 3.
    u32 n = u32(std::min<size_t>(text.size(), size - 1));
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return n;
}
void PlatEnableItem(WindowRef, int, int) {}
void PlatShowWindow(WindowRef) {}
void PlatSetDialogIcon(WindowRef, IconRef) {}
void PlatSetFileIcon(WindowRef, int, const char*) {}

void PlatListReset(WindowRef, int) { listCount = 0; }
void PlatListAdd(WindowRef, int, const char* line) {
    const vekcli::UiMode& mode = vekcli::CurrentUiMode();
    // Counted even when a sink takes the line.
    ++listCount;
    std::string shown = Escaped(line);
    if (mode.logSink) {
        mode.logSink(shown);
        return;
    }
    // line[1] is read only when line[0] is '!', so an empty line is never read past its NUL.
    bool error = line[0] == '!' && line[1] == ' ';
    // Outside extraction, lines go indented to standard error. Extracting without quiet, they go
    // to standard output. Quiet extraction shows only lines starting with "! ", on standard error.
    if (!mode.extracting) {
        fprintf(stderr, "  %s\n", shown.c_str());
    } else if (!mode.quiet) {
        printf("%s\n", shown.c_str());
        fflush(stdout);
    } else if (error) {
        fprintf(stderr, "%s\n", shown.c_str());
    }
}
s32 PlatListCount(WindowRef, int) { return listCount; }
void PlatListSetCaret(WindowRef, int, s32) {}

int PlatMessageBox(WindowRef, const char* text, const char* caption, u32 flags) {
    fprintf(stderr, "vek: %s: %s\n", Escaped(caption).c_str(), Escaped(text).c_str());
    // Never asks: the low four bits select the button set; OK/Cancel gets Cancel, Yes/No gets No,
    // and anything else gets OK.
    if ((flags & 0x0F) == BoxOkCancel) return AnswerCancel;
    if ((flags & 0x0F) == BoxYesNo) return AnswerNo;
    return AnswerOk;
}

// A fatal stop waits for its dialog to be left; without a dialog there is
// nothing to wait for.  Ctrl+C while extracting is the start dialog's Cancel.
void PlatPumpMessage() {
    // A fatal stop leaves at once, since no dialog is shown to wait on.
    if (UiState.Fatal) UiState.RunState = Leave;
    // Only a Running state turns into a cancel request, so a later Ctrl+C does not override Leave.
    if (vekcli::Interrupted() && UiState.RunState == Running) UiState.RunState = CancelRequested;
}

// Never shows a folder browser; it returns 0 and leaves the buffer as it was.
int PlatBrowseForFolder(WindowRef, const char*, char*) { return 0; }
