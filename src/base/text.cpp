// Byte, text and path helpers, and the small formatter the module uses for
// every line it builds.  Callers rely on the exact results (which pointer is
// returned, what a comparison gives), so each one is spelled out.
#include "base.h"

void FillBytes(void* dst, u8 value, u32 count) {
    u8* d = (u8*)dst;
    while (count--) *d++ = value;
}

// From the lowest address up: a copy towards lower addresses within one
// buffer is safe.
// The C library's copy and search go a word or more at a time: the archive's
// bytes pass through CopyBytes on their way from the read-ahead buffer, and
// the archive search looks through the whole module for the marker's first
// byte at every start.  A copy may still shift bytes within one buffer.
void CopyBytes(void* dst, const void* src, u32 count) { __builtin_memmove(dst, src, count); }

const u8* FindByteInRange(const u8* data, u8 value, u32 count) {
    return (const u8*)__builtin_memchr(data, value, count);
}

u32 TextLength(const char* text) {
    u32 n = 0;
    while (text[n]) n++;
    return n;
}

char* FindLastChar(const char* text, char c) {
    const char* found = nullptr;
    for (const char* p = text;; p++) {
        if (*p == c) found = p;
        if (!*p) break;
    }
    return (char*)found;
}

char* CopyText(char* dst, const char* src) {
    while ((*dst = *src++) != 0) dst++;
    return dst;
}

char* CopyTextLimited(char* dst, const char* src, u32 n) {
    for (u32 i = 0; i < n; i++) {
        *dst++ = src[i];
        if (!src[i]) break;
    }
    return dst;
}

void CopyTextCut(char* dst, const char* src, u32 size) {
    if (size == 0) return;
    u32 i = 0;
    for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
    dst[i] = 0;
}

char* AppendText(char* dst, const char* src) {
    CopyText(dst + TextLength(dst), src);
    return dst;
}

int ComparePrefix(const char* a, const char* b, u32 n) {
    for (u32 i = 0; i < n; i++) {
        if (a[i] != b[i]) return -1;
        if (!a[i]) break;
    }
    return 0;
}

// ------------------------------------------------------------- formatter
struct FormatOutput {
    char* Dst;
    u32 Limit;  // characters that may be written before the terminator
    u32 Length;
};

static void PutChar(FormatOutput* out, char c) {
    if (out->Length < out->Limit) out->Dst[out->Length++] = c;
}

static void PutField(FormatOutput* out, const char* text, u32 length, u32 width, int left, char pad) {
    u32 fill = width > length ? width - length : 0;
    if (!left)
        while (fill) {
            PutChar(out, pad);
            fill--;
        }
    for (u32 i = 0; i < length; i++) PutChar(out, text[i]);
    while (fill) {
        PutChar(out, ' ');
        fill--;
    }
}

u32 FormatTextV(char* dst, u32 size, const char* format, va_list args) {
    if (size == 0) return 0;
    FormatOutput out = {dst, size - 1, 0};
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            PutChar(&out, *p);
            continue;
        }
        const char* start = p++;
        int left = 0;
        char pad = ' ';
        for (;; p++) {
            if (*p == '-')
                left = 1;
            else if (*p == '0')
                pad = '0';
            else
                break;
        }
        u32 width = 0;
        while (IsDigit(*p) && width < 1000) width = width * 10 + (u32)(*p++ - '0');
        while (IsDigit(*p)) p++;
        if (*p == 'l' || *p == 'h') p++;
        char digits[16];
        u32 n = 0;
        switch (*p) {
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            PutField(&out, s, TextLength(s), width, left, ' ');
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            PutField(&out, &c, 1, width, left, ' ');
            break;
        }
        case 'd':
        case 'u':
        case 'x':
        case 'X': {
            u32 value = va_arg(args, u32);
            int negative = *p == 'd' && (s32)value < 0;
            if (negative) value = 0u - value;
            u32 base = (*p == 'x' || *p == 'X') ? 16 : 10;
            const char* numerals = *p == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char reversed[12];
            u32 k = 0;
            do {
                reversed[k++] = numerals[value % base];
                value /= base;
            } while (value);
            // The sign stays in front of zero padding.
            if (negative && pad == '0' && !left) {
                PutChar(&out, '-');
                if (width) width--;
                negative = 0;
            }
            if (negative) digits[n++] = '-';
            while (k) digits[n++] = reversed[--k];
            PutField(&out, digits, n, width, left, left ? ' ' : pad);
            break;
        }
        case '%': PutChar(&out, '%'); break;
        case 0:
            // A lone '%' at the end is written as it stands.
            for (const char* q = start; q < p; q++) PutChar(&out, *q);
            p--;
            break;
        default: PutChar(&out, *p); break;
        }
    }
    dst[out.Length] = 0;
    return out.Length;
}

u32 FormatTextLimited(char* dst, u32 size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    u32 n = FormatTextV(dst, size, format, args);
    va_end(args);
    return n;
}

u32 FormatText(char* dst, const char* format, ...) {
    va_list args;
    va_start(args, format);
    u32 n = FormatTextV(dst, 0xFFFFFFFFu, format, args);
    va_end(args);
    return n;
}

// ------------------------------------------------------ characters and paths
int IsPathSeparator(char c) { return c == '\\' || c == '/'; }

int IsDriveColon(char c) { return c == ':'; }

int IsDigit(char c) { return c >= '0' && c <= '9'; }

char* NamePart(char* path) { return (char*)NamePart((const char*)path); }

const char* NamePart(const char* path) {
    for (u32 i = TextLength(path); i > 0; i--)
        if (IsPathSeparator(path[i - 1])) return path + i;
    if (path[0] && IsDriveColon(path[1])) return path + 2;
    return path;
}

void SetExtension(char* path, const char* ext) {
    char* dot = FindLastChar(path, '.');
    if (dot) {
        CopyText(dot + 1, ext);
    } else {
        AppendText(path, ".");
        AppendText(path, ext);
    }
}

u32 DecodeUtf8(const char* text, u32 left, u32* codePoint) {
    const u8* p = (const u8*)text;
    u32 c = left ? p[0] : 0;
    u32 n = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    if (n == 0 || n > left) return 0;
    if (n > 1) c &= 0x3Fu >> (n - 1);
    for (u32 i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (p[i] & 0x3Fu);
    }
    static const u32 Least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < Least[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    *codePoint = c;
    return n;
}

int IsHiddenCharacter(u32 c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 1;
    if (c < 0x61C) return 0;
    return c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// The module's texts are UTF-8 on every system (the Windows layer converts
// where it calls the system): a copy, whole or not at all.
u32 Utf8ToText(const char* src, u32 count, char* dst, u32 dstSize) {
    if (count >= dstSize) return 0;
    CopyBytes(dst, src, count);
    dst[count] = 0;
    return count;
}
