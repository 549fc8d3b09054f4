// Small fixtures for the foundation tests: archive blocks built byte by
// byte, and a fresh scratch folder that a test works in.
#pragma once

#include <string>
#include <vector>

#include "archive/archive.h"

namespace foundation {

using Bytes = std::vector<u8>;

void PutLe16(Bytes& out, u16 value);
void PutLe32(Bytes& out, u32 value);
void Append(Bytes& out, const Bytes& more);
// The 16-bit header check of `header` (bytes 2..`covered`).
u16 HeaderCheck(const Bytes& header, size_t covered);

// The marker followed by a main header.
Bytes Marker();
Bytes MainHeaderBlock(u16 flags, u16 headLength = 13, bool goodCheck = true);

struct Entry {
    std::string Name;
    Bytes Data;
    u16 Flags = LongBlock;
    u8 SourceSystem = 0;
    u8 NeededVersion = 20;
    u8 Method = '0';
    u32 Attributes = 0x20;
    u32 ContentCrc = 0;
    u32 Modified = 0;
    u16 ExtraHead = 0;  // bytes after the name inside HeadLength
    bool GoodCheck = true;
};
// A file header with its name and data.
Bytes FileBlock(const Entry& entry);
// A block of any type: head, `headLength` - 7 (or - 11) filler bytes, data.
Bytes AnyBlock(u8 type, u16 flags, u16 headLength, u32 dataLength);

// A fresh folder under the temporary path that the test runs in; the
// previous current folder comes back and the folder is removed afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& Path() const { return path_; }
    // Writes `bytes` to `name` (relative to the folder) and returns the name.
    std::string Write(const std::string& name, const Bytes& bytes) const;
    Bytes Read(const std::string& name) const;

private:
    std::string path_;
    std::string previous_;
};

}  // namespace foundation
