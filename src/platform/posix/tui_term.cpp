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
volatile sig_atomic_t Resized = 0;
int InterruptInstalled = 0;

void OnResize(int) { Resized = 1; }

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
    // A resize only sets its flag: interrupted system calls go on as if
    // nothing had come (the waits for a key look at it themselves).
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, 0);
}

int TuiTakeResize() {
    if (!Resized) return 0;
    Resized = 0;
    return 1;
}

int TuiTakeInterrupt() {
    if (!Interrupted) return 0;
    Interrupted = 0;
    return 1;
}

void TuiRaiseInterrupt() { Interrupted = 1; }

u32 TuiWidth(int fd) {
    struct winsize size;
    if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 8) return size.ws_col;
    return 0;
}

void TuiBegin(TuiOut* out, int fd) {
    out->Fd = fd;
    out->Used = 0;
    out->Column = 0;
    out->WordUsed = 0;
    out->WordColumns = 0;
    out->Joined = 0;
    out->Width = TuiWidth(fd);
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

namespace {

// The start of reading a line: the end signals blocked (their mask before
// in `savedMask`, the one to wait with in `open`); 0 when an interrupt came
// first, the mask then put back.
int BeginLine(char* buffer, sigset_t* savedMask, sigset_t* open) {
    buffer[0] = 0;
    BlockEndSignals(savedMask, open);
    if (!TuiTakeInterrupt()) return 1;
    sigprocmask(SIG_SETMASK, savedMask, 0);
    return 0;
}

}  // namespace

int TuiReadLine(const char* prompt, char* buffer, u32 size, int echo) {
    sigset_t savedMask, open;
    if (!BeginLine(buffer, &savedMask, &open)) return KeyInterrupt;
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

// ------------------------------------------------------------ fitting text

namespace {

// The columns a character takes by its first byte (continuation bytes take
// none), as the wrapping counts them.
u32 LeadColumns(u8 b) {
    if ((b & 0xC0) == 0x80) return 0;
    return (b >= 0xE3 && b <= 0xED) || b >= 0xF0 ? 2 : 1;
}

}  // namespace

u32 TuiColumns(const char* text, u32 count) {
    u32 columns = 0;
    for (u32 i = 0; i < count && text[i] != 0; ++i) columns += LeadColumns((u8)text[i]);
    return columns;
}

u32 TuiEscapeTo(const char* text, char* out, u32 size) {
    static const char Hex[] = "0123456789abcdef";
    u32 used = 0;
    for (const u8* p = (const u8*)text; *p != 0 && used + 7 < size; ++p) {
        u8 c = *p;
        const char* prefix = 0;
        if (c < 0x20 || c == 0x7F) {
            prefix = "\\x";
        } else if (c == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
            prefix = "\\u00";
            c = *++p;
        }
        if (prefix == 0) {
            out[used++] = (char)c;
            continue;
        }
        while (*prefix != 0) out[used++] = *prefix++;
        out[used++] = Hex[c >> 4];
        out[used++] = Hex[c & 15];
    }
    out[used] = 0;
    return used;
}

int TuiFitPath(const char* name, u32 columns, char* out, u32 size) {
    char shown[TuiItemSize * 4 + 8];  // a log line's name, every byte escaped
    u32 length = TuiEscapeTo(name, shown, sizeof shown);
    out[0] = 0;
    if (TuiColumns(shown, length) <= columns) {
        if (length + 1 > size) return 0;
        memcpy(out, shown, length + 1);
        return 1;
    }
    // The folders give way in the middle ("app/…/bin/tool"): the start of
    // the path, an ellipsis, and its end with the whole file name.
    const char* slash = strrchr(shown, '/');
    u32 nameStart = slash != 0 ? (u32)(slash - shown) : 0;
    u32 keep = columns - 1;  // the ellipsis takes one
    u32 tailNeed = TuiColumns(shown + nameStart, length - nameStart);
    if (columns < 2 || tailNeed > keep || length + 4 > size) return 0;
    u32 head = 0, headColumns = 0;
    for (u32 budget = (keep - tailNeed) / 2; head < nameStart;) {
        u32 next = head + 1;
        while (next < nameStart && LeadColumns((u8)shown[next]) == 0) ++next;
        u32 width = LeadColumns((u8)shown[head]);
        if (headColumns + width > budget) break;
        headColumns += width;
        head = next;
    }
    // A whole first folder (or more) where the head reaches past one.
    for (u32 at = head; at > 0; --at) {
        if (shown[at - 1] != '/') continue;
        head = at;
        headColumns = TuiColumns(shown, head);
        break;
    }
    u32 tail = length, tailColumns = 0;
    while (tail > head) {
        u32 start = tail - 1;
        while (start > head && LeadColumns((u8)shown[start]) == 0) --start;
        u32 width = LeadColumns((u8)shown[start]);
        if (headColumns + tailColumns + width > keep) break;
        tailColumns += width;
        tail = start;
    }
    // The end starts with a whole folder, or with the file's own name.
    while (shown[tail] != '/' && tail < nameStart) ++tail;
    memcpy(out, shown, head);
    memcpy(out + head, "\xE2\x80\xA6", 3);  // the ellipsis
    memcpy(out + head + 3, shown + tail, length - tail + 1);
    return 1;
}

// ------------------------------------------------------------ a line edited

namespace {

// One character's bytes before and after `at`.
u32 CharBefore(const char* text, u32 at) {
    while (at > 0 && LeadColumns((u8)text[--at]) == 0) {}
    return at;
}

u32 CharAfter(const char* text, u32 at, u32 used) {
    if (at < used) ++at;
    while (at < used && LeadColumns((u8)text[at]) == 0) ++at;
    return at;
}

void Remove(char* text, u32* used, u32 from, u32 to) {
    memmove(text + from, text + to, *used - to + 1);
    *used -= to - from;
}

// Draws the line from `*first` on, scrolled so that the cursor shows, and
// puts the cursor where it is in the text.
void DrawEdited(const char* text, u32 used, u32 cursor, u32* first) {
    u32 width = TuiWidth(2);
    u32 room = (width != 0 ? width : 80) - 3;
    if (cursor < *first) *first = cursor;
    while (TuiColumns(text + *first, cursor - *first) > room) *first = CharAfter(text, *first, used);
    u32 end = *first;
    while (end < used && TuiColumns(text + *first, CharAfter(text, end, used) - *first) <= room)
        end = CharAfter(text, end, used);
    TuiOut out;
    TuiBegin(&out, 2);
    out.Width = 0;  // fitted already
    TuiPut(&out, *first > 0 ? "\r< " : "\r> ");
    char part[MaxPath];
    memcpy(part, text + *first, end - *first);
    part[end - *first] = 0;
    TuiPut(&out, part);
    TuiPut(&out, "\x1b[K\r");
    char move[16];
    FormatTextLimited(move, sizeof move, "\x1b[%uC", 2 + TuiColumns(text + *first, cursor - *first));
    TuiPut(&out, move);
    TuiEnd(&out);
}

// The keys a cursor or editing key sends after Esc; 0 for a lone Esc.
int EscapeKey() {
    char sequence[8];
    u32 count = 0;
    struct pollfd more = {0, POLLIN, 0};
    while (count < sizeof sequence - 1 && poll(&more, 1, 30) > 0 && read(0, &sequence[count], 1) == 1) {
        ++count;
        if (count > 1 && sequence[count - 1] >= 0x40) break;  // a sequence's last byte
    }
    sequence[count] = 0;
    if (count == 0) return 0;
    const char* keys = "C\6D\2H\1F\5";  // right, left, home, end as Ctrl+F, B, A, E
    for (; *keys != 0; keys += 2)
        if (sequence[count - 1] == keys[0]) return keys[1];
    if (strcmp(sequence, "[3~") == 0) return 4;  // Delete: as Ctrl+D
    return -1;                                   // any other key: passed over
}

}  // namespace

int TuiEditLine(const char* prompt, char* buffer, u32 size) {
    sigset_t savedMask, open;
    if (!BeginLine(buffer, &savedMask, &open)) return KeyInterrupt;
    struct termios saved;
    if (!SetMode(&saved, 0, 0)) {
        sigprocmask(SIG_SETMASK, &savedMask, 0);
        return TuiReadLine(prompt, buffer, size, 1);
    }
    TuiLine(2, prompt);
    u32 used = 0, cursor = 0, first = 0;
    int result = 1;
    DrawEdited(buffer, used, cursor, &first);
    for (;;) {
        char c;
        ssize_t n = WaitForInput(&open) ? read(0, &c, 1) : -1;
        if (n < 0 && errno == EINTR) {
            if (TuiTakeInterrupt()) {
                result = KeyInterrupt;
                break;
            }
            // A resize: the line drawn again within the new width.
            DrawEdited(buffer, used, cursor, &first);
            continue;
        }
        if (n <= 0) {
            result = used > 0;
            break;
        }
        int key = (u8)c;
        if (key == 27 && (key = EscapeKey()) == 0) {
            result = 0;  // Esc: nothing chosen
            break;
        }
        if (key == '\r' || key == '\n') break;
        if (key == 4 && used == 0) {
            result = 0;
            break;
        }
        switch (key) {
        case 1: cursor = 0; break;
        case 5: cursor = used; break;
        case 2: cursor = CharBefore(buffer, cursor); break;
        case 6: cursor = CharAfter(buffer, cursor, used); break;
        case 4: Remove(buffer, &used, cursor, CharAfter(buffer, cursor, used)); break;
        case 8:
        case 127:
            if (cursor > 0) {
                u32 from = CharBefore(buffer, cursor);
                Remove(buffer, &used, from, cursor);
                cursor = from;
            }
            break;
        case 21:
            Remove(buffer, &used, 0, cursor);
            cursor = 0;
            break;
        case 11: Remove(buffer, &used, cursor, used); break;
        case '\t':
            // Completed, or a bell: a tab never goes into the name.
            if (TuiCompleteFolder(buffer, &used, &cursor, size) == 0) WriteAll(2, "\a", 1);
            break;
        default:
            if (key < 0x20 || key == 0x7F || used + 1 >= size) break;
            memmove(buffer + cursor + 1, buffer + cursor, used - cursor + 1);
            buffer[cursor++] = (char)key;
            ++used;
            break;
        }
        DrawEdited(buffer, used, cursor, &first);
    }
    WriteAll(2, "\n", 1);
    Restore(&saved);
    sigprocmask(SIG_SETMASK, &savedMask, 0);
    if (result != 1) TuiWipe(buffer, size);
    return result;
}
