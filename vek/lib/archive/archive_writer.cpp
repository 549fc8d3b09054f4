// Writing an archive: gather the entries (from folders on disk or from
// memory), pack each one (stored, compressed, solid, enciphered), and lay
// the blocks into one file or a set of volumes, optionally behind a
// self-extracting module.

#include "lib_archive.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "lib_compress.h"
#include "lib_format.h"
#include "lib_output.h"
#include "lib_packed.h"
#include "platform/platform.h"
#include "streamwriter.h"

namespace fs = std::filesystem;

namespace vek {

namespace {

// Positions and sizes in the format are 32-bit and read as signed, so no
// file and no volume may reach 2 GiB.
const uint64_t kTwoGiB = uint64_t(1) << 31;
// The module searches its own file for the archive in one read of 0x1FFF0
// bytes after the first seven; the marker and the main header type behind
// it must lie inside that read.
const size_t kModuleSearchLimit = 0x1FFE0;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

void Note(const Options& options, const std::string& text) {
    if (options.onNote)
        options.onNote(text);
    else if (!options.quiet)
        fprintf(stderr, "vek: %s\n", text.c_str());
}

// ------------------------------------------------------------ progress

class Progress {
public:
    explicit Progress(const Options& options) : on_(!options.quiet && isatty(2)) {}
    ~Progress() { Clear(); }
    // The entry `index` starts.
    void Show(const std::string& name, size_t index, size_t count, uint64_t done, uint64_t total) {
        name_ = name;
        index_ = index;
        count_ = count;
        total_ = total;
        Draw(done);
        last_ = std::chrono::steady_clock::now();
    }
    // Part of a long entry is done: redrawn a few times a second at most.
    void Move(uint64_t done) {
        if (!on_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        Draw(done);
    }
    bool On() const { return on_; }
    void Clear() {
        if (shown_) fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    void Draw(uint64_t done) {
        if (!on_) return;
        const std::string& name = name_;
        const size_t index = index_, count = count_;
        const uint64_t total = total_;
        int percent = total ? int(done * 100 / total) : 100;
        std::string shown = name.size() > 50 ? "..." + name.substr(name.size() - 47) : name;
        fprintf(stderr, "\r\033[K%3d%% [%zu/%zu] %s", percent, index + 1, count, shown.c_str());
        fflush(stderr);
        shown_ = true;
    }

    bool on_;
    bool shown_ = false;
    std::string name_;
    size_t index_ = 0, count_ = 0;
    uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_;
};

// ------------------------------------------------------------ volumes

// An entry's data as it is stored: read back in pieces and, for an
// encrypted entry, padded to whole blocks and enciphered on the way.
class StoredBytes {
public:
    StoredBytes(PackedData& data, vekw::StreamCipher* cipher)
        : data_(data), cipher_(cipher), plainLeft_(data.Size()) {
        data_.Rewind();
        size_ = cipher ? (plainLeft_ + 15) / 16 * 16 : plainLeft_;
    }
    uint64_t Size() const { return size_; }
    // Hands the next `count` bytes to `sink`, in pieces.
    template <class Sink>
    void Take(uint64_t count, Sink sink) {
        while (count > 0) {
            if (at_ == buffer_.size()) Refill();
            const size_t n = size_t(std::min<uint64_t>(count, buffer_.size() - at_));
            sink(buffer_.data() + at_, n);
            at_ += n;
            count -= n;
        }
    }

private:
    // A multiple of the cipher's block.
    static constexpr size_t kPiece = size_t(1) << 20;
    void Refill() {
        const size_t n = size_t(std::min<uint64_t>(kPiece, plainLeft_));
        buffer_.resize(n);
        data_.Read(buffer_.data(), n);
        plainLeft_ -= n;
        if (cipher_) {
            buffer_.resize((n + 15) / 16 * 16, 0);  // the last piece padded with zeros
            cipher_->Encipher(buffer_.data(), buffer_.size());
        }
        if (buffer_.empty()) throw std::logic_error("StoredBytes: taking past the end");
        at_ = 0;
    }

    PackedData& data_;
    vekw::StreamCipher* cipher_;
    uint64_t plainLeft_;
    uint64_t size_;
    Bytes buffer_;
    size_t at_ = 0;
};

// Writes the blocks, splitting entries across volumes when a size is set.
// Every volume is a complete archive: marker, main header, file headers.
class VolumeWriter {
public:
    VolumeWriter(const std::string& first, const Bytes& prefix, uint16_t mainFlags,
                 const CommentFields* comment, uint64_t volumeSize)
        : prefix_(prefix),
          flags_(mainFlags),
          comment_(comment),
          capacity_(volumeSize ? volumeSize : kTwoGiB - 1),
          split_(volumeSize != 0) {
        try {
            Open(first);
        } catch (...) {
            Abort();
            throw;
        }
    }

    // Writes an entry whose data is `packed`, enciphered with `cipher` when
    // one is given.
    void Add(const FileHeaderFields& whole, PackedData& packed, vekw::StreamCipher* cipher) {
        StoredBytes stored(packed, cipher);
        const uint64_t headerSize = kFileHeaderFixed + whole.name.size();
        const uint64_t total = stored.Size();
        uint64_t offset = 0;
        bool continued = false;
        for (;;) {
            const uint64_t left = total - offset;
            const uint64_t need = headerSize + (left ? 1 : 0);
            // The reader goes on to the next volume only inside an entry
            // that continues there: a volume may never end between entries
            // while more follow, or the entries after it are never reached.
            bool emptyPart = false;
            if (capacity_ - used_ < need) {
                if (!split_)
                    throw Failure("the archive would reach 2 GiB; split it into volumes (--volume-size)");
                if (entriesHere_ == 0 || capacity_ - used_ < headerSize)
                    throw Failure("the volume size is too small to hold the header of " + whole.name);
                emptyPart = true;  // the header here, all of its data in the next volume
            }
            uint64_t part = emptyPart ? 0 : std::min(left, capacity_ - used_ - headerSize);
            bool last = !emptyPart && part == left;
            // Keep room for the next entry's header behind a finished entry;
            // when there is too little, hold a byte back so that this entry
            // continues into the next volume instead.
            if (last && split_ && capacity_ - used_ - headerSize - part < kFileHeaderFixed + 260 &&
                part >= 2) {
                --part;
                last = false;
            }
            FileHeaderFields h = whole;
            h.packedLength = uint32_t(part);
            if (continued) h.flags |= kFileFromPrevious;
            if (last) {
                Write(FileHeaderBytes(h));
                stored.Take(part, [this](const uint8_t* data, size_t size) { Write(data, size); });
            } else {
                // A part that continues carries the CRC of its own packed
                // bytes as stored; the last part the CRC of the whole file.
                // The bytes are known only as they are written: the header
                // goes first and is written again once they are.
                h.flags |= kFileToNext;
                const off_t at = ftello(file_);
                if (at < 0) throw Failure("cannot write " + paths_.back() + ": " + strerror(errno));
                Write(FileHeaderBytes(h));
                uint32_t crc = 0xFFFFFFFFu;
                stored.Take(part, [this, &crc](const uint8_t* data, size_t size) {
                    crc = CrcUpdate(crc, data, size);
                    Write(data, size);
                });
                h.contentCrc = ~crc;
                Rewrite(at, FileHeaderBytes(h));
            }
            ++entriesHere_;
            offset += part;
            if (last) break;
            continued = true;
            Open(NextVolumeName(paths_.back()));
        }
    }

    // Puts every volume in its place, the first one a program when
    // `executable`.  Until then nothing at the output paths has changed.
    void Finish(bool executable) {
        std::string error;
        outputs_.SetExecutable(executable);
        file_ = nullptr;
        if (!outputs_.Commit(&error)) throw Failure(error);
    }

    // Removes everything written so far.
    void Abort() {
        file_ = nullptr;
        outputs_.Discard();
    }

    const std::vector<std::string>& Paths() const { return paths_; }

private:
    void Open(const std::string& path) {
        std::string error;
        file_ = outputs_.Begin(path, &error);
        if (!file_) throw Failure(error);
        paths_.push_back(path);
        used_ = 0;
        entriesHere_ = 0;
        const bool first = paths_.size() == 1;
        if (first && !prefix_.empty()) Write(prefix_.data(), prefix_.size());
        Write(kMarker, sizeof kMarker);
        uint16_t flags = flags_ | (split_ ? kMainVolume : 0);
        Write(MainHeaderBytes(flags, first ? comment_ : nullptr));
        if (used_ >= capacity_)
            throw Failure(first ? "the volume size is too small for the module and the main header"
                                : "the volume size is too small");
    }

    void Write(const Bytes& bytes) { Write(bytes.data(), bytes.size()); }
    // Writes `bytes` again at `at`, over what is there, and goes back to the
    // end.
    void Rewrite(off_t at, const Bytes& bytes) {
        if (fseeko(file_, at, SEEK_SET) != 0 || fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
            fseeko(file_, 0, SEEK_END) != 0)
            throw Failure("cannot write " + paths_.back() + ": " + strerror(errno));
    }
    void Write(const uint8_t* data, size_t size) {
        if (size && fwrite(data, 1, size, file_) != size)
            throw Failure("cannot write " + paths_.back() + ": " + strerror(errno));
        used_ += size;
    }

    Bytes prefix_;
    uint16_t flags_;
    const CommentFields* comment_;
    uint64_t capacity_;
    bool split_;
    PendingOutputs outputs_;
    FILE* file_ = nullptr;
    std::vector<std::string> paths_;
    uint64_t used_ = 0;
    int entriesHere_ = 0;
};

// ------------------------------------------------------------ sources

Bytes ReadWholeFile(const std::string& path, uint64_t limit) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) throw Failure("cannot open " + path);
    Bytes data;
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        data.insert(data.end(), buffer, buffer + n);
        if (data.size() >= limit) {
            fclose(f);
            throw Failure(path + ": files of 2 GiB or more cannot be archived");
        }
    }
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) throw Failure("cannot read " + path);
    return data;
}

