// Test fixtures for the extraction tests: temporary folders, files read back,
// a hand-made archive builder for stored entries with exact headers (so that
// tests can also make malformed archives), and a fresh shell state with a
// scripted start dialog whose log can be read back.
//
// Compressed, encrypted, solid and multi-volume archives come from the
// archiver library (vek::CreateArchiveFromEntries); see MakeArchive below.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "lib/archive/create.h"
#include "platform/platform.h"
#include "support/paths.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
// The standard CRC-32 (complemented), computed here independently of the module.
uint32_t Crc32(const Bytes& data);
uint32_t Crc32(const void* data, size_t size);
void PutLe16(Bytes& out, uint16_t value);
void PutLe32(Bytes& out, uint32_t value);
void Append(Bytes& out, const Bytes& more);

// ------------------------------------------------------------ files
std::string ReadFile(const std::string& path);
Bytes ReadBytes(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
void WriteFile(const std::string& path, const Bytes& content);
bool Exists(const std::string& path);  // without following a final link
bool IsFolder(const std::string& path);
unsigned Mode(const std::string& path);  // permission bits
// The names under `folder`, relative, sorted ("a", "a/b.txt"), links not followed.
std::vector<std::string> ListTree(const std::string& folder);

// A fresh folder under the temporary path ($TMPDIR, else /tmp), removed with
// all it holds by support::RemoveTree.  Enter() makes it the current folder
// until the object goes (made with EnterNow, it is current from the start,
// for tests that work with relative names); a test that went into it
// otherwise is taken back to the folder current when it was made.  The
// tests' one temporary folder.
class TempFolder {
public:
    enum Entering { StayOutside, EnterNow };
    explicit TempFolder(Entering entering = StayOutside);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    void Enter();
    // Writes `bytes` to `name` in the folder and returns the name; reads it back.
    std::string Write(const std::string& name, const Bytes& bytes) const;
    Bytes Read(const std::string& name) const;

private:
    std::string path_;
    std::string previous_;
    std::string home_;
};

// ------------------------------------------------------------ archives by hand
// The tests' one writer of archive bytes: blocks (FileBlock, MainHeaderBlock,
// AnyBlock) for tests that lay a file out themselves, and ArchiveBuilder,
// which puts them together.

// The 7-byte archive marker.
Bytes Marker();

// One stored entry.  Defaults make a valid stored file; each field can be
// set to anything to make a damaged one.
struct RawEntry {
    std::string Name;    // as stored (OEM code page), '\' or '/'
    Bytes Data;          // the packed bytes as stored
    uint16_t Flags = 0;  // LongBlock is added unless ExactFlags
    bool ExactFlags = false;  // Flags written as they are, LongBlock or not (damaged heads)
    uint8_t Version = 20;
    uint8_t Method = '0';
    uint8_t SourceSystem = 0;  // 0: DOS-style attributes
    uint32_t Attributes = 0x20;
    uint32_t Modified = 0x5A8C6000;  // 2025-04-12 12:00:00
    int64_t OriginalLength = -1;     // -1: the data's size
    int64_t ContentCrc = -1;         // -1: the CRC of the data
    uint16_t ExtraHead = 0;          // header bytes after the name
    uint8_t ExtraFill = 0;           // their value
    bool BrokenCheck = false;
};

RawEntry StoredFile(const std::string& name, const std::string& content);
RawEntry FolderEntry(const std::string& name, uint32_t attributes = 0x10);

class ArchiveBuilder {
public:
    ArchiveBuilder& MainFlags(uint16_t flags);
    ArchiveBuilder& Leading(const Bytes& prefix);  // bytes before the marker
    // A stored comment inside the main header; `goodCheck` false spoils its data check.
    ArchiveBuilder& Comment(const std::string& text, bool goodCheck = true);
    // A comment block given whole: header fields and data as they are.
    ArchiveBuilder& RawComment(uint8_t type, uint16_t headLength, uint16_t originalLength, uint8_t version,
                               uint8_t method, uint16_t commentCheck, const Bytes& data,
                               bool goodHeadCheck = true);
    ArchiveBuilder& Add(const RawEntry& entry);
    // Any block: the 7-byte head (plus DataLength with LongBlock), `extraHead`
    // filler bytes inside the header, then `data`.
    ArchiveBuilder& Block(uint8_t type, uint16_t flags, uint16_t extraHead, const Bytes& data);
    // A block head with a DataLength that need not match the bytes that follow.
    ArchiveBuilder& RawBytes(const Bytes& bytes);
    Bytes Build() const;
    void WriteTo(const std::string& path) const;

private:
    uint16_t mainFlags_ = 0;
    Bytes leading_;
    Bytes comment_;
    Bytes blocks_;
};

Bytes FileHeaderBytes(const RawEntry& entry);
// The header and the data.
Bytes FileBlock(const RawEntry& entry);
// The marker and a main header of HeadLength `headLength`; the check covers
// the 13 bytes of the fixed part, and zeros fill the header beyond them.
Bytes MainHeaderBlock(uint16_t flags, uint16_t headLength = 13, bool goodCheck = true);
// A block of any type, its HeadLength as given (sound or not): the 7-byte
// head (11 with LongBlock, DataLength `dataLength`), zeros up to HeadLength,
// and with LongBlock `dataLength` bytes of 0xAB.
Bytes AnyBlock(uint8_t type, uint16_t flags, uint16_t headLength, uint32_t dataLength);

// ------------------------------------------------------------ archives by the archiver
vek::InputEntry MemoryFile(const std::string& name, const std::string& content);
vek::InputEntry MemoryFolder(const std::string& name);
// Writes the archive (and its further volumes) to `path`; fails the test
// when the archiver refuses.
void MakeArchive(const std::string& path, const std::vector<vek::InputEntry>& entries,
                 const vek::Options& options);
// Data that compresses a little and is different for each seed.
std::string Noise(size_t size, uint32_t seed);

// ------------------------------------------------------------ the shell
// Zeroes the shell's shared state, resets the scripted user interface and
// opens a scripted start dialog as UiState.DialogWindow.
void ResetShell();
// Every line the log showed since ResetShell, in order.
std::vector<std::string> LogLines();
// The error lines ("! ...") among them, without the "! ".
std::vector<std::string> ErrorLines();

}  // namespace fixtures
