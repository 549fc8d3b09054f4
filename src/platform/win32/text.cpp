// The conversions at the system boundary: the module's UTF-8 texts to the
// wide texts of the system and back.
#include "win32.h"

static u32 WideLength(const wchar_t* text) {
    u32 n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Copies `length` units and a terminator into `Text`. A text of `LocalSize` units or more moves to
// its own heap block, because `Local` must also hold the terminator. When that allocation fails,
// the text is cut to `LocalSize - 1` units in `Local`.
void Win32Wide::Take(const wchar_t* text, u32 length) {
    if (length >= LocalSize) {
        wchar_t* block = (wchar_t*)PlatAlloc((length + 1) * sizeof(wchar_t));
        // Without memory the text is cut to what fits here.
        if (block) Text = block;
        else length = LocalSize - 1;
    }
    for (u32 i = 0; i < length; ++i) Text[i] = text[i];
    Text[length] = 0;
    Length = length;
}

// A null or empty text leaves an empty `Local`. When the heap block for a long text cannot be had,
// the object also stays empty rather than cut.
Win32Wide::Win32Wide(const char* text) : Text(Local), Length(0) {
    Local[0] = 0;
    if (text == 0 || text[0] == 0) return;
    // A UTF-8 text never has more UTF-16 units than bytes.
    u32 bytes = 0;
    while (text[bytes] != 0) ++bytes;
    if (bytes >= LocalSize) {
        wchar_t* block = (wchar_t*)PlatAlloc((bytes + 1) * sizeof(wchar_t));
        if (!block) return;
        Text = block;
    }
    // The buffer is sized from the byte count, so `Text[Length]` below stays in bounds. A failed
    // conversion (0) gives an empty text.
    int n = MultiByteToWideChar(CP_UTF8, 0, text, (int)bytes, Text, (int)bytes);
    Length = n > 0 ? (u32)n : 0;
    Text[Length] = 0;
}

// A heap block is taken over, and `other` is left empty on its own `Local`, so its destructor
// frees nothing. A text held in `other.Local` is copied instead.
Win32Wide::Win32Wide(Win32Wide&& other) : Text(Local), Length(0) {
    if (other.Text != other.Local) {
        Text = other.Text;
        Length = other.Length;
        other.Text = other.Local;
        other.Local[0] = 0;
        other.Length = 0;
    } else {
        Take(other.Local, other.Length);
    }
}

Win32Wide::~Win32Wide() {
    if (Text != Local) PlatFree(Text);
}

Win32Wide Win32Wide::Path(const char* path) {
    Win32Wide wide(path);
    // The classic limit is MAX_PATH with the terminator; a folder must leave
    // room for a file name of 8.3 in it.
    enum { ClassicLimit = MAX_PATH - 12, LongSize = 32768 };
    const wchar_t* text = wide.Text;
    // An empty text, or one already in the `\\?\` or `\\.\` form, is returned as it is.
    if (wide.Length == 0 || (text[0] == '\\' && text[1] == '\\' && (text[2] == '?' || text[2] == '.')))
        return wide;
    wchar_t classic[MAX_PATH];
    DWORD full = GetFullPathNameW(text, MAX_PATH, classic, 0);
    if (full != 0 && full < ClassicLimit) return wide;
    wchar_t* longForm = (wchar_t*)PlatAlloc(LongSize * sizeof(wchar_t));
    if (!longForm) return wide;
    // \\?\ for a drive path, \\?\UNC\ for a share (\\server\share).
    u32 prefix = 4;
    // Writing the full path 8 units into the block leaves room to put the longest prefix in front
    // of it in place.
    full = GetFullPathNameW(text, LongSize - 8, longForm + 8, 0);
    Win32Wide result;
    if (full != 0 && full < LongSize - 8) {
        wchar_t* start = longForm + 8;
        // For `\\server\share\x`, `start` moves past the two backslashes, and the 8-unit prefix
        // overwrites them and the 6 spare units before them. That gives `\\?\UNC\server\share\x`.
        if (start[0] == '\\' && start[1] == '\\') {
            start += 2;
            const wchar_t unc[] = L"\\\\?\\UNC\\";
            prefix = 8;
            for (u32 i = 0; i < prefix; ++i) start[-(int)prefix + (int)i] = unc[i];
        } else {
            const wchar_t local[] = L"\\\\?\\";
            for (u32 i = 0; i < prefix; ++i) start[-(int)prefix + (int)i] = local[i];
        }
        start -= prefix;
        result.Take(start, WideLength(start));
        PlatFree(longForm);
        return result;
    }
    PlatFree(longForm);
    return wide;
}

// A negative `count` reads up to the terminator. Returns the UTF-8 length without the terminator.
u32 Win32Narrow(const wchar_t* text, int count, char* out, u32 size) {
    if (size == 0) return 0;
    u32 n = 0;
    for (int i = 0; count < 0 ? text[i] != 0 : i < count; ++i) {
        u32 c = (u16)text[i];
        // A surrogate pair is one character; a lone half becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && (count < 0 || i + 1 < count) && (u16)text[i + 1] >= 0xDC00 &&
            (u16)text[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
            // written as the four bytes F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + ((u16)text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        char code[4];
        u32 k;
        if (c < 0x80) {
            code[0] = (char)c;
            k = 1;
        } else if (c < 0x800) {
            code[0] = (char)(0xC0 | (c >> 6));
            code[1] = (char)(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            code[0] = (char)(0xE0 | (c >> 12));
            code[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            code[2] = (char)(0x80 | (c & 0x3F));
            k = 3;
        } else {
            code[0] = (char)(0xF0 | (c >> 18));
            code[1] = (char)(0x80 | ((c >> 12) & 0x3F));
            code[2] = (char)(0x80 | ((c >> 6) & 0x3F));
            code[3] = (char)(0x80 | (c & 0x3F));
            k = 4;
        }
        // `>=` keeps a byte for the terminator. A text that does not fit whole yields 0 and an
        // empty `out`, never a partial text.
        if (n + k >= size) {
            out[0] = 0;
            return 0;
        }
        for (u32 j = 0; j < k; ++j) out[n++] = code[j];
    }
    out[n] = 0;
    return n;
}