// One name component as it is stored, in UTF-8: a byte that does not begin
// a whole UTF-8 character becomes '_', and so does a backslash, which would
// read as a folder separator in the archive.  `replaced` counts them.
std::string StoredComponent(const std::string& component, size_t* replaced) {
    std::string out;
    *replaced = 0;
    for (size_t i = 0; i < component.size();) {
        u32 c;
        u32 n = DecodeUtf8(component.data() + i, u32(component.size() - i), &c);
        if (n == 0 || c == '\\') {
            out += '_';
            ++*replaced;
            ++i;
        } else {
            out.append(component, i, n);
            i += n;
        }
    }
    return out;
}

// The name field of a header: the CP437 name, and when CP437 cannot hold the
// name, a NUL and the name in UTF-8 after it.
size_t NameFieldSize(const Source& s) {
    return s.storedName.size() + (s.utf8Name.empty() ? 0 : 1 + s.utf8Name.size());
}

// Gives `s` the stored forms of the UTF-8 name `exact` ('\\' separators);
// fails when the name field would not fit the module's name buffer.
void SetStoredNames(Source& s, const std::string& exact, const std::string& shown) {
    s.storedName = Utf8ToCp437(exact, nullptr);
    s.utf8Name = Cp437ToUtf8(s.storedName) == exact ? "" : exact;
    if (NameFieldSize(s) > kMaxStoredName)
        throw Failure(
            shown + ": the stored name is longer than " + std::to_string(kMaxStoredName) + " bytes" +
            (s.utf8Name.empty() ? "" : " (a name beyond CP437 is stored twice: in CP437 and in UTF-8)"));
}

