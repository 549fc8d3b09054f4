// Terminal primitives of the POSIX module: escaped output, single keys in
// non-canonical mode, lines with and without echo, and Ctrl+C as a flag.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "../../base/base.h"
#include "tui.h"

namespace {

volatile sig_atomic_t Interrupted = 0;
volatile sig_atomic_t Ending = 0;
int InterruptInstalled = 0;

// The signals that end a run: Ctrl+C, and the requests to end (SIGTERM,
// SIGHUP, SIGQUIT).  Each only sets the flag, and the run ends as cancelled
// at its next look, with the terminal as it found it.
const int EndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreFound();

void OnInterrupt(int number) {
    if (number != SIGINT && Ending) {
        // Asked twice to end: the terminal back as found, and the signal's
        // own action at once.
        RestoreFound();
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    if (number != SIGINT) Ending = 1;
    Interrupted = 1;
}

// The end signals, for blocking around a look at the flag and the wait that
// follows it: a signal that comes in between is held until the wait opens
// the mask again (ppoll), so none is lost.
void EndSignalSet(sigset_t* set) {
    sigemptyset(set);
    for (int number : EndSignals) sigaddset(set, number);
}

// Waits until standard input has a byte, the mask open for the end
// signals: 1 when there is input, 0 when a signal came.  Called with them
// blocked; `open` is the mask to wait with.
int WaitForInput(const sigset_t* open) {
    for (;;) {
        struct pollfd in = {0, POLLIN, 0};
        int n = ppoll(&in, 1, 0, open);
        if (n > 0) return 1;
        if (n < 0 && errno == EINTR) {
            if (Interrupted) return 0;
            continue;
        }
        if (n < 0) return 1;  // let the read say what is wrong
    }
}

void WriteAll(int fd, const char* data, u32 count) {
    while (count > 0) {
        ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        count -= (u32)n;
    }
}

void RawByte(TuiOut* out, char c) {
    if (out->Used == sizeof out->Buffer) {
        WriteAll(out->Fd, out->Buffer, out->Used);
        out->Used = 0;
    }
    out->Buffer[out->Used++] = c;
}

// Writes the pending word, on a new line when it would not fit on this one.
void FlushWord(TuiOut* out) {
    if (out->WordUsed == 0) return;
    if (out->Width != 0 && out->Column > 0 && out->Column + out->WordColumns > out->Width) {
        RawByte(out, '\n');
        out->Column = 0;
    }
    for (u32 i = 0; i < out->WordUsed; ++i) RawByte(out, out->Word[i]);
    out->Column += out->WordColumns;
    // A word longer than a line wraps where the terminal wraps it.
    if (out->Width != 0 && out->Column > out->Width) out->Column %= out->Width;
    out->WordUsed = 0;
    out->WordColumns = 0;
}

void PutByte(TuiOut* out, char c) {
    if (out->Width == 0) {
        RawByte(out, c);
        return;
    }
    if (c == '\n' || c == '\r' || (c == ' ' && !out->Joined)) {
        FlushWord(out);
        if (c == ' ' && out->Column >= out->Width) {
            // A blank at the end of a full line: the line ends instead.
            RawByte(out, '\n');
            out->Column = 0;
            return;
        }
        RawByte(out, c);
        out->Column = c == ' ' ? out->Column + 1 : 0;
        return;
    }
    if (out->WordUsed == sizeof out->Word) FlushWord(out);
    out->Word[out->WordUsed++] = c;
    // One column per character: UTF-8 continuation bytes add none, nor do
    // the bytes of an escape sequence's introducer.  Characters from U+3000
    // to U+DFFF (CJK, kana, Hangul) and beyond U+FFFF (emoji, rarer CJK)
    // take two.
    u8 b = (u8)c;
    if ((b & 0xC0) != 0x80 && c != '\x1b') out->WordColumns += (b >= 0xE3 && b <= 0xED) || b >= 0xF0 ? 2 : 1;
}

void PutEscape(TuiOut* out, const char* prefix, u8 value) {
    static const char Hex[] = "0123456789abcdef";
    TuiPut(out, prefix);
    PutByte(out, Hex[value >> 4]);
    PutByte(out, Hex[value & 15]);
}

// The mode a read has set and the one it found, for the stop and continue
// signals: Ctrl+Z hands the terminal back as it was, and `fg` sets the
// read's mode again, whatever the shell left behind.
struct termios ActiveMode;
struct termios FoundMode;
volatile sig_atomic_t ModeActive = 0;

void OnContinue(int) {
    if (ModeActive) tcsetattr(0, TCSANOW, &ActiveMode);
}

void OnStop(int) {
    int saved = errno;
    if (ModeActive) tcsetattr(0, TCSANOW, &FoundMode);
    // Stop as the default action would; the continue handler runs on `fg`,
    // then this handler is set again.
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, 0);
    raise(SIGTSTP);
    struct sigaction again;
    memset(&again, 0, sizeof again);
    again.sa_handler = OnStop;
    sigemptyset(&again.sa_mask);
    sigaction(SIGTSTP, &again, 0);
    errno = saved;
}

void InstallStopHandlers() {
    static int installed;
    if (installed) return;
    installed = 1;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read looks again
    action.sa_handler = OnContinue;
    sigaction(SIGCONT, &action, 0);
    // A stop signal the caller chose to ignore stays ignored.
    struct sigaction current;
    if (sigaction(SIGTSTP, 0, &current) == 0 && current.sa_handler != SIG_IGN) {
        action.sa_handler = OnStop;
        sigaction(SIGTSTP, &action, 0);
    }
}

// Sets the terminal of standard input to `mode`, keeping the old one.
int SetMode(struct termios* saved, int canonical, int echo) {
    if (tcgetattr(0, saved) != 0) return 0;
    struct termios mode = *saved;
    if (!canonical) {
        mode.c_lflag &= ~(tcflag_t)ICANON;
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
    }
    if (!echo)
        mode.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK);
    else
        mode.c_lflag |= ECHO;
    // Ctrl+C keeps its meaning in every mode.
    mode.c_lflag |= ISIG;
    InstallStopHandlers();
    FoundMode = *saved;
    ActiveMode = mode;
    ModeActive = 1;
    if (tcsetattr(0, TCSANOW, &mode) == 0) return 1;
    ModeActive = 0;
    return 0;
}

