/*
 * Reads each pack item's bytes piece by piece. A file item's file stays open across its
 * consecutive reads and is closed after its last piece, and a memory item is copied straight from
 * its buffer. Read trusts that calls for one item come in order, because `offset` serves only to
 * spot the last piece.
 */
#include "lib/compress/item_reader.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vek {

void ItemReader::Read(size_t index, uint64_t offset, uint8_t* out, size_t count) {
    const PackItem& item = items_[index];
    if (!item.diskPath.empty()) {
        // The file is not seeked: each read continues from where the last one stopped. It is
        // reopened only for another item or after a close.
        if (index != open_ || !file_) {
            Close();
            file_ = fopen(item.diskPath.c_str(), "rb");
            if (!file_)
                throw std::runtime_error("cannot open " + item.displayName + " (" + strerror(errno) + ")");
            open_ = index;
        }
        errno = 0;
        size_t got = fread(out, 1, count, file_);
        if (got != count) {
            // errno and the error flag are saved before Close, because fclose may change both.
            // They tell a read error apart from a file that shrank.
            int reason = errno;
            bool bad = ferror(file_) != 0;
            Close();
            if (bad)
                throw std::runtime_error("cannot read " + item.displayName +
                                         (reason ? std::string(" (") + strerror(reason) + ")" : ""));
            throw std::runtime_error(item.displayName + " became shorter while being read (" +
                                     std::to_string(item.size) + " bytes when the files were gathered)");
        }
        // After the last piece, one more byte is read to see whether the file grew. Then the file
        // is closed so the next item starts fresh.
        if (offset + count == item.size) {
            // A file that grew while it was read is stored at the size it had
            // when the files were gathered: say so.
            if (onNote_ && fgetc(file_) != EOF)
                onNote_(item.displayName + " changed size while it was read; stored as its first " +
                        std::to_string(item.size) + " bytes");
            Close();
        }
    } else {
        // A missing buffer, or a range past its end, fails in the same way as an unreadable file.
        if (!item.memory || offset + count > item.memory->size())
            throw std::runtime_error("cannot read " + item.displayName);
        std::copy(item.memory->begin() + ptrdiff_t(offset), item.memory->begin() + ptrdiff_t(offset + count),
                  out);
    }
}

void ItemReader::Close() {
    if (file_) fclose(file_);
    file_ = nullptr;
}

}  // namespace vek