// What the walk leaves out: the archive being written, which may lie inside
// a folder being archived.
struct WalkContext {
    const Options& options;
    struct stat output;
    bool outputExists;
    mutable bool specialBitsNoted = false;
};

// A symbolic link inside a tree is stored as itself: its Unix mode, and its
// target as the data.
void AddLink(const fs::path& path, const std::string& stored, const std::string& shown,
             const struct stat& link, std::vector<Source>* out) {
    std::vector<char> target(size_t(link.st_size) + 256);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || size_t(n) >= target.size()) throw Failure("cannot read the link " + shown);
    Source s;
    SetStoredNames(s, stored, shown);
    s.displayName = shown;
    s.dosTime = DosTimeFromUnix(int64_t(link.st_mtime));
    s.attributes = 0120777;
    s.sourceSystem = 3;
    s.isLink = true;
    s.linkTarget.assign(target.begin(), target.begin() + n);
    s.size = uint64_t(n);
    out->push_back(s);
}

void AddTree(const fs::path& path, const std::string& stored, const std::string& shown,
             const WalkContext& walk, bool topLevel, std::vector<Source>* out);

// The entries of the folder `path`, stored under `stored` (at the top of the
// archive when empty) and shown under `shown` (likewise).
void AddChildren(const fs::path& path, const std::string& stored, const std::string& shown,
                 const WalkContext& walk, std::vector<Source>* out) {
    std::vector<fs::path> children;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
    if (ec) throw Failure("cannot read the folder " + (shown.empty() ? "." : shown) + ": " + ec.message());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        std::string name = child.filename().string();
        size_t replaced = 0;
        std::string storedChild = (stored.empty() ? "" : stored + "\\") + StoredComponent(name, &replaced);
        std::string shownChild = shown.empty() ? name : shown + "/" + name;
        if (replaced)
            Note(walk.options, shownChild + ": stored as " + storedChild +
                                   " ('_' for bytes that are not UTF-8 text, and for '\\')");
        AddTree(child, storedChild, shownChild, walk, false, out);
    }
}

