/*
 * Lays out archive blocks as little-endian bytes: a two-byte check, the type, the flags, the total
 * size, then fields specific to the type. The check is the low 16 bits of the CRC-32 over the
 * bytes after it, patched in once those bytes exist. MainHeaderBytes builds the comment block
 * first and appends it after its own fixed part.
 */
#include "lib/format/headers.h"

#include "lib/format/crc.h"

namespace vek {

namespace {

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

// Overwrites the two zero placeholder bytes that each builder puts first; `from` is 2, so the
// check never covers itself.
void SetCheck(Bytes& block, size_t from, size_t to) {
    uint16_t check = HeadCheckOf(block.data() + from, to - from);
    block[0] = uint8_t(check);
    block[1] = uint8_t(check >> 8);
}

}  // namespace

Bytes CommentBlockBytes(const CommentFields& comment) {
    Bytes out;
    Put16(out, 0);
    out.push_back(kTypeComment);
    Put16(out, 0);
    Put16(out, uint32_t(kCommentHeaderFixed + comment.packed.size()));
    Put16(out, comment.originalLength);
    out.push_back(kNeededVersion);
    out.push_back(comment.method);
    Put16(out, comment.commentCheck);
    // Only the fixed comment header is checked, because the packed text is appended afterwards.
    SetCheck(out, 2, kCommentHeaderFixed);
    out.insert(out.end(), comment.packed.begin(), comment.packed.end());
    return out;
}

Bytes EndBlockBytes() {
    Bytes out;
    Put16(out, 0);
    out.push_back(kTypeEnd);
    Put16(out, 0);
    Put16(out, kEndBlockSize);
    SetCheck(out, 2, kEndBlockSize);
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
    // The check is taken before the comment block is appended, so it covers only the fixed part,
    // while the size field counts the comment too.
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
    // Here the check runs to the end, so the variable-length name is covered as well.
    SetCheck(out, 2, out.size());
    return out;
}

}  // namespace vek
