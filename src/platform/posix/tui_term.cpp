// Terminal primitives of the POSIX module: escaped output, single keys in
// non-canonical mode, lines with and without echo, and Ctrl+C as a flag.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "tui.h"

namespace {

volatile sig_atomic_t Interrupted = 0;
int InterruptInstalled = 0;

void OnInterrupt(int) { Interrupted = 1; }

void WriteAll(int fd, const char* data, u32 count) {
    while (count > 0) {
        ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        count -= (u32)n;
    }
}

void PutByte(TuiOut* out, char c) {
    if (out->Used == sizeof out->Buffer) {
        WriteAll(out->Fd, out->Buffer, out->Used);
        out->Used = 0;
    }
    out->Buffer[out->Used++] = c;
}

void PutEscape(TuiOut* out, const char* prefix, u8 value) {
    static const char Hex[] = "0123456789abcdef";
    TuiPut(out, prefix);
    PutByte(out, Hex[value >> 4]);
    PutByte(out, Hex[value & 15]);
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
    if (!echo) mode.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK);
    else mode.c_lflag |= ECHO;
    // Ctrl+C keeps its meaning in every mode.
    mode.c_lflag |= ISIG;
    return tcsetattr(0, TCSANOW, &mode) == 0;
}

void Restore(const struct termios* saved) { tcsetattr(0, TCSANOW, saved); }

}  // namespace

int TuiIsTerminal(int fd) { return isatty(fd); }

int TuiHasTerminal() { return isatty(0); }

void TuiInstallInterrupt() {
    if (InterruptInstalled) return;
    InterruptInstalled = 1;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read returns at once
    sigaction(SIGINT, &action, 0);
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
}

void TuiPut(TuiOut* out, const char* text) {
    for (; *text != 0; ++text) PutByte(out, *text);
}

void TuiPutEscaped(TuiOut* out, const char* text, int keepNewlines) {
    const u8* p = (const u8*)text;
    for (; *p != 0; ++p) {
        u8 c = *p;
        if (c == '\n' && keepNewlines) {
            PutByte(out, '\n');
        } else if (c < 0x20 || c == 0x7F) {
            PutEscape(out, "\\x", c);
        } else if (c == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
            // U+0080..U+009F in UTF-8: the C1 controls.
            PutEscape(out, "\\u00", p[1]);
            ++p;
        } else {
            PutByte(out, (char)c);
        }
    }
}

void TuiEnd(TuiOut* out) {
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
    if (TuiTakeInterrupt()) return KeyInterrupt;
    struct termios saved;
    int raw = SetMode(&saved, 0, 0);
    int key;
    for (;;) {
        u8 c;
        ssize_t n = read(0, &c, 1);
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
    return key;
}

int TuiReadLine(const char* prompt, char* buffer, u32 size, int echo) {
    buffer[0] = 0;
    if (TuiTakeInterrupt()) return KeyInterrupt;
    struct termios saved;
    int changed = !echo && SetMode(&saved, 1, 0);
    WriteAll(2, prompt, (u32)strlen(prompt));
    u32 used = 0;
    int result = 1;
    for (;;) {
        char c;
        ssize_t n = read(0, &c, 1);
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