void AddTree(const fs::path& path, const std::string& stored, const std::string& shown,
             const WalkContext& walk, bool topLevel, std::vector<Source>* out) {
    const Options& options = walk.options;
    struct stat st;
    // A link given as a path is followed, as asked; inside a tree a link is
    // stored as a link unless its target is wanted instead.
    if (!topLevel && !options.dereference && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        AddLink(path, stored, shown, st, out);
        return;
    }
    if (stat(path.c_str(), &st) != 0) {
        if (lstat(path.c_str(), &st) == 0) {
            Note(options, "skipping " + shown + ": a link to nothing");
            return;
        }
        throw Failure("cannot find " + shown);
    }
    struct stat link;
    // Links to folders inside a tree are not followed: they may lead back
    // up the tree.  A link given as a path is followed, as asked.
    if (!topLevel && S_ISDIR(st.st_mode) && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        Note(options, "skipping " + shown + ": a link to a folder");
        return;
    }
    if (walk.outputExists && st.st_dev == walk.output.st_dev && st.st_ino == walk.output.st_ino) {
        Note(options, "skipping " + shown + ": the archive being written");
        return;
    }
    Source s;
    SetStoredNames(s, stored, shown);
    s.displayName = shown;
    s.dosTime = DosTimeFromUnix(int64_t(st.st_mtime));
    s.attributes = uint32_t(st.st_mode) & 0170777;
    if ((st.st_mode & 07000) != 0 && !walk.specialBitsNoted) {
        Note(options, shown + ": setuid, setgid and sticky bits are not kept (nor on any other file)");
        walk.specialBitsNoted = true;
    }
    s.sourceSystem = 3;
    if (S_ISDIR(st.st_mode)) {
        s.isFolder = true;
        out->push_back(s);
        AddChildren(path, stored, shown, walk, out);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        Note(options, "skipping " + shown + ": not a regular file or folder");
        return;
    }
    if (uint64_t(st.st_size) >= kTwoGiB) throw Failure(shown + ": files of 2 GiB or more cannot be archived");
    s.diskPath = path.string();
    s.size = uint64_t(st.st_size);
    out->push_back(s);
}

