/*
 * Checks the entries' names against each other before the archive is written, walking the sources
 * in order and keeping three maps from a name key to the first entry's index: the exact name, its
 * upper-cased form, and the upper-cased CP437 stored name. An exact repeat throws a Failure; a
 * case-only twin, or a shared CP437 form, only adds a note. For a self-extractor whose module ends
 * in ".exe", each name is also tested against what Windows refuses.
 */
#include "lib/archive/collisions.h"

#include <unordered_map>

#include "base/base.h"
#include "lib/archive/failure.h"
#include "lib/archive/notes.h"
#include "lib/format/cp437.h"
#include "platform/platform.h"

namespace vek {

namespace {

// Upper case of the letters that have a simple partner: ASCII, Latin,
// Greek, Cyrillic, Armenian and the full-width Latin letters.
uint32_t UpperLetter(uint32_t c) {
    // With evenUpper, an odd code point pairs down to the even one below it (0x101 gives 0x100)
    // and an even one stays; otherwise an even one pairs down (0x13A gives 0x139).
    auto pair = [c](bool evenUpper) { return (c & 1) == (evenUpper ? 1u : 0u) ? c - 1 : c; };
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return pair(true);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return pair(false);
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return c - 32;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 63;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return pair(true);
    if (c >= 0x4C1 && c <= 0x4CE) return pair(false);
    if (c >= 0x561 && c <= 0x586) return c - 48;
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return pair(true);
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
    return c;
}

// Builds a key for comparing names regardless of case. ASCII bytes stay as they are; any other
// character, and any byte that does not decode, becomes '\x01', its number in decimal and ';'. For
// example, 0xE9 is upper-cased to 0xC9 and written as "\x01" "201;".
std::string UpperName(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        u32 c = uint8_t(utf8[i]);
        // c is set to the raw byte first, so a byte that DecodeUtf8 rejects (n == 0) keeps its own
        // value.
        u32 n = DecodeUtf8(utf8.data() + i, u32(utf8.size() - i), &c);
        if (n == 0)
            n = 1;  // not UTF-8: the byte as it is
        else
            c = UpperLetter(c);
        if (n == 1 && c < 0x80) {
            out += char(c);
        } else {
            // Any distinct value will do for comparing: the code point.
            out += '\x01';
            out += std::to_string(c);
            out += ';';
        }
        i += n;
    }
    return out;
}

// What keeps a stored name from being made as it is on Windows: a part
// that is a device's name whatever its extension (NUL, con.txt, COM1.log),
// or that ends in a dot or a space, which the system drops.  Empty when
// nothing does.
std::string WindowsNameProblem(const std::string& name) {
    size_t start = 0;
    // The loop runs one past the end so the last part, which has no separator after it, is checked
    // too; both '\\' and '/' split parts.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '\\' && name[i] != '/') continue;
        std::string part = name.substr(start, i - start);
        start = i + 1;
        // "." and ".." are skipped here, before the trailing-dot test would flag them.
        if (part.empty() || part == "." || part == "..") continue;
        if (part.back() == '.' || part.back() == ' ') return "ends in a dot or a space";
        // Only the text before the first dot counts, with trailing spaces dropped, so "con .txt"
        // is compared as CON.
        std::string base = part.substr(0, part.find('.'));
        while (!base.empty() && base.back() == ' ') base.pop_back();
        for (char& c : base) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
        static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (const char* device : devices)
            if (base == device) return "is a device name";
        // COM and LPT are device names only with a single digit 1 to 9, or with one of the three
        // two-byte suffixes, after them: COM0 and COM10 pass.
        bool numbered = base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0;
        if (numbered && ((base.size() == 4 && base[3] >= '1' && base[3] <= '9') ||
                         base == base.substr(0, 3) + "\xC2\xB9" || base == base.substr(0, 3) + "\xC2\xB2" ||
                         base == base.substr(0, 3) + "\xC2\xB3"))
            return "is a device name";
    }
    return std::string();
}

// True when the module's name ends in ".exe", in any case; a name shorter than four bytes never
// does.
bool ForWindows(const Options& options) {
    const std::string& m = options.sfxModule;
    if (m.size() < 4) return false;
    std::string end = m.substr(m.size() - 4);
    for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return end == ".exe";
}

}  // namespace

void CheckCollisions(const std::vector<Source>& sources, const Options& options) {
    std::unordered_map<std::string, size_t> seen;
    std::unordered_map<std::string, size_t> folded;
    std::unordered_map<std::string, size_t> fallbacks;
    seen.reserve(sources.size());
    folded.reserve(sources.size());
    size_t shared = 0;
    const bool windows = ForWindows(options);
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string exact = ExactName(sources[i]);
        if (windows) {
            std::string problem = WindowsNameProblem(exact);
            if (!problem.empty())
                Note(options, sources[i].displayName + ": the name " + problem +
                                  " on Windows, where the self-extractor refuses it");
        }
        // emplace keeps the first index on a repeat, so the message names the earlier entry first.
        auto inserted = seen.emplace(exact, i);
        if (!inserted.second) {
            const Source& first = sources[inserted.first->second];
            throw Failure(first.displayName + " and " + sources[i].displayName + " would both be stored as " +
                          exact + "; at extraction one would be lost. Rename one, or archive them apart");
        }
        auto twin = folded.emplace(UpperName(exact), i);
        if (!twin.second) {
            Note(options, sources[twin.first->second].displayName + " and " + sources[i].displayName +
                              ": names equal but for case, both stored (extracted on Windows, the second is "
                              "refused)");
            // A case twin skips the CP437 check, so the pair gets one note rather than two.
            continue;
        }
        std::string fallback = sources[i].storedName;
        // The CP437 key is the stored name upper-cased byte by byte with PlatUpperChar.
        for (char& c : fallback) c = char(PlatUpperChar(u8(c)));
        auto other = fallbacks.emplace(fallback, i);
        if (other.second) continue;
        if (++shared <= 5)
            Note(options,
                 sources[other.first->second].displayName + " and " + sources[i].displayName + " are both " +
                     Cp437ToUtf8(sources[i].storedName) +
                     " to readers that know only CP437 names, which will ask to replace one with the other");
    }
    if (shared > 5) Note(options, std::to_string(shared - 5) + " more names share a CP437 form with another");
}

}  // namespace vek
