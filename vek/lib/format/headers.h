// The byte-level side of writing an archive: the CRC-32, the block headers,
// volume names, DOS times and the CP437 text conversion.  Everything the
// archive writer needs to lay down bytes exactly as the module reads them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "archive/archive.h"

namespace vek {

typedef std::vector<uint8_t> Bytes;

// ------------------------------------------------------------ CRC-32
// The standard CRC-32 (reflected polynomial 0xEDB88320) as a running
// register: start at 0xFFFFFFFF, complement at the end.
uint32_t CrcUpdate(uint32_t reg, const uint8_t* data, size_t count);
uint32_t Crc32(const uint8_t* data, size_t count);  // complemented, whole
uint16_t HeadCheckOf(const uint8_t* data, size_t count);

// ------------------------------------------------------------ format
extern const uint8_t (&kMarker)[MarkerSize];  // "Vek!" 0x1A 0x07 0x00, as the module builds it

// The module's block types, flags and fixed header sizes.
enum : uint8_t { kTypeMain = BlockMain, kTypeFile = BlockFile, kTypeComment = BlockComment };
enum : uint16_t {
    kMainVolume = MainVolume,
    kMainComment = MainComment,
    kMainSolid = MainSolid,
    kMainUtf8Comment = MainUtf8Comment,
    kFileFromPrevious = FileFromPrevious,
    kFileToNext = FileToNext,
    kFileEncrypted = FileEncrypted,
    kFileSolid = FileSolid,
    kWindowBitsFolder = WindowBits,
    kFileUtf8Name = FileUtf8Name,
    kLongBlock = LongBlock,
};
enum {
    kFileHeaderFixed = sizeof(FileHeader),
    kMainHeaderFixed = sizeof(MainHeader),
    kCommentHeaderFixed = sizeof(CommentHeader),
};
enum { kNeededVersion = 20 };
// Longest name the module keeps (its buffer holds 259 bytes and a NUL).
enum { kMaxStoredName = 259 };

struct FileHeaderFields {
    uint16_t flags = 0;  // kLongBlock is added by the writer
    uint32_t packedLength = 0;
    uint32_t originalLength = 0;
    uint8_t sourceSystem = 3;
    uint32_t contentCrc = 0;
    uint32_t modified = 0;
    uint8_t neededVersion = kNeededVersion;
    uint8_t method = '0';
    uint32_t attributes = 0;
    std::string name;  // the name field: CP437, '\\' separators (and a NUL and UTF-8)
};

// The comment block, 13 bytes and its data.  `packed` is the data as stored
// (the text itself when `method` is '0').
struct CommentFields {
    uint16_t originalLength = 0;
    uint8_t method = '0';
    uint16_t commentCheck = 0;
    bool utf8 = false;  // the text is CP437, a NUL and UTF-8 (kMainUtf8Comment)
    Bytes packed;
};

Bytes MainHeaderBytes(uint16_t flags, const CommentFields* comment);
Bytes FileHeaderBytes(const FileHeaderFields& header);
Bytes CommentBlockBytes(const CommentFields& comment);

// ------------------------------------------------------------ names
// The name of the volume after `path`, formed exactly as the module forms
// it when it follows a set: x.exe and x.vek are followed by x.v00, then
// x.v01 .. x.v99, x.w00 and so on.
std::string NextVolumeName(const std::string& path);

// MS-DOS date and time (local) of a POSIX time; clamped to 1980..2107.
uint32_t DosTimeFromUnix(int64_t seconds);

// Text conversion to CP437.  `replaced` counts the characters that CP437
// cannot hold and that became '_'.  Invalid UTF-8 bytes count as such too.
std::string Utf8ToCp437(const std::string& text, size_t* replaced);
bool IsValidUtf8(const std::string& text);
// CP437 text as UTF-8, for showing stored names to the user.
std::string Cp437ToUtf8(const std::string& text);

// ------------------------------------------------------------ little-endian
inline void Put16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace vek
