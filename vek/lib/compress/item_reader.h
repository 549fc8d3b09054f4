// The data of the packer's items read in order, piece by piece: from their
// files, or from memory.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "lib/compress/packer.h"

namespace vek {

class ItemReader {
public:
    explicit ItemReader(const std::vector<PackItem>& items) : items_(items) {}
    ~ItemReader() { Close(); }
    ItemReader(const ItemReader&) = delete;
    ItemReader& operator=(const ItemReader&) = delete;
    // Reads the next `count` bytes of item `index` (from `offset`, which
    // follows the last read of the same item, or 0) into `out`.  Throws
    // std::runtime_error when the item cannot be read or came out shorter.
    void Read(size_t index, uint64_t offset, uint8_t* out, size_t count);
    void Close();

private:
    const std::vector<PackItem>& items_;
    FILE* file_ = nullptr;
    size_t open_ = 0;
};

}  // namespace vek