void GatherPaths(const std::string& output, const std::vector<std::string>& paths, const Options& options,
                 std::vector<Source>* out) {
    WalkContext walk{options, {}, false};
    walk.outputExists = stat(output.c_str(), &walk.output) == 0;
    for (const std::string& given : paths) {
        if (given.empty()) throw Failure("an empty path was given");
        fs::path where(given);
        if (where.is_relative() && !options.baseFolder.empty()) where = fs::path(options.baseFolder) / where;
        fs::path full = fs::absolute(where).lexically_normal();
        // A path whose last part is "." stands for what the folder holds:
        // its entries are stored without the folder's own name.
        std::string trimmed = given;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        if (trimmed == "." || (trimmed.size() > 2 && trimmed.compare(trimmed.size() - 2, 2, "/.") == 0)) {
            struct stat st;
            if (stat(full.c_str(), &st) != 0) throw Failure("cannot find " + given);
            if (!S_ISDIR(st.st_mode)) throw Failure(given + " is not a folder");
            AddChildren(full, "", trimmed == "." ? "" : trimmed.substr(0, trimmed.size() - 2), walk, out);
            continue;
        }
        // Other names are stored relative to the parent of each path given.
        if (!full.has_filename() && full.has_parent_path() && full != full.root_path())
            full = full.parent_path();
        std::string name = full.filename().string();
        if (name.empty() || name == "." || name == "..")
            throw Failure(given +
                          ": cannot tell a name to store it under (for what a folder "
                          "holds, give it as FOLDER/.)");
        size_t replaced = 0;
        std::string stored = StoredComponent(name, &replaced);
        if (replaced)
            Note(options,
                 given + ": stored as " + stored + " ('_' for bytes that are not UTF-8 text, and for '\\')");
        AddTree(full, stored, given, walk, true, out);
    }
}

// ------------------------------------------------------------ the writer

// The name our readers write: the UTF-8 name where there is one.
std::string ExactName(const Source& s) { return s.utf8Name.empty() ? Cp437ToUtf8(s.storedName) : s.utf8Name; }

// Upper case of the letters that have a simple partner: ASCII, Latin,
// Greek, Cyrillic, Armenian and the full-width Latin letters.
uint32_t UpperLetter(uint32_t c) {
    auto pair = [c](bool evenUpper) { return (c & 1) == (evenUpper ? 1u : 0u) ? c - 1 : c; };
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return pair(true);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return pair(false);
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return c - 32;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 63;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return pair(true);
    if (c >= 0x4C1 && c <= 0x4CE) return pair(false);
    if (c >= 0x561 && c <= 0x586) return c - 48;
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return pair(true);
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
    return c;
}

std::string UpperName(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        u32 c = uint8_t(utf8[i]);
        u32 n = DecodeUtf8(utf8.data() + i, u32(utf8.size() - i), &c);
        if (n == 0)
            n = 1;  // not UTF-8: the byte as it is
        else
            c = UpperLetter(c);
        if (n == 1 && c < 0x80) {
            out += char(c);
        } else {
            // Any distinct value will do for comparing: the code point.
            out += '\x01';
            out += std::to_string(c);
            out += ';';
        }
        i += n;
    }
    return out;
}

