// The data of the packer's items read in order, piece by piece: from their
// files, or from memory.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/compress/packer.h"

namespace vek {

class ItemReader {
public:
    // `onNote` (may be empty) hears of a file that grew while it was read.
    explicit ItemReader(const std::vector<PackItem>& items,
                        std::function<void(const std::string&)> onNote = nullptr)
        : items_(items), onNote_(std::move(onNote)) {}
    ~ItemReader() { Close(); }
    ItemReader(const ItemReader&) = delete;
    ItemReader& operator=(const ItemReader&) = delete;
    // Reads the next `count` bytes of item `index` (from `offset`, which
    // follows the last read of the same item, or 0) into `out`.  Throws
    // std::runtime_error, with the system's reason, when the item cannot be
    // opened or read or came out shorter.
    void Read(size_t index, uint64_t offset, uint8_t* out, size_t count);
    void Close();

private:
    const std::vector<PackItem>& items_;
    std::function<void(const std::string&)> onNote_;
    FILE* file_ = nullptr;
    size_t open_ = 0;
};

}  // namespace vek
