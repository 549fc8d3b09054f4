// One entry to be archived as the writer gathers it: its names, where its
// data comes from, and what its header records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "lib/format/bytes.h"

namespace vek {

// Positions and sizes in the format are 32-bit and read as signed, so no
// file and no volume may reach 2 GiB.
constexpr uint64_t kTwoGiB = uint64_t(1) << 31;

struct Source {
    std::string storedName;   // CP437, '\' separators
    std::string utf8Name;     // the exact name in UTF-8 when CP437 cannot hold it, else empty
    std::string displayName;  // as the user knows it
    bool isFolder = false;
    std::string diskPath;  // empty: the data is in memory
    const std::vector<uint8_t>* memory = nullptr;
    uint64_t size = 0;
    uint32_t dosTime = 0;
    uint32_t attributes = 0;
    uint8_t sourceSystem = 3;
    bool isLink = false;
    Bytes linkTarget;  // a symbolic link's data: its target
};

// The name field of a header: the CP437 name, and when CP437 cannot hold the
// name, a NUL and the name in UTF-8 after it.
size_t NameFieldSize(const Source& s);

// Gives `s` the stored forms of the UTF-8 name `exact` ('\\' separators);
// fails when the name field would not fit the module's name buffer.
void SetStoredNames(Source& s, const std::string& exact, const std::string& shown);

// The name our readers write: the UTF-8 name where there is one.
std::string ExactName(const Source& s);

}  // namespace vek
