/*
 * Builds archive blocks byte by byte for the foundation tests and gives each test a scratch folder
 * to work in. Header checks here come from the module's own UpdateCrc, complemented and cut to 16
 * bits, so a block built here carries the check the module computes. Each check is taken over the
 * fields written so far, before padding or filler is added. ScratchFolder enters its folder when
 * made; when it goes, it returns to the earlier folder, makes everything inside writable and
 * removes it.
 */
#include "support/foundation_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace foundation {

void PutLe16(Bytes& out, u16 value) {
    out.push_back((u8)value);
    out.push_back((u8)(value >> 8));
}

void PutLe32(Bytes& out, u32 value) {
    PutLe16(out, (u16)value);
    PutLe16(out, (u16)(value >> 16));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

u16 HeaderCheck(const Bytes& header, size_t covered) {
    // UpdateCrc starts from all ones and the result is complemented, as a finished CRC-32; the
    // first two bytes, the check field itself, are skipped, so covered must be at least 2.
    return (u16)(~UpdateCrc(0xFFFFFFFFu, header.data() + 2, (u32)(covered - 2)) & 0xFFFF);
}

static void SetLe16(Bytes& out, size_t at, u16 value) {
    out[at] = (u8)value;
    out[at + 1] = (u8)(value >> 8);
}

Bytes Marker() { return {'V', 'e', 'k', '!', 0x1A, 0x07, 0x00}; }

Bytes MainHeaderBlock(u16 flags, u16 headLength, bool goodCheck) {
    Bytes head;
    PutLe16(head, 0);
    head.push_back(BlockMain);
    PutLe16(head, flags);
    PutLe16(head, headLength);
    PutLe16(head, 0);
    PutLe32(head, 0);
    u16 check = HeaderCheck(head, 13);
    SetLe16(head, 0, goodCheck ? check : (u16)(check ^ 0x5555));
    // Padding comes after the check, so zeros beyond byte 13 are not covered; the HeadLength field
    // stays as given even when below 13.
    head.resize(headLength < 13 ? 13 : headLength, 0);
    Bytes out = Marker();
    Append(out, head);
    return out;
}

Bytes FileBlock(const Entry& entry) {
    Bytes head;
    PutLe16(head, 0);
    head.push_back(BlockFile);
    PutLe16(head, entry.Flags);
    PutLe16(head, (u16)(32 + entry.Name.size() + entry.ExtraHead));
    PutLe32(head, (u32)entry.Data.size());
    // PackedLength and OriginalLength are both the data's size, and ContentCrc is written as
    // given, not computed from the data.
    PutLe32(head, (u32)entry.Data.size());
    head.push_back(entry.SourceSystem);
    PutLe32(head, entry.ContentCrc);
    PutLe32(head, entry.Modified);
    head.push_back(entry.NeededVersion);
    head.push_back(entry.Method);
    PutLe16(head, (u16)entry.Name.size());
    PutLe32(head, entry.Attributes);
    head.insert(head.end(), entry.Name.begin(), entry.Name.end());
    u16 check = HeaderCheck(head, head.size());
    SetLe16(head, 0, entry.GoodCheck ? check : (u16)(check ^ 0x5555));
    // The 0xEE filler lies inside HeadLength but was added after the check was taken.
    head.resize(head.size() + entry.ExtraHead, 0xEE);
    Append(head, entry.Data);
    return head;
}

Bytes AnyBlock(u8 type, u16 flags, u16 headLength, u32 dataLength) {
    Bytes out;
    PutLe16(out, 0);
    out.push_back(type);
    PutLe16(out, flags);
    PutLe16(out, headLength);
    if (flags & LongBlock) PutLe32(out, dataLength);
    if (out.size() < headLength) out.resize(headLength, 0);
    if (flags & LongBlock) out.resize(out.size() + dataLength, 0xAB);
    return out;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vek-foundation-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    // mkdtemp replaces the XXXXXX in place, hence the writable, zero-ended copy; a failure throws,
    // so no object is left to clean up.
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Leaving comes first so the folder is not current when removed; every error goes to `ignored`
    // rather than being thrown.
    std::filesystem::current_path(previous_, ignored);
    // Folders made read-only by a test must become writable to go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    // Permissions are added to each entry before increment descends into it, so a read-only folder
    // becomes readable before it is opened; links are skipped so nothing outside the folder
    // changes mode.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return name;
}

Bytes ScratchFolder::Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace foundation
