// Test fixtures for the extraction tests: see fixtures.h.
#include "support/fixtures.h"

#include "support/module_reset.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "support/scripted_ui.h"

namespace fixtures {

// Copies each char as one byte, so text with embedded zero bytes survives whole.
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Bitwise, from all ones and complemented at the end, so "123456789" gives CBF43926, the usual
// check value; the tests judge the module's CRC by it without sharing its tables.
uint32_t Crc32(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        reg ^= p[i];
        // 0u - (reg & 1u) is all ones when the low bit is 1 and zero otherwise, so the polynomial
        // is XORed in only after shifting out a 1 bit.
        for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return ~reg;
}

uint32_t Crc32(const Bytes& data) { return Crc32(data.data(), data.size()); }

// Little-endian, low byte first: 0x1234 gives 34 12.
void PutLe16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low half first: 0x11223344 gives 44 33 22 11.
void PutLe32(Bytes& out, uint32_t value) {
    PutLe16(out, static_cast<uint16_t>(value));
    PutLe16(out, static_cast<uint16_t>(value >> 16));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// ------------------------------------------------------------ files

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, since nothing comes from the unopened
    // buffer.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes ReadBytes(const std::string& path) { return ToBytes(ReadFile(path)); }

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // ASSERT_TRUE returns from this function only; the calling test is marked failed but carries
    // on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void WriteFile(const std::string& path, const Bytes& content) {
    WriteFile(path, std::string(content.begin(), content.end()));
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    // A link to a folder is not a folder here, so Walk never follows one.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

unsigned Mode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky; a missing path
    // gives 0, the same as a file with no bits set.
    return st.st_mode & 07777;
}

namespace {

// Depth-first: each name is pushed before its folder's contents, relative to root; a folder that
// cannot be opened adds nothing.
void Walk(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
    std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        // Skipping . and .. keeps the recursion from looping on the folder itself or its parent.
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        out.push_back(path);
        if (IsFolder(root + "/" + path)) Walk(root, path, out);
    }
    closedir(dir);
}

}  // namespace

std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> names;
    Walk(folder, "", names);
    // readdir gives no set order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The current folder is noted first, as home_ for the destructor; if getcwd fails home_ stays
// empty.
TempFolder::TempFolder(Entering entering) {
    char here[4096];
    if (getcwd(here, sizeof here)) home_ = here;
    path_ = support::MakeTempFolder();
    // ADD_FAILURE rather than ASSERT in a constructor: the object is still built, with an empty
    // path.
    if (path_.empty()) ADD_FAILURE() << "cannot make a temporary folder";
    if (entering == EnterNow) Enter();
}