void Restore(const struct termios* saved) {
    ModeActive = 0;
    tcsetattr(0, TCSANOW, saved);
}

void RestoreFound() {
    if (ModeActive) tcsetattr(0, TCSANOW, &FoundMode);
}

// Blocks the end signals for a look at the flag and the wait after it;
// `open` receives the mask to wait with, `saved` the one to put back.
void BlockEndSignals(sigset_t* saved, sigset_t* open) {
    sigset_t set;
    EndSignalSet(&set);
    sigprocmask(SIG_BLOCK, &set, saved);
    *open = *saved;
    for (int number : EndSignals) sigdelset(open, number);
}

}  // namespace

int TuiIsTerminal(int fd) { return isatty(fd); }

int TuiHasTerminal() { return isatty(0); }

void TuiInstallInterrupt() {
    if (InterruptInstalled) return;
    InterruptInstalled = 1;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    EndSignalSet(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read returns at once
    for (int number : EndSignals) {
        // A signal the caller chose to ignore (nohup) stays ignored.
        struct sigaction current;
        if (number != SIGINT && sigaction(number, 0, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, 0);
    }
}

int TuiTakeInterrupt() {
    if (!Interrupted) return 0;
    Interrupted = 0;
    return 1;
}

void TuiRaiseInterrupt() { Interrupted = 1; }

void TuiBegin(TuiOut* out, int fd) {
    out->Fd = fd;
    out->Used = 0;
    out->Width = 0;
    out->Column = 0;
    out->WordUsed = 0;
    out->WordColumns = 0;
    out->Joined = 0;
    struct winsize size;
    if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 8) out->Width = size.ws_col;
}

void TuiJoin(TuiOut* out, int joined) {
    if (!joined) FlushWord(out);
    out->Joined = joined;
}

void TuiPut(TuiOut* out, const char* text) {
    for (; *text != 0; ++text) PutByte(out, *text);
}

void TuiPutEscaped(TuiOut* out, const char* text, int keepNewlines) {
    const u8* p = (const u8*)text;
    u32 n, code;
    for (; *p != 0; ++p) {
        u8 c = *p;
        if (c == '\n' && keepNewlines) {
            PutByte(out, '\n');
        } else if (c < 0x20 || c == 0x7F) {
            PutEscape(out, "\\x", c);
        } else if (c >= 0xC2 && (n = DecodeUtf8((const char*)p, 4, &code)) && IsHiddenCharacter(code)) {
            // The C1 controls and the characters that reorder or hide
            // text, by their code point (all below U+10000).
            PutEscape(out, "\\u", (u8)(code >> 8));
            PutEscape(out, "", (u8)code);
            p += n - 1;
        } else {
            PutByte(out, (char)c);
        }
    }
}

void TuiEnd(TuiOut* out) {
    FlushWord(out);
    WriteAll(out->Fd, out->Buffer, out->Used);
    out->Used = 0;
}

void TuiLine(int fd, const char* text) {
    TuiOut out;
    TuiBegin(&out, fd);
    TuiPut(&out, text);
    TuiPut(&out, "\n");
    TuiEnd(&out);
}

int TuiReadKey() {
    sigset_t savedMask, open;
    BlockEndSignals(&savedMask, &open);
    if (TuiTakeInterrupt()) {
        sigprocmask(SIG_SETMASK, &savedMask, 0);
        return KeyInterrupt;
    }
    struct termios saved;
    int raw = SetMode(&saved, 0, 0);
    int key;
    for (;;) {
        u8 c;
        ssize_t n = WaitForInput(&open) ? read(0, &c, 1) : -1;
        if (n < 0 && errno == EINTR) {
            if (TuiTakeInterrupt()) {
                key = KeyInterrupt;
                break;
            }
            continue;
        }
        if (n <= 0) {
            key = KeyEnd;
            break;
        }
        key = c == '\n' ? (int)KeyEnter : (int)c;
        if (c == KeyEscape) {
            // A lone Esc is the key; Esc followed at once by more bytes is
            // a cursor or function key, which is read and passed over.
            struct pollfd more = {0, POLLIN, 0};
            int extra = 0;
            while (poll(&more, 1, 30) > 0 && read(0, &c, 1) == 1) ++extra;
            if (extra > 0) continue;
        }
        break;
    }
    if (raw) Restore(&saved);
    sigprocmask(SIG_SETMASK, &savedMask, 0);
    return key;
}

int TuiReadLine(const char* prompt, char* buffer, u32 size, int echo) {
    buffer[0] = 0;
    sigset_t savedMask, open;
    BlockEndSignals(&savedMask, &open);
    if (TuiTakeInterrupt()) {
        sigprocmask(SIG_SETMASK, &savedMask, 0);
        return KeyInterrupt;
    }
    struct termios saved;
    int changed = !echo && SetMode(&saved, 1, 0);
    WriteAll(2, prompt, (u32)strlen(prompt));
    u32 used = 0;
    int result = 1;
    for (;;) {
        char c;
        ssize_t n = WaitForInput(&open) ? read(0, &c, 1) : -1;
        if (n < 0 && errno == EINTR) {
            if (TuiTakeInterrupt()) {
                result = KeyInterrupt;
                break;
            }
            continue;
        }
        if (n <= 0) {
            result = used > 0;
            break;
        }
        if (c == '\n' || c == '\r') break;
        if (used + 1 < size) buffer[used++] = c;
    }
    buffer[used] = 0;
    if (changed) {
        Restore(&saved);
        // The Enter that ended a hidden line was not echoed either.
        WriteAll(2, "\n", 1);
    }
    sigprocmask(SIG_SETMASK, &savedMask, 0);
    if (result != 1) {
        volatile char* wipe = buffer;
        for (u32 i = 0; i < size; ++i) wipe[i] = 0;
    }
    return result;
}

u32 TuiNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (u32)now.tv_sec * 1000u + (u32)(now.tv_nsec / 1000000);
}