// Two entries whose stored names (the UTF-8 name where there is one) are
// equal would be one file at extraction: an error.  Names equal but for case
// are both stored, as a POSIX system keeps them apart, with a note: extracted
// on Windows, one replaces the other.  Names that differ but share their
// CP437 form are fine too: readers that know only CP437 names will ask to
// replace one with the other, which a note says.
void CheckCollisions(const std::vector<Source>& sources, const Options& options) {
    std::unordered_map<std::string, size_t> seen;
    std::unordered_map<std::string, size_t> folded;
    std::unordered_map<std::string, size_t> fallbacks;
    seen.reserve(sources.size());
    folded.reserve(sources.size());
    size_t shared = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string exact = ExactName(sources[i]);
        auto inserted = seen.emplace(exact, i);
        if (!inserted.second) {
            const Source& first = sources[inserted.first->second];
            throw Failure(first.displayName + " and " + sources[i].displayName + " would both be stored as " +
                          exact + "; at extraction one would be lost. Rename one, or archive them apart");
        }
        auto twin = folded.emplace(UpperName(exact), i);
        if (!twin.second) {
            Note(options, sources[twin.first->second].displayName + " and " + sources[i].displayName +
                              ": names equal but for case, both stored (extracted on Windows, one replaces "
                              "the other)");
            continue;
        }
        std::string fallback = sources[i].storedName;
        for (char& c : fallback) c = char(PlatUpperChar(u8(c)));
        auto other = fallbacks.emplace(fallback, i);
        if (other.second) continue;
        if (++shared <= 5)
            Note(options,
                 sources[other.first->second].displayName + " and " + sources[i].displayName + " are both " +
                     Cp437ToUtf8(sources[i].storedName) +
                     " to readers that know only CP437 names, which will ask to replace one with the other");
    }
    if (shared > 5) Note(options, std::to_string(shared - 5) + " more names share a CP437 form with another");
}

// Links whose target is absolute or climbs out of the stored tree point
// outside what is extracted; the module makes them as stored.  Noted once,
// in one line, with a few of them named.
void NoteOutsideLinks(const std::vector<Source>& sources, const Options& options) {
    size_t count = 0;
    std::string named;
    for (const Source& s : sources) {
        if (!s.isLink) continue;
        const std::string target(s.linkTarget.begin(), s.linkTarget.end());
        bool outside = target.empty() || target[0] == '/';
        // The link's own depth in the tree, then the target's parts.
        // A ".." after a name climbs from wherever that name leads (it may
        // be a link itself): counted as leaving.
        long depth = long(std::count(s.storedName.begin(), s.storedName.end(), '\\'));
        bool descended = false;
        for (size_t at = 0; !outside && at < target.size();) {
            size_t end = target.find('/', at);
            if (end == std::string::npos) end = target.size();
            std::string part = target.substr(at, end - at);
            if (part == "..") {
                outside = descended || --depth < 0;
            } else if (!part.empty() && part != ".") {
                ++depth;
                descended = true;
            }
            at = end + 1;
        }
        if (!outside) continue;
        if (++count <= 3) named += (named.empty() ? "" : ", ") + s.displayName + " -> " + target;
    }
    if (count == 0) return;
    Note(options, std::to_string(count) + (count == 1 ? " link points" : " links point") +
                      " outside the stored tree (absolute, or climbing out of it), made as stored at "
                      "extraction: " +
                      named + (count > 3 ? ", ..." : ""));
}

CommentFields MakeComment(const std::string& given, const Options& options) {
    std::string text = given;
    bool utf8 = false;
    if (IsValidUtf8(text)) {
        size_t replaced = 0;
        text = Utf8ToCp437(given, &replaced);
        if (replaced && given.find('\0') == std::string::npos) {
            // Kept exactly: the CP437 text for readers that know only that
            // page (they stop at the NUL), then the text in UTF-8.
            text += '\0';
            text += given;
            utf8 = true;
        } else if (replaced) {
            Note(options,
                 "comment: " + std::to_string(replaced) + " characters CP437 cannot hold were stored as '_'");
        }
    }
    // The comment block must fit inside the main header's 16-bit length.
    if (text.size() > 0xFFFF - kMainHeaderFixed - kCommentHeaderFixed)
        throw Failure(std::string("the comment is too long (at most 65509 bytes") +
                      (utf8 ? "; one beyond CP437 is stored twice, in CP437 and in UTF-8)" : ")"));
    CommentFields c;
    c.utf8 = utf8;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    c.originalLength = uint16_t(text.size());
    c.commentCheck = uint16_t(Crc32(bytes, text.size()));
    Bytes packed;
    if (!text.empty() && CompressAlone(bytes, text.size(), 3, Multimedia::Off, &packed)) {
        c.method = '3';
        c.packed = std::move(packed);
    } else {
        c.method = '0';
        c.packed.assign(bytes, bytes + text.size());
    }
    return c;
}

