// The in-memory files of the fuzz targets; see memory_files.h.  The platform
// layer's file operations are reached through the linker's --wrap: while the
// memory files are on, each is served here, else by the real layer.
#include "memory_files.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "harness.h"
#include "platform/platform.h"
#include "support/paths.h"

extern "C" {
// Mangled platform symbols with __real_ in front, plus the plain C access; --wrap binds them to
// the originals, used for handles and paths the memory files don't serve.
s32 __real__Z12PlatReadFileiPvj(NativeFile file, void* buffer, u32 count);
s32 __real__Z13PlatWriteFileiPKvj(NativeFile file, const void* buffer, u32 count);
u32 __real__Z12PlatSeekFileiii(NativeFile file, s32 offset, int origin);
int __real__Z13PlatCloseFilei(NativeFile file);
int __real__Z13PlatFlushFilei(NativeFile file);
int __real__Z16PlatIsCharDevicei(NativeFile file);
void __real__Z17PlatStampFileTimeij(NativeFile file, u32 dosDateTime);
u32 __real__Z17PlatGetAttributesPKc(const char* path);
u32 __real__Z13PlatLastErrorv();
int __real__Z12PlatFindFilePKcPjP12CalendarTimePi(const char* path, u32* size, CalendarTime* modified,
                                                  int* isFolder);
u32 __real__Z20PlatGetCurrentFolderPcj(char* buffer, u32 size);
int __real_access(const char* path, int mode);
int __real__Z15PlatWriterWriteiPKcPKvj(NativeFile file, const char* path, const void* data, u32 count);
int __real__Z15PlatWriterCloseiPKcjji(NativeFile file, const char* path, u32 dosDateTime, u32 attributes,
                                       s32 unixMode);
}

