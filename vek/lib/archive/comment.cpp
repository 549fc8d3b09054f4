#include "lib/archive/comment.h"

#include "lib/archive/failure.h"
#include "lib/archive/notes.h"
#include "lib/compress/compressor.h"
#include "lib/format/cp437.h"
#include "lib/format/crc.h"

namespace vek {

CommentFields MakeComment(const std::string& given, const Options& options) {
    std::string text = given;
    bool utf8 = false;
    if (IsValidUtf8(text)) {
        size_t replaced = 0;
        text = Utf8ToCp437(given, &replaced);
        if (replaced && given.find('\0') == std::string::npos) {
            // Kept exactly: the CP437 text for readers that know only that
            // page (they stop at the NUL), then the text in UTF-8.
            text += '\0';
            text += given;
            utf8 = true;
        } else if (replaced) {
            Note(options,
                 "comment: " + std::to_string(replaced) + " characters CP437 cannot hold were stored as '_'");
        }
    }
    // The comment block must fit inside the main header's 16-bit length.
    if (text.size() > 0xFFFF - kMainHeaderFixed - kCommentHeaderFixed)
        throw Failure(std::string("the comment is too long (at most 65509 bytes") +
                      (utf8 ? "; one beyond CP437 is stored twice, in CP437 and in UTF-8)" : ")"));
    CommentFields c;
    c.utf8 = utf8;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    c.originalLength = uint16_t(text.size());
    c.commentCheck = uint16_t(Crc32(bytes, text.size()));
    Bytes packed;
    if (!text.empty() && CompressAlone(bytes, text.size(), 3, Multimedia::Off, &packed)) {
        c.method = '3';
        c.packed = std::move(packed);
    } else {
        c.method = '0';
        c.packed.assign(bytes, bytes + text.size());
    }
    return c;
}

}  // namespace vek
