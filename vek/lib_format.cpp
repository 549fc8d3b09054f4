/*
 * Builds the byte-level pieces of the archive format: CRC-32 and the 16-bit header checks, the
 * comment, main and file header blocks, the next volume name, DOS timestamps, and text conversion
 * between CP437 and UTF-8. Each header builder first writes a zero check field, then SetCheck
 * fills it from the CRC of the bytes after that field. The comment block is nested inside the main
 * header, so MainHeaderBytes builds it first and counts its length.
 */
#include "lib_format.h"

#include <time.h>

#include "base/base.h"
#include "platform/posix/posix.h"

namespace vek {

// ------------------------------------------------------------ CRC-32

// The module's CRC-32, in pieces that its 32-bit count can take.
uint32_t CrcUpdate(uint32_t reg, const uint8_t* data, size_t count) {
    // Pieces of 2^30 keep every count within u32. For example, 3 GiB goes as two pieces in the
    // loop, then a last call of 2^30 bytes.
    const size_t kPiece = size_t(1) << 30;
    while (count > kPiece) {
        reg = UpdateCrc(reg, data, u32(kPiece));
        data += kPiece;
        count -= kPiece;
    }
    return UpdateCrc(reg, data, u32(count));
}

// The register starts at all ones, and the result is inverted at the end.
uint32_t Crc32(const uint8_t* data, size_t count) { return ~CrcUpdate(0xFFFFFFFFu, data, count); }

// The header check is the low 16 bits of the CRC-32.
uint16_t HeadCheckOf(const uint8_t* data, size_t count) { return uint16_t(Crc32(data, count)); }

// ------------------------------------------------------------ headers

namespace {

// Fills the marker bytes once, at static initialization, so that kMarker can refer to a plain
// array.
struct MarkerHolder {
    uint8_t bytes[MarkerSize];
    MarkerHolder() {
        for (int i = 0; i < MarkerSize; ++i) bytes[i] = ArchiveMarkerByte(i);
    }
};
const MarkerHolder marker;

}  // namespace

const uint8_t (&kMarker)[MarkerSize] = marker.bytes;

namespace {

// Stores the check of block[from, to) in the first two bytes, low byte first; callers pass from =
// 2 so the check never covers its own field.
void SetCheck(Bytes& block, size_t from, size_t to) {
    uint16_t check = HeadCheckOf(block.data() + from, to - from);
    block[0] = uint8_t(check);
    block[1] = uint8_t(check >> 8);
}

}  // namespace

Bytes CommentBlockBytes(const CommentFields& comment) {
    Bytes out;
    // A placeholder for the check, which SetCheck overwrites.
    Put16(out, 0);
    out.push_back(kTypeComment);
    Put16(out, 0);
    Put16(out, uint32_t(kCommentHeaderFixed + comment.packed.size()));
    Put16(out, comment.originalLength);
    out.push_back(kNeededVersion);
    out.push_back(comment.method);
    Put16(out, comment.commentCheck);
    // Only the fixed part is checked here; the packed comment text after it is not.
    SetCheck(out, 2, kCommentHeaderFixed);
    out.insert(out.end(), comment.packed.begin(), comment.packed.end());
    return out;
}

Bytes MainHeaderBytes(uint16_t flags, const CommentFields* comment) {
    Bytes block;
    if (comment) block = CommentBlockBytes(*comment);
    Bytes out;
    Put16(out, 0);
    out.push_back(kTypeMain);
    Put16(out, flags | (comment ? kMainComment : 0) | (comment && comment->utf8 ? kMainUtf8Comment : 0));
    // The comment block lives inside the main header: its length counts it.
    Put16(out, uint32_t(kMainHeaderFixed + block.size()));
    Put16(out, 0);
    Put32(out, 0);
    SetCheck(out, 2, kMainHeaderFixed);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

Bytes FileHeaderBytes(const FileHeaderFields& h) {
    Bytes out;
    Put16(out, 0);
    out.push_back(kTypeFile);
    Put16(out, h.flags | kLongBlock);
    Put16(out, uint32_t(kFileHeaderFixed + h.name.size()));
    Put32(out, h.packedLength);
    Put32(out, h.originalLength);
    out.push_back(h.sourceSystem);
    Put32(out, h.contentCrc);
    Put32(out, h.modified);
    out.push_back(h.neededVersion);
    out.push_back(h.method);
    Put16(out, uint32_t(h.name.size()));
    Put32(out, h.attributes);
    out.insert(out.end(), h.name.begin(), h.name.end());
    // Unlike the comment block, this check covers the whole header, name included.
    SetCheck(out, 2, out.size());
    return out;
}

// ------------------------------------------------------------ volume names

// The module's rule, on a copy with room for what a step adds (".vek", then
// two digits); an empty name when the sequence has run out.
std::string NextVolumeName(const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    // The zero padding also ends the C string, so name.data() yields the name only up to its first
    // NUL.
    name.resize(path.size() + 8, 0);
    StepVolumeName(name.data(), uint32_t(name.size()));
    return name.data();
}

// ------------------------------------------------------------ DOS time

uint32_t DosTimeFromUnix(int64_t seconds) {
    time_t t = time_t(seconds);
    struct tm parts;
    // A failing conversion or a year before 1980 gives the earliest DOS time, 1 January 1980 at
    // midnight; years past 2107 (tm_year 207) are clamped to 31 December 2107, 23:59:58.
    if (!localtime_r(&t, &parts) || parts.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
    if (parts.tm_year > 207) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    // Seconds are stored halved. For example, 2000-03-15 10:20:31 gives year 20, month 3, day 15,
    // hour 10, minute 20 and seconds field 15.
    return uint32_t(parts.tm_year - 80) << 25 | uint32_t(parts.tm_mon + 1) << 21 |
           uint32_t(parts.tm_mday) << 16 | uint32_t(parts.tm_hour) << 11 | uint32_t(parts.tm_min) << 5 |
           uint32_t(parts.tm_sec / 2);
}

// ------------------------------------------------------------ CP437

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
    // Lead bytes 0x80 to 0xBF and 0xF8 and up fall to the final else and are invalid.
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
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        uint8_t d = uint8_t(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        v = v << 6 | (d & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and
    // values above 0x10FFFF are rejected too.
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
        // Bad bytes are skipped one at a time. A lone E2 82 at the end of the text gives two
        // underscores: E2 fails because the sequence is cut short, and 82 fails as a lead byte.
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
        // A linear search of the 128 high entries, where the first equal entry wins; a code point
        // with no entry becomes '_'.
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
