#include "lib/compress/item_reader.h"

#include <stddef.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vek {

void ItemReader::Read(size_t index, uint64_t offset, uint8_t* out, size_t count) {
    const PackItem& item = items_[index];
    if (!item.diskPath.empty()) {
        if (index != open_ || !file_) {
            Close();
            file_ = fopen(item.diskPath.c_str(), "rb");
            if (!file_) throw std::runtime_error("cannot open " + item.displayName);
            open_ = index;
        }
        size_t got = fread(out, 1, count, file_);
        if (got != count) {
            bool bad = ferror(file_) != 0;
            Close();
            throw std::runtime_error(bad ? "cannot read " + item.displayName
                                         : item.displayName + " became shorter while being read");
        }
        if (offset + count == item.size) Close();
    } else {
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