TempFolder::~TempFolder() {
    // Going back to the folder Enter left comes first, so the folder removed below is no longer
    // current.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
    // A test that went into the folder by itself leaves it too, for the
    // folder it was made in.
    char here[4096];
    std::string now = getcwd(here, sizeof here) ? here : "";
    // The trailing slash keeps /tmp/abc1 from counting as inside /tmp/abc; rfind from 0 is a
    // starts-with test.
    if ((now == path_ || now.rfind(path_ + "/", 0) == 0) && chdir(home_.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << home_;
    support::RemoveTree(path_);
}

void TempFolder::Enter() {
    // Only the first Enter records where it came from, so entering twice still returns to the
    // folder current before the first.
    if (previous_.empty()) {
        char here[4096];
        if (getcwd(here, sizeof here)) previous_ = here;
    }
    // On failure ASSERT_EQ leaves only Enter; the test goes on in its old folder, marked failed.
    ASSERT_EQ(chdir(path_.c_str()), 0);
}

// Returns the bare name, which serves as a relative name once the folder has been entered.
std::string TempFolder::Write(const std::string& name, const Bytes& bytes) const {
    WriteFile(*this / name, bytes);
    return name;
}

Bytes TempFolder::Read(const std::string& name) const { return ReadBytes(*this / name); }

// ------------------------------------------------------------ archives by hand

namespace {

// Low 16 bits of the CRC-32 of bytes [from, to).
uint16_t HeadCheck(const Bytes& header, size_t from, size_t to) {
    return static_cast<uint16_t>(Crc32(header.data() + from, to - from) & 0xFFFF);
}

void SetCheck(Bytes& header, uint16_t check) {
    header[0] = static_cast<uint8_t>(check);
    header[1] = static_cast<uint8_t>(check >> 8);
}

// A block's head with HeadLength `headLength` (DataLength `dataLength` with
// LongBlock), zeros up to HeadLength; the check is left 0.
Bytes BlockHead(uint8_t type, uint16_t flags, uint16_t headLength, uint32_t dataLength) {
    // Check (2, zero here), type (1), flags (2), HeadLength (2), then DataLength (4) only with
    // LongBlock: 7 or 11 bytes.
    Bytes b;
    PutLe16(b, 0);
    b.push_back(type);
    PutLe16(b, flags);
    PutLe16(b, headLength);
    if (flags & LongBlock) PutLe32(b, dataLength);
    // Padding only grows: a HeadLength below the 7 or 11 bytes written is still stored as given,
    // for malformed heads.
    if (b.size() < headLength) b.resize(headLength, 0);
    return b;
}

}  // namespace

Bytes Marker() { return Bytes{'V', 'e', 'k', '!', 0x1A, 0x07, 0x00}; }

RawEntry StoredFile(const std::string& name, const std::string& content) {
    RawEntry entry;
    entry.Name = name;
    entry.Data = ToBytes(content);
    return entry;
}

RawEntry FolderEntry(const std::string& name, uint32_t attributes) {
    RawEntry entry;
    entry.Name = name;
    // A folder is an entry with no data, WindowBits in Flags and the given attributes, 0x10 by
    // default.
    entry.Flags = WindowBits;
    entry.Attributes = attributes;
    return entry;
}

// 32 fixed bytes precede the name: check 2, type 1, flags 2, HeadLength 2, PackedLength 4,
// OriginalLength 4, SourceSystem 1, CRC 4, Modified 4, Version 1, Method 1, name length 2,
// Attributes 4; a 5-byte name with no extra gives HeadLength 37.
Bytes FileHeaderBytes(const RawEntry& entry) {
    Bytes h;
    PutLe16(h, 0);  // HeadCheck, filled in below
    h.push_back(BlockFile);
    PutLe16(h, static_cast<uint16_t>(entry.ExactFlags ? entry.Flags : entry.Flags | LongBlock));
    PutLe16(h, static_cast<uint16_t>(32 + entry.Name.size() + entry.ExtraHead));
    PutLe32(h, static_cast<uint32_t>(entry.Data.size()));  // PackedLength
    PutLe32(h, static_cast<uint32_t>(entry.OriginalLength >= 0 ? entry.OriginalLength : entry.Data.size()));
    h.push_back(entry.SourceSystem);
    PutLe32(h, static_cast<uint32_t>(entry.ContentCrc >= 0 ? entry.ContentCrc : Crc32(entry.Data)));
    PutLe32(h, entry.Modified);
    h.push_back(entry.Version);
    h.push_back(entry.Method);
    PutLe16(h, static_cast<uint16_t>(entry.Name.size()));
    PutLe32(h, entry.Attributes);
    h.insert(h.end(), entry.Name.begin(), entry.Name.end());
    // The check covers the type byte through the end of the name; ExtraHead bytes appended after
    // it are outside it, so their fill never changes it.
    uint16_t check = HeadCheck(h, 2, h.size());
    // XOR with a nonzero constant always changes the value, so a BrokenCheck entry's check never
    // matches.
    SetCheck(h, entry.BrokenCheck ? check ^ 0x5A5A : check);
    h.insert(h.end(), entry.ExtraHead, entry.ExtraFill);
    return h;
}

Bytes FileBlock(const RawEntry& entry) {
    Bytes b = FileHeaderBytes(entry);
    Append(b, entry.Data);
    return b;
}

Bytes MainHeaderBlock(uint16_t flags, uint16_t headLength, bool goodCheck) {
    // The head is made at least 13 bytes so the fixed part exists, then bytes 5 and 6 take the
    // requested HeadLength, which may be below 13; the check is taken afterwards, so it matches
    // the value stored.
    Bytes m = BlockHead(BlockMain, flags, headLength < 13 ? 13 : headLength, 0);
    m[5] = static_cast<uint8_t>(headLength);
    m[6] = static_cast<uint8_t>(headLength >> 8);
    uint16_t check = HeadCheck(m, 2, 13);
    SetCheck(m, goodCheck ? check : check ^ 0x5A5A);
    Bytes out = Marker();
    Append(out, m);
    return out;
}

Bytes AnyBlock(uint8_t type, uint16_t flags, uint16_t headLength, uint32_t dataLength) {
    Bytes b = BlockHead(type, flags, headLength, dataLength);
    // Data (0xAB) follows only with LongBlock, since without it the head has no DataLength.
    if (flags & LongBlock) b.insert(b.end(), dataLength, 0xAB);
    return b;
}

ArchiveBuilder& ArchiveBuilder::MainFlags(uint16_t flags) {
    // Overwrites the flags whole, so calling this after Comment or RawComment drops the
    // MainComment flag they set.
    mainFlags_ = flags;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Leading(const Bytes& prefix) {
    leading_ = prefix;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Comment(const std::string& text, bool goodCheck) {
    Bytes data = ToBytes(text);
    // The comment's data check is the low 16 bits of its CRC-32; XOR 0x1234 spoils it when
    // goodCheck is false.
    uint16_t check = static_cast<uint16_t>(Crc32(data) & 0xFFFF);
    if (!goodCheck) check ^= 0x1234;
    // HeadLength is the 13 fixed bytes RawComment writes plus the text; version 20 and method '0'
    // as for a stored entry.
    return RawComment(BlockComment, static_cast<uint16_t>(13 + data.size()),
                      static_cast<uint16_t>(data.size()), 20, '0', check, data);
}

ArchiveBuilder& ArchiveBuilder::RawComment(uint8_t type, uint16_t headLength, uint16_t originalLength,
                                           uint8_t version, uint8_t method, uint16_t commentCheck,
                                           const Bytes& data, bool goodHeadCheck) {
    // Fixed 13 bytes: check 2, type 1, flags 2 (zero), HeadLength 2, original length 2, version 1,
    // method 1, comment check 2.
    Bytes c;
    PutLe16(c, 0);
    c.push_back(type);
    PutLe16(c, 0);
    PutLe16(c, headLength);
    PutLe16(c, originalLength);
    c.push_back(version);
    c.push_back(method);
    PutLe16(c, commentCheck);
    // The head check covers bytes 2 to 13 only, not the comment data, so a bad commentCheck or
    // damaged data leaves the head check valid.
    uint16_t check = HeadCheck(c, 2, 13);
    if (!goodHeadCheck) check ^= 0x4321;
    c[0] = static_cast<uint8_t>(check);
    c[1] = static_cast<uint8_t>(check >> 8);
    c.insert(c.end(), data.begin(), data.end());
    // A later call replaces the earlier comment; only one is kept.
    comment_ = c;
    mainFlags_ |= MainComment;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Add(const RawEntry& entry) {
    Append(blocks_, FileBlock(entry));
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Block(uint8_t type, uint16_t flags, uint16_t extraHead, const Bytes& data) {
    // With flags 0 and extraHead 3 the head is 10 bytes; BlockHead zero-fills the extra bytes and
    // DataLength is the data's size.
    uint16_t headLength = static_cast<uint16_t>((flags & LongBlock ? 11 : 7) + extraHead);
    Append(blocks_, BlockHead(type, flags, headLength, static_cast<uint32_t>(data.size())));
    Append(blocks_, data);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::RawBytes(const Bytes& bytes) {
    // Appended as they are, in call order among Add and Block.
    blocks_.insert(blocks_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes ArchiveBuilder::Build() const {
    // The comment block lies inside the main header, after its fixed part.
    Bytes out = leading_;
    // A 20-byte comment gives HeadLength 33: MainHeaderBlock pads to 7 + 33 bytes, the resize cuts
    // back to marker plus the 13 fixed bytes, and the comment fills the 20 bytes the header
    // claims; the check never covers the comment.
    Bytes main = MainHeaderBlock(mainFlags_, static_cast<uint16_t>(13 + comment_.size()));
    main.resize(main.size() - comment_.size());
    Append(out, main);
    Append(out, comment_);
    Append(out, blocks_);
    return out;
}

void ArchiveBuilder::WriteTo(const std::string& path) const { WriteFile(path, Build()); }

// ------------------------------------------------------------ archives by the archiver

vek::InputEntry MemoryFile(const std::string& name, const std::string& content) {
    vek::InputEntry entry;
    entry.storedName = name;
    entry.data = ToBytes(content);
    // As POSIX st_mode values, 0100644 is a regular file with rw-r--r--, and 040755 below a folder
    // with rwxr-xr-x.
    entry.attributes = 0100644;
    return entry;
}

vek::InputEntry MemoryFolder(const std::string& name) {
    vek::InputEntry entry;
    entry.storedName = name;
    entry.isFolder = true;
    entry.attributes = 040755;
    return entry;
}

void MakeArchive(const std::string& path, const std::vector<vek::InputEntry>& entries,
                 const vek::Options& options) {
    std::string error;
    int result = vek::CreateArchiveFromEntries(path, entries, options, &error);
    // The archiver's own error text goes with the failure; ASSERT leaves only this function.
    ASSERT_EQ(result, 0) << error;
}

std::string Noise(size_t size, uint32_t seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta, "};
    std::string out;
    // The +1 keeps seed 0 from starting xorshift at zero, where it would stay.
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // One step in four adds a single byte of any value from the top of x, the rest a word,
        // which keeps the text only partly compressible.
        if (x % 4 == 0)
            out.push_back(static_cast<char>(x >> 24));
        else
            out += words[(x >> 8) % 6];
    }
    // The last word may overshoot, so the result is cut to exactly size bytes.
    out.resize(size);
    return out;
}

// ------------------------------------------------------------ the shell

void ResetShell() {
    scripted::Reset();
    support::ResetModule();
    // Set after ResetModule, which replaces UiState whole and would otherwise lose the window.
    UiState.DialogWindow = scripted::MakeWindow(DialogStart);
}

std::vector<std::string> LogLines() {
    scripted::DialogRecord* start = scripted::Record(UiState.DialogWindow);
    // With no scripted record for the window there is no log, and the list is empty.
    if (!start) return {};
    return start->ListHistory[IdLog];
}

std::vector<std::string> ErrorLines() {
    std::vector<std::string> errors;
    for (const std::string& line : LogLines())
        if (line.rfind("! ", 0) == 0) errors.push_back(line.substr(2));
    return errors;
}

}  // namespace fixtures