namespace fuzz {
namespace {

struct Node {
    bool Folder = false;
    const uint8_t* Bytes = nullptr;  // a file put by the target; null for one written
    size_t Size = 0;
    // DOS date and time as stamped; FindFile splits it into fields.
    u32 Time = 0;
};

struct OpenFile {
    // Shared with gTree, so a node removed or replaced while open stays alive for this handle.
    std::shared_ptr<Node> File;
    u32 Position = 0;
    // Set for any nonzero access; reads through a writable handle and writes through a read-only
    // one both return -1.
    bool Writable = false;
};

// Handles far above any descriptor the process holds.
enum { HandleBase = 0x20000000, MaxOpen = 64 };

bool gActive = false;
std::string gCurrent;
// Keyed by resolved absolute path; "/" exists whenever the files have been turned on.
std::map<std::string, std::shared_ptr<Node>> gTree;
// Slot i is handle HandleBase + i; a slot is free when its File is null.
OpenFile gOpen[MaxOpen];
int gOpenCount = 0;
int gLastError = 0;

// As the system resolves: "/.." is "/" (support/paths.h).
bool Resolve(const char* path, std::string* out) {
    // Unlike the fence's resolution, a ".." above the root stays at "/", so lookups match what the
    // system would open.
    return support::ResolvePath(gCurrent, path, support::AboveRoot::StaysAtRoot, out);
}

std::shared_ptr<Node> Find(const std::string& resolved) {
    auto it = gTree.find(resolved);
    return it == gTree.end() ? nullptr : it->second;
}

std::string ParentOf(const std::string& resolved) {
    size_t slash = resolved.rfind('/');
    // E.g. /mem/d/x gives /mem/d, and /mem gives /.
    return slash == 0 ? "/" : resolved.substr(0, slash);
}

// The folder that would hold `resolved` exists.
bool ParentExists(const std::string& resolved) {
    std::shared_ptr<Node> parent = Find(ParentOf(resolved));
    return parent && parent->Folder;
}

// Makes every folder on the way to `resolved`, and that folder itself.
void MakeFolders(const std::string& resolved) {
    // Each pass extends the prefix to the next slash after the leading one: /mem/d yields /mem,
    // then /mem/d; a prefix already present, file or folder, is kept.
    for (size_t at = 0;;) {
        at = resolved.find('/', at + 1);
        std::string prefix = at == std::string::npos ? resolved : resolved.substr(0, at);
        if (!Find(prefix)) {
            auto node = std::make_shared<Node>();
            node->Folder = true;
            gTree[prefix] = node;
        }
        if (at == std::string::npos) break;
    }
}

OpenFile* Handle(NativeFile file) {
    // A number outside the 64 handles, a freed slot, or any handle while the files are off gives
    // null, and the wrapper falls through to the real layer.
    if (!gActive || file < HandleBase || file >= HandleBase + MaxOpen) return nullptr;
    OpenFile* f = &gOpen[file - HandleBase];
    return f->File ? f : nullptr;
}

void Clear() {
    for (OpenFile& f : gOpen) f = OpenFile();
    gOpenCount = 0;
    gTree.clear();
    gLastError = 0;
}

}  // namespace

void MemoryFilesOn(const std::string& current) {
    Clear();
    gActive = true;
    // current goes to MakeFolders unresolved, so it is given as an absolute path, as the targets
    // do.
    gCurrent = current;
    auto root = std::make_shared<Node>();
    root->Folder = true;
    gTree["/"] = root;
    MakeFolders(current);
}

void MemoryFilesOff() {
    Clear();
    gActive = false;
}

bool MemoryFilesActive() { return gActive; }

void MemoryPutFile(const std::string& path, const uint8_t* data, size_t size) {
    std::string resolved;
    Resolve(path.c_str(), &resolved);
    MakeFolders(ParentOf(resolved));
    auto node = std::make_shared<Node>();
    // The bytes are borrowed, not copied: the caller's buffer must live while the node is read.
    node->Bytes = data;
    node->Size = size;
    // An existing node at the path is replaced; a handle already open on it keeps the old one.
    gTree[resolved] = node;
}

int MemoryOpenFiles() { return gOpenCount; }

bool CurrentFolder(std::string* out) {
    if (gActive) {
        *out = gCurrent;
        return true;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return false;
    *out = cwd;
    return true;
}

namespace memory {

int OpenFile(const char* path, int access, int create) {
    std::string resolved;
    Resolve(path, &resolved);
    std::shared_ptr<Node> node = Find(resolved);
    if (!create) {
        if (!node) {
            gLastError = ENOENT;
            return PlatInvalidFile;
        }
        if (node->Folder) {
            gLastError = EISDIR;
            return PlatInvalidFile;
        }
    } else {
        if (!ParentExists(resolved)) {
            gLastError = ENOENT;
            return PlatInvalidFile;
        }
        if (node && node->Folder) {
            gLastError = EISDIR;
            return PlatInvalidFile;
        }
        // create 2 refuses a path that exists; other nonzero values replace it with an empty node,
        // which truncates.
        if (node && create == 2) {
            gLastError = EEXIST;
            return PlatInvalidFile;
        }
        node = std::make_shared<Node>();
        gTree[resolved] = node;
    }
    // The first free slot wins; with all 64 taken the open fails with EMFILE.
    for (int i = 0; i < MaxOpen; ++i) {
        if (gOpen[i].File) continue;
        gOpen[i].File = node;
        gOpen[i].Position = 0;
        gOpen[i].Writable = access != 0;
        ++gOpenCount;
        return HandleBase + i;
    }
    gLastError = EMFILE;
    return PlatInvalidFile;
}

int MakeFolder(const char* path) {
    std::string resolved;
    Resolve(path, &resolved);
    // Any existing node, file or folder, makes this fail with 1 and EEXIST.
    if (Find(resolved)) {
        gLastError = EEXIST;
        return 1;
    }
    if (!ParentExists(resolved)) {
        gLastError = ENOENT;
        return 1;
    }
    auto node = std::make_shared<Node>();
    node->Folder = true;
    gTree[resolved] = node;
    return 0;
}

int RemoveFile(const char* path) {
    std::string resolved;
    Resolve(path, &resolved);
    std::shared_ptr<Node> node = Find(resolved);
    // Returns -1, not 1 as MakeFolder does; folders are refused with EISDIR.
    if (!node || node->Folder) {
        gLastError = node ? EISDIR : ENOENT;
        return -1;
    }
    gTree.erase(resolved);
    return 0;
}

void RemoveTree(const char* path) {
    std::string resolved;
    Resolve(path, &resolved);
    // The map is ordered: from the first key not below resolved, keys are erased for as long as
    // each equals resolved or starts with resolved plus a slash.
    auto it = gTree.lower_bound(resolved);
    while (it != gTree.end() &&
           (it->first == resolved || it->first.compare(0, resolved.size() + 1, resolved + "/") == 0))
        it = gTree.erase(it);
}

}  // namespace memory
}  // namespace fuzz

using fuzz::Handle;
using fuzz::OpenFile;

extern "C" {
s32 __wrap__Z12PlatReadFileiPvj(NativeFile file, void* buffer, u32 count) {
    OpenFile* f = Handle(file);
    if (!f) return __real__Z12PlatReadFileiPvj(file, buffer, count);
    if (f->Writable) return -1;
    size_t size = f->File->Size;
    // Reads up to the end: size 100, position 90 and count 64 give 10; a position at or past the
    // end gives 0.
    u32 n = f->Position >= size ? 0 : (u32)(size - f->Position < count ? size - f->Position : count);
    if (n) {
        if (f->File->Bytes)
            memcpy(buffer, f->File->Bytes + f->Position, n);
        else
            memset(buffer, 0, n);
    }
    f->Position += n;
    return (s32)n;
}

s32 __wrap__Z13PlatWriteFileiPKvj(NativeFile file, const void* buffer, u32 count) {
    OpenFile* f = Handle(file);
    if (!f) return __real__Z13PlatWriteFileiPKvj(file, buffer, count);
    if (!f->Writable) return -1;
    // Only the size is kept: the outputs are never read back.
    (void)buffer;
    // Writing drops any borrowed bytes, so a later read-only open of this node reads zeros.
    f->File->Bytes = nullptr;
    f->Position += count;
    // Size follows the furthest position written, so a write after a seek past the end grows the
    // file.
    if (f->Position > f->File->Size) f->File->Size = f->Position;
    return (s32)count;
}

u32 __wrap__Z12PlatSeekFileiii(NativeFile file, s32 offset, int origin) {
    OpenFile* f = Handle(file);
    if (!f) return __real__Z12PlatSeekFileiii(file, offset, origin);
    // Origin 0 counts from the start, 1 from the position, any other from the end; 64-bit sums
    // keep a negative or huge offset from wrapping.
    int64_t base = origin == 0 ? 0 : origin == 1 ? f->Position : (int64_t)f->File->Size;
    int64_t to = base + offset;
    // Outside 0 to 0x7FFFFFFF the seek fails and the position stays, e.g. position 10 with offset
    // -20 from the current position.
    if (to < 0 || to > 0x7FFFFFFF) return 0xFFFFFFFFu;
    f->Position = (u32)to;
    return f->Position;
}

int __wrap__Z13PlatCloseFilei(NativeFile file) {
    OpenFile* f = Handle(file);
    if (!f) return __real__Z13PlatCloseFilei(file);
    *f = OpenFile();
    --fuzz::gOpenCount;
    return 0;
}

int __wrap__Z13PlatFlushFilei(NativeFile file) {
    if (Handle(file)) return 0;
    return __real__Z13PlatFlushFilei(file);
}

int __wrap__Z16PlatIsCharDevicei(NativeFile file) {
    if (Handle(file)) return 0;
    return __real__Z16PlatIsCharDevicei(file);
}

void __wrap__Z17PlatStampFileTimeij(NativeFile file, u32 dosDateTime) {
    OpenFile* f = Handle(file);
    if (!f) return __real__Z17PlatStampFileTimeij(file, dosDateTime);
    f->File->Time = dosDateTime;
}

// The output writer hands a memory file's data and end to the memory file
// at once: its thread would write to the system's file of that number.
int __wrap__Z15PlatWriterWriteiPKcPKvj(NativeFile file, const char* path, const void* data, u32 count) {
    if (!Handle(file)) return __real__Z15PlatWriterWriteiPKcPKvj(file, path, data, count);
    return __wrap__Z13PlatWriteFileiPKvj(file, data, count) == (s32)count ? 0 : 1;
}

int __wrap__Z15PlatWriterCloseiPKcjji(NativeFile file, const char* path, u32 dosDateTime, u32 attributes,
                                       s32 unixMode) {
    if (!Handle(file)) return __real__Z15PlatWriterCloseiPKcjji(file, path, dosDateTime, attributes, unixMode);
    // The stamp must come first: closing frees the slot, after which Handle no longer knows the
    // file; attributes and mode are not kept.
    __wrap__Z17PlatStampFileTimeij(file, dosDateTime);
    __wrap__Z13PlatCloseFilei(file);
    return 0;
}

u32 __wrap__Z17PlatGetAttributesPKc(const char* path) {
    if (!fuzz::gActive) return __real__Z17PlatGetAttributesPKc(path);
    std::string resolved;
    fuzz::Resolve(path, &resolved);
    std::shared_ptr<fuzz::Node> node = fuzz::Find(resolved);
    // A missing path gives all ones; a folder and a file each get their own fixed value.
    if (!node) return 0xFFFFFFFFu;
    return node->Folder ? 0x10 : 0x80;
}

u32 __wrap__Z13PlatLastErrorv() {
    if (!fuzz::gActive) return __real__Z13PlatLastErrorv();
    // EEXIST is reported as 183, every other value as the errno it is.
    return fuzz::gLastError == EEXIST ? 183u : (u32)fuzz::gLastError;
}

int __wrap__Z12PlatFindFilePKcPjP12CalendarTimePi(const char* path, u32* size, CalendarTime* modified,
                                                  int* isFolder) {
    if (!fuzz::gActive) return __real__Z12PlatFindFilePKcPjP12CalendarTimePi(path, size, modified, isFolder);
    std::string resolved;
    fuzz::Resolve(path, &resolved);
    std::shared_ptr<fuzz::Node> node = fuzz::Find(resolved);
    if (!node) return 0;
    if (size) *size = (u32)node->Size;
    if (isFolder) *isFolder = node->Folder ? 1 : 0;
    if (modified) {
        // Splits a DOS date and time: years since 1980 from bit 25, month from 21, day from 16,
        // hour from 11, minute from 5, two-second units below; an unstamped 0 gives 1980, month 0,
        // day 0.
        u32 t = node->Time;
        modified->Year = (u16)(1980 + (t >> 25));
        modified->Month = (u16)((t >> 21) & 15);
        modified->Day = (u16)((t >> 16) & 31);
        modified->Hour = (u16)((t >> 11) & 31);
        modified->Minute = (u16)((t >> 5) & 63);
        modified->Second = (u16)((t & 31) * 2);
    }
    return 1;
}

u32 __wrap__Z20PlatGetCurrentFolderPcj(char* buffer, u32 size) {
    if (!fuzz::gActive) return __real__Z20PlatGetCurrentFolderPcj(buffer, size);
    const std::string& here = fuzz::gCurrent;
    // Needs room for the terminator; returns the length without it, or 0 when the buffer is short.
    if (here.size() + 1 > size) return 0;
    memcpy(buffer, here.c_str(), here.size() + 1);
    return (u32)here.size();
}

// The archiver checks that an archive can be read before it hands the path
// to the module's driver.
int __wrap_access(const char* path, int mode) {
    if (!fuzz::gActive) return __real_access(path, mode);
    std::string resolved;
    fuzz::Resolve(path, &resolved);
    // Any node satisfies any mode; a missing path sets errno to ENOENT.
    if (fuzz::Find(resolved)) return 0;
    errno = ENOENT;
    return -1;
}
}
