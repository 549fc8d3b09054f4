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

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint32_t Crc32(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return ~reg;
}

uint32_t Crc32(const Bytes& data) { return Crc32(data.data(), data.size()); }

void PutLe16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(Bytes& out, uint32_t value) {
    PutLe16(out, static_cast<uint16_t>(value));
    PutLe16(out, static_cast<uint16_t>(value >> 16));
}

// ------------------------------------------------------------ files

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes ReadBytes(const std::string& path) { return ToBytes(ReadFile(path)); }

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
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
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

unsigned Mode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

namespace {

void Walk(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
    std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        out.push_back(path);
        if (IsFolder(root + "/" + path)) Walk(root, path, out);
    }
    closedir(dir);
}

void RemoveAll(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);  // a folder extracted read-only must still empty
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* item = readdir(dir)) {
                std::string name = item->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
            for (const std::string& name : names) RemoveAll(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> names;
    Walk(folder, "", names);
    std::sort(names.begin(), names.end());
    return names;
}

TempFolder::TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vek-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) ADD_FAILURE() << "cannot make a temporary folder";
    path_ = name.data();
}

TempFolder::~TempFolder() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
    RemoveAll(path_);
}

void TempFolder::Enter() {
    if (previous_.empty()) {
        char here[4096];
        if (getcwd(here, sizeof here)) previous_ = here;
    }
    ASSERT_EQ(chdir(path_.c_str()), 0);
}

// ------------------------------------------------------------ archives by hand

namespace {

uint16_t HeadCheck(const Bytes& header, size_t from, size_t to) {
    return static_cast<uint16_t>(Crc32(header.data() + from, to - from) & 0xFFFF);
}

Bytes MarkerBytes() { return Bytes{'V', 'e', 'k', '!', 0x1A, 0x07, 0x00}; }

}  // namespace

RawEntry StoredFile(const std::string& name, const std::string& content) {
    RawEntry entry;
    entry.Name = name;
    entry.Data = ToBytes(content);
    return entry;
}

RawEntry FolderEntry(const std::string& name, uint32_t attributes) {
    RawEntry entry;
    entry.Name = name;
    entry.Flags = WindowBits;
    entry.Attributes = attributes;
    return entry;
}

Bytes FileHeaderBytes(const RawEntry& entry) {
    Bytes h;
    PutLe16(h, 0);  // HeadCheck, filled in below
    h.push_back(BlockFile);
    PutLe16(h, static_cast<uint16_t>(entry.Flags | LongBlock));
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
    uint16_t check = HeadCheck(h, 2, h.size());
    if (entry.BrokenCheck) check ^= 0x5A5A;
    h[0] = static_cast<uint8_t>(check);
    h[1] = static_cast<uint8_t>(check >> 8);
    h.insert(h.end(), entry.ExtraHead, 0);
    return h;
}

ArchiveBuilder& ArchiveBuilder::MainFlags(uint16_t flags) {
    mainFlags_ = flags;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Leading(const Bytes& prefix) {
    leading_ = prefix;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Comment(const std::string& text, bool goodCheck) {
    Bytes data = ToBytes(text);
    uint16_t check = static_cast<uint16_t>(Crc32(data) & 0xFFFF);
    if (!goodCheck) check ^= 0x1234;
    return RawComment(BlockComment, static_cast<uint16_t>(13 + data.size()),
                      static_cast<uint16_t>(data.size()), 20, '0', check, data);
}

ArchiveBuilder& ArchiveBuilder::RawComment(uint8_t type, uint16_t headLength, uint16_t originalLength,
                                           uint8_t version, uint8_t method, uint16_t commentCheck,
                                           const Bytes& data, bool goodHeadCheck) {
    Bytes c;
    PutLe16(c, 0);
    c.push_back(type);
    PutLe16(c, 0);
    PutLe16(c, headLength);
    PutLe16(c, originalLength);
    c.push_back(version);
    c.push_back(method);
    PutLe16(c, commentCheck);
    uint16_t check = HeadCheck(c, 2, 13);
    if (!goodHeadCheck) check ^= 0x4321;
    c[0] = static_cast<uint8_t>(check);
    c[1] = static_cast<uint8_t>(check >> 8);
    c.insert(c.end(), data.begin(), data.end());
    comment_ = c;
    mainFlags_ |= MainComment;
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Add(const RawEntry& entry) {
    Bytes h = FileHeaderBytes(entry);
    blocks_.insert(blocks_.end(), h.begin(), h.end());
    blocks_.insert(blocks_.end(), entry.Data.begin(), entry.Data.end());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Block(uint8_t type, uint16_t flags, uint16_t extraHead, const Bytes& data) {
    Bytes b;
    PutLe16(b, 0);
    b.push_back(type);
    PutLe16(b, flags);
    bool isLong = (flags & LongBlock) != 0;
    PutLe16(b, static_cast<uint16_t>((isLong ? 11 : 7) + extraHead));
    if (isLong) PutLe32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), extraHead, 0);
    b.insert(b.end(), data.begin(), data.end());
    blocks_.insert(blocks_.end(), b.begin(), b.end());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::RawBytes(const Bytes& bytes) {
    blocks_.insert(blocks_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes ArchiveBuilder::Build() const {
    Bytes out = leading_;
    Bytes marker = MarkerBytes();
    out.insert(out.end(), marker.begin(), marker.end());
    Bytes m;
    PutLe16(m, 0);
    m.push_back(BlockMain);
    PutLe16(m, mainFlags_);
    PutLe16(m, static_cast<uint16_t>(13 + comment_.size()));
    PutLe16(m, 0);
    PutLe32(m, 0);
    uint16_t check = HeadCheck(m, 2, 13);
    m[0] = static_cast<uint8_t>(check);
    m[1] = static_cast<uint8_t>(check >> 8);
    out.insert(out.end(), m.begin(), m.end());
    out.insert(out.end(), comment_.begin(), comment_.end());
    out.insert(out.end(), blocks_.begin(), blocks_.end());
    return out;
}

void ArchiveBuilder::WriteTo(const std::string& path) const { WriteFile(path, Build()); }

// ------------------------------------------------------------ archives by the archiver

vek::InputEntry MemoryFile(const std::string& name, const std::string& content) {
    vek::InputEntry entry;
    entry.storedName = name;
    entry.data = ToBytes(content);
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
    ASSERT_EQ(result, 0) << error;
}

std::string Noise(size_t size, uint32_t seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta, "};
    std::string out;
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (x % 4 == 0)
            out.push_back(static_cast<char>(x >> 24));
        else
            out += words[(x >> 8) % 6];
    }
    out.resize(size);
    return out;
}

// ------------------------------------------------------------ the shell

void ResetShell() {
    scripted::Reset();
    support::ResetModule();
    UiState.DialogWindow = scripted::MakeWindow(DialogStart);
}

std::vector<std::string> LogLines() {
    scripted::DialogRecord* start = scripted::Record(UiState.DialogWindow);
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