void WriteArchive(const std::string& output, const std::vector<Source>& sources, const Options& options,
                  std::vector<std::string>* created) {
    CheckCollisions(sources, options);
    NoteOutsideLinks(sources, options);
    size_t exact = size_t(
        std::count_if(sources.begin(), sources.end(), [](const Source& s) { return !s.utf8Name.empty(); }));
    if (exact)
        Note(options, std::to_string(exact) + (exact == 1 ? " name goes" : " names go") +
                          " beyond CP437: kept exactly in UTF-8, and with '_' for each character CP437 "
                          "lacks for readers that know only CP437 names");
    if (options.level < 0 || options.level > 5) throw Failure("the level must be 0 to 5");
    if (options.volumeSize >= kTwoGiB) throw Failure("volumes must stay under 2 GiB");
    if (options.password.size() > 127) throw Failure("the password is longer than 127 bytes");
    if (options.password.find('\0') != std::string::npos) throw Failure("the password holds a NUL character");

    Bytes prefix;
    if (!options.sfxModule.empty()) {
        prefix = ReadWholeFile(options.sfxModule, kTwoGiB);
        if (prefix.empty()) throw Failure("the module " + options.sfxModule + " is empty");
        // The module finds its archive by the first marker followed by a
        // main header type; one inside the module itself would be found
        // instead of the archive.
        for (size_t i = 0; i + 9 < prefix.size(); ++i)
            if (std::equal(kMarker, kMarker + sizeof kMarker, prefix.begin() + ptrdiff_t(i)) &&
                prefix[i + 9] == kTypeMain)
                throw Failure("the module " + options.sfxModule +
                              " holds an archive marker (is it a self-extractor already?)");
        // A self-extractor made with it could never find its archive.
        if (prefix.size() > kModuleSearchLimit)
            throw Failure("the module " + options.sfxModule + " is " + std::to_string(prefix.size()) +
                          " bytes; a self-extractor finds its archive only within its first " +
                          std::to_string(kModuleSearchLimit) + " bytes");
    }
    CommentFields comment;
    if (options.hasComment) comment = MakeComment(options.comment, options);

    const bool solid = options.solid && options.level > 0;
    const bool encrypt = !options.password.empty();
    VolumeWriter writer(output, prefix, solid ? kMainSolid : 0, options.hasComment ? &comment : nullptr,
                        options.volumeSize);
    try {
        Progress progress(options);
        uint64_t total = 0, done = 0;
        for (const Source& s : sources) total += s.size;

        std::vector<PackItem> items(sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            const Source& s = sources[i];
            items[i].isFolder = s.isFolder;
            items[i].diskPath = s.diskPath;
            items[i].memory = s.memory;
            items[i].size = s.isLink ? 0 : s.size;  // a link's target is written below
            items[i].displayName = s.displayName;
        }
        PackSettings settings;
        settings.level = options.level;
        settings.solid = solid;
        settings.multimedia = options.multimedia;
        settings.encrypted = encrypt;
        settings.spill.folder = FolderOf(output);
        if (options.spillAbove) settings.spill.above = options.spillAbove;
        settings.threads =
            options.threads > 0 ? options.threads : int(std::max(1u, std::thread::hardware_concurrency()));
        // A large file is coded in pieces: the line moves with them.
        size_t shownItem = sources.size();
        settings.onProgress = [&](size_t i, uint64_t coded) {
            if (i != shownItem) {
                shownItem = i;
                progress.Show(sources[i].displayName, i, sources.size(), done + coded, total);
            } else {
                progress.Move(done + coded);
            }
        };
        PackItems(items, settings, [&](size_t i, PackedEntry& packed) {
            const Source& s = sources[i];
            progress.Show(s.displayName, i, sources.size(), done, total);
            FileHeaderFields h;
            h.name = s.storedName;
            if (!s.utf8Name.empty()) {
                h.name += '\0';
                h.name += s.utf8Name;
                h.flags |= kFileUtf8Name;
            }
            h.modified = s.dosTime;
            h.attributes = s.attributes;
            h.sourceSystem = s.sourceSystem;
            if (s.isFolder) {
                h.flags |= kWindowBitsFolder;
                PackedData none;
                writer.Add(h, none, nullptr);
                return;
            }
            // Every entry is enciphered from the start of the key.
            std::unique_ptr<vekw::StreamCipher> cipher;
            if (encrypt) {
                h.flags |= kFileEncrypted;
                cipher.reset(new vekw::StreamCipher(options.password.c_str()));
            }
            if (s.isLink) {
                // A link's target is stored as it is, outside any solid
                // stream, so that a listing can show it.
                PackedData target;
                target.Append(s.linkTarget);
                h.originalLength = uint32_t(s.linkTarget.size());
                h.contentCrc = Crc32(s.linkTarget.data(), s.linkTarget.size());
                h.method = '0';
                writer.Add(h, target, cipher.get());
                done += s.size;
                return;
            }
            h.originalLength = packed.originalLength;
            h.contentCrc = packed.crc;
            h.method = packed.method;
            if (packed.solidContinuation) h.flags |= kFileSolid;
            writer.Add(h, packed.data, cipher.get());
            packed.data.Clear();
            done += s.size;
        });
        progress.Clear();
        // A self-extractor is a program: it gets the execute bits the umask
        // allows.
        writer.Finish(!options.sfxModule.empty());
    } catch (...) {
        writer.Abort();
        throw;
    }
    if (created) *created = writer.Paths();
}

