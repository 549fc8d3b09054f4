// The blocks of an archive as bytes: the marker, the main header (with the
// comment block inside it) and the file headers, laid down exactly as the
// module reads them.
#pragma once

#include <stdint.h>

#include <string>

#include "archive/archive.h"
#include "lib/format/bytes.h"

namespace vek {

extern const uint8_t (&kMarker)[MarkerSize];  // "Vek!" 0x1A 0x07 0x00, as the module builds it

// The module's block types, flags and fixed header sizes.
enum : uint8_t { kTypeMain = BlockMain, kTypeFile = BlockFile, kTypeComment = BlockComment, kTypeEnd = BlockEnd };
enum : uint16_t {
    kMainVolume = MainVolume,
    kMainComment = MainComment,
    kMainSolid = MainSolid,
    kMainUtf8Comment = MainUtf8Comment,
    kMainEndMark = MainEndMark,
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
// The end mark, the last block of every volume (kMainEndMark): 7 bytes.
Bytes EndBlockBytes();
enum { kEndBlockSize = 7 };

}  // namespace vek
