/*
 * Converts text between UTF-8 and CP437: bytes below 0x80 map to themselves, and the upper half
 * goes through the 128-entry Cp437High table. One strict UTF-8 decoder serves both validation and
 * the UTF-8 to CP437 direction, while the CP437 to UTF-8 direction builds its UTF-8 bytes
 * directly.
 */
#include "lib/format/cp437.h"

#include "platform/posix/posix.h"

namespace vek {

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, 0 when invalid.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t* cp) {
    uint8_t c = uint8_t(s[i]);
    size_t n;
    uint32_t v, min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        v = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        v = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        v = c & 0x07;
        min = 0x10000;
    } else
        return 0;
    // A sequence cut off by the end of the string is invalid, so the string is never read past its
    // end.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        uint8_t d = uint8_t(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        v = v << 6 | (d & 0x3F);
    }
    // Rejects overlong forms, values past 0x10FFFF and surrogates: C0 80 decodes to v=0, which is
    // below min 0x80, so 0 is returned.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
    uint32_t cp;
    for (size_t i = 0; i < text.size();) {
        size_t n = DecodeUtf8(text, i, &cp);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string Cp437ToUtf8(const std::string& text) {
    std::string out;
    for (char ch : text) {
        uint8_t c = uint8_t(ch);
        uint32_t cp = c < 0x80 ? c : Cp437High[c - 0x80];
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string Utf8ToCp437(const std::string& text, size_t* replaced) {
    std::string out;
    size_t bad = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        size_t n = DecodeUtf8(text, i, &cp);
        // An invalid byte becomes one '_', and decoding resumes at the very next byte, so one
        // broken sequence may yield several replacements.
        if (!n) {
            out += '_';
            ++bad;
            ++i;
            continue;
        }
        i += n;
        if (cp < 0x80) {
            out += char(cp);
            continue;
        }
        int found = -1;
        // Reverse lookup by a linear scan of the table, where the first matching entry wins.
        for (int k = 0; k < 128; ++k)
            if (Cp437High[k] == cp) {
                found = 0x80 + k;
                break;
            }
        if (found < 0) {
            out += '_';
            ++bad;
        } else {
            out += char(found);
        }
    }
    if (replaced) *replaced = bad;
    return out;
}

}  // namespace vek