int Run(const std::function<void()>& body, std::string* error) {
    try {
        body();
        return 0;
    } catch (const std::bad_alloc&) {
        if (error) *error = "not enough memory";
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return 1;
}

}  // namespace

int CreateArchive(const std::string& output, const std::vector<std::string>& paths, const Options& options,
                  std::string* error, std::vector<std::string>* created) {
    return Run(
        [&] {
            if (paths.empty()) throw Failure("nothing to archive");
            std::vector<Source> sources;
            GatherPaths(output, paths, options, &sources);
            WriteArchive(output, sources, options, created);
        },
        error);
}

int CreateArchiveFromEntries(const std::string& output, const std::vector<InputEntry>& entries,
                             const Options& options, std::string* error) {
    return Run(
        [&] {
            std::vector<Source> sources;
            for (const InputEntry& e : entries) {
                const std::string& name = e.utf8Name.empty() ? e.storedName : e.utf8Name;
                if (name.empty() || (e.utf8Name.empty() && name.size() > kMaxStoredName))
                    throw Failure("stored names must be 1 to 259 bytes long");
                if (e.data.size() >= kTwoGiB)
                    throw Failure(name + ": files of 2 GiB or more cannot be archived");
                Source s;
                if (e.utf8Name.empty())
                    s.storedName = e.storedName;
                else
                    SetStoredNames(s, e.utf8Name, e.utf8Name);
                s.displayName = name;
                s.isFolder = e.isFolder;
                s.memory = &e.data;
                s.size = e.isFolder ? 0 : e.data.size();
                s.dosTime = e.dosTime;
                s.attributes = e.attributes;
                s.sourceSystem = e.sourceSystem;
                sources.push_back(s);
            }
            WriteArchive(output, sources, options, nullptr);
        },
        error);
}

}  // namespace vek
