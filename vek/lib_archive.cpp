// Writing an archive: gather the entries (from folders on disk or from
// memory), pack each one (stored, compressed, solid, enciphered), and lay
// the blocks into one file or a set of volumes, optionally behind a
// self-extracting module.

#include "lib_archive.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "lib_compress.h"
#include "lib_format.h"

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
    std::string displayName;  // as the user knows it
    bool isFolder = false;
    std::string diskPath;               // empty: the data is in memory
    const std::vector<uint8_t>* memory = nullptr;
    uint64_t size = 0;
    uint32_t dosTime = 0;
    uint32_t attributes = 0;
    uint8_t sourceSystem = 3;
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
    explicit Progress(const Options& options)
        : on_(!options.quiet && isatty(2)) {}
    ~Progress() { Clear(); }
    void Show(const std::string& name, size_t index, size_t count, uint64_t done, uint64_t total) {
        if (!on_) return;
        int percent = total ? int(done * 100 / total) : 100;
        std::string shown = name.size() > 50 ? "..." + name.substr(name.size() - 47) : name;
        fprintf(stderr, "\r\033[K%3d%% [%zu/%zu] %s", percent, index + 1, count, shown.c_str());
        fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (shown_) fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    bool on_;
    bool shown_ = false;
};

// ------------------------------------------------------------ volumes

// Writes the blocks, splitting entries across volumes when a size is set.
// Every volume is a complete archive: marker, main header, file headers.
class VolumeWriter {
public:
    VolumeWriter(const std::string& first, const Bytes& prefix, uint16_t mainFlags,
                 const CommentFields* comment, uint64_t volumeSize)
        : prefix_(prefix), flags_(mainFlags), comment_(comment), capacity_(volumeSize ? volumeSize : kTwoGiB - 1),
          split_(volumeSize != 0) {
        try {
            Open(first);
        } catch (...) {
            Abort();
            throw;
        }
    }
    ~VolumeWriter() {
        if (file_) fclose(file_);
    }

    void Add(const FileHeaderFields& whole, const Bytes& packed) {
        const uint64_t headerSize = kFileHeaderFixed + whole.name.size();
        const uint64_t total = packed.size();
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
            if (!last) {
                h.flags |= kFileToNext;
                // A part that continues carries the CRC of its own packed
                // bytes as stored; the last part the CRC of the whole file.
                h.contentCrc = Crc32(packed.data() + offset, size_t(part));
            }
            Write(FileHeaderBytes(h));
            Write(packed.data() + offset, size_t(part));
            ++entriesHere_;
            offset += part;
            if (last) break;
            continued = true;
            Open(NextVolumeName(paths_.back()));
        }
    }

    void Finish() {
        if (file_ && fclose(file_) != 0) {
            file_ = nullptr;
            throw Failure("cannot write " + paths_.back());
        }
        file_ = nullptr;
    }

    // Removes everything written so far.
    void Abort() {
        if (file_) fclose(file_);
        file_ = nullptr;
        for (const std::string& path : paths_) remove(path.c_str());
    }

    const std::vector<std::string>& Paths() const { return paths_; }

private:
    void Open(const std::string& path) {
        Finish();
        // Unlink first so that a link at the output path is replaced, not
        // followed.
        unlink(path.c_str());
        file_ = fopen(path.c_str(), "wb");
        if (!file_) throw Failure("cannot create " + path);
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
    void Write(const uint8_t* data, size_t size) {
        if (size && fwrite(data, 1, size, file_) != size)
            throw Failure("cannot write " + paths_.back());
        used_ += size;
    }

    Bytes prefix_;
    uint16_t flags_;
    const CommentFields* comment_;
    uint64_t capacity_;
    bool split_;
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

// Converts one name component from the system's UTF-8 into CP437.  A
// backslash inside a component would read as a folder separator in the
// archive, so it becomes '_' as well.
std::string StoredComponent(const std::string& component, size_t* replaced) {
    std::string out = Utf8ToCp437(component, replaced);
    for (char& c : out)
        if (c == '\\') {
            c = '_';
            ++*replaced;
        }
    return out;
}

// What the walk leaves out: the archive being written, which may lie inside
// a folder being archived.
struct WalkContext {
    const Options& options;
    struct stat output;
    bool outputExists;
};

void AddTree(const fs::path& path, const std::string& stored, const std::string& shown,
             const WalkContext& walk, bool topLevel, std::vector<Source>* out) {
    const Options& options = walk.options;
    struct stat st;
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
    if (stored.size() > kMaxStoredName)
        throw Failure(shown + ": the stored name is longer than " + std::to_string(kMaxStoredName) +
                      " bytes");
    Source s;
    s.storedName = stored;
    s.displayName = shown;
    s.dosTime = DosTimeFromUnix(int64_t(st.st_mtime));
    s.attributes = uint32_t(st.st_mode) & 0177777;
    s.sourceSystem = 3;
    if (S_ISDIR(st.st_mode)) {
        s.isFolder = true;
        out->push_back(s);
        std::vector<fs::path> children;
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        if (ec) throw Failure("cannot read the folder " + shown + ": " + ec.message());
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children) {
            std::string name = child.filename().string();
            size_t replaced = 0;
            std::string storedChild = stored + "\\" + StoredComponent(name, &replaced);
            std::string shownChild = shown + "/" + name;
            if (replaced)
                Note(options, shownChild + ": stored as " + Cp437ToUtf8(storedChild) +
                                  " ('_' for characters CP437 cannot hold)");
            AddTree(child, storedChild, shownChild, walk, false, out);
        }
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        Note(options, "skipping " + shown + ": not a regular file or folder");
        return;
    }
    if (uint64_t(st.st_size) >= kTwoGiB)
        throw Failure(shown + ": files of 2 GiB or more cannot be archived");
    s.diskPath = path.string();
    s.size = uint64_t(st.st_size);
    out->push_back(s);
}

void GatherPaths(const std::string& output, const std::vector<std::string>& paths,
                 const Options& options, std::vector<Source>* out) {
    WalkContext walk{options, {}, false};
    walk.outputExists = stat(output.c_str(), &walk.output) == 0;
    for (const std::string& given : paths) {
        if (given.empty()) throw Failure("an empty path was given");
        // Names are stored relative to the parent of each path given.
        fs::path full = fs::absolute(fs::path(given)).lexically_normal();
        if (!full.has_filename() && full.has_parent_path() && full != full.root_path())
            full = full.parent_path();
        std::string name = full.filename().string();
        if (name.empty() || name == "." || name == "..")
            throw Failure(given + ": cannot tell a name to store it under");
        size_t replaced = 0;
        std::string stored = StoredComponent(name, &replaced);
        if (replaced)
            Note(options, given + ": stored as " + Cp437ToUtf8(stored) +
                              " ('_' for characters CP437 cannot hold)");
        AddTree(full, stored, given, walk, true, out);
    }
}

// ------------------------------------------------------------ the writer

CommentFields MakeComment(const std::string& given, const Options& options) {
    std::string text = given;
    if (IsValidUtf8(text)) {
        size_t replaced = 0;
        text = Utf8ToCp437(text, &replaced);
        if (replaced)
            Note(options, "comment: " + std::to_string(replaced) +
                              " characters CP437 cannot hold were stored as '_'");
    }
    // The comment block must fit inside the main header's 16-bit length.
    if (text.size() > 0xFFFF - kMainHeaderFixed - kCommentHeaderFixed)
        throw Failure("the comment is too long (at most 65509 bytes)");
    CommentFields c;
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

void WriteArchive(const std::string& output, const std::vector<Source>& sources,
                  const Options& options) {
    if (options.level < 0 || options.level > 5) throw Failure("the level must be 0 to 5");
    if (options.volumeSize >= kTwoGiB) throw Failure("volumes must stay under 2 GiB");
    if (options.password.size() > 127) throw Failure("the password is longer than 127 bytes");
    if (options.password.find('\0') != std::string::npos)
        throw Failure("the password holds a NUL character");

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
        if (prefix.size() > kModuleSearchLimit)
            Note(options, "the module " + options.sfxModule + " is " + std::to_string(prefix.size()) +
                              " bytes; a self-extractor finds its archive only within its first " +
                              std::to_string(kModuleSearchLimit) + " bytes");
    }
    CommentFields comment;
    if (options.hasComment) comment = MakeComment(options.comment, options);

    const bool solid = options.solid && options.level > 0;
    const bool encrypt = !options.password.empty();
    VolumeWriter writer(output, prefix, solid ? kMainSolid : 0,
                        options.hasComment ? &comment : nullptr, options.volumeSize);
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
            items[i].size = s.size;
            items[i].displayName = s.displayName;
        }
        PackSettings settings;
        settings.level = options.level;
        settings.solid = solid;
        settings.multimedia = options.multimedia;
        settings.encrypted = encrypt;
        settings.threads = options.threads > 0 ? options.threads
                                               : int(std::max(1u, std::thread::hardware_concurrency()));
        PackItems(items, settings, [&](size_t i, PackedEntry& packed) {
            const Source& s = sources[i];
            progress.Show(s.displayName, i, sources.size(), done, total);
            FileHeaderFields h;
            h.name = s.storedName;
            h.modified = s.dosTime;
            h.attributes = s.attributes;
            h.sourceSystem = s.sourceSystem;
            if (s.isFolder) {
                h.flags = kWindowBitsFolder;
                writer.Add(h, Bytes());
                return;
            }
            h.originalLength = packed.originalLength;
            h.contentCrc = packed.crc;
            h.method = packed.method;
            if (packed.solidContinuation) h.flags |= kFileSolid;
            if (encrypt) {
                h.flags |= kFileEncrypted;
                EncipherData(options.password, &packed.data);
            }
            writer.Add(h, packed.data);
            done += s.size;
        });
        progress.Clear();
        writer.Finish();
    } catch (...) {
        writer.Abort();
        throw;
    }
    if (!options.sfxModule.empty()) {
        // A self-extractor is a program: give it the execute bits the
        // umask allows.
        mode_t mask = umask(0);
        umask(mask);
        chmod(writer.Paths().front().c_str(), 0777 & ~mask);
    }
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

int CreateArchive(const std::string& output, const std::vector<std::string>& paths,
                  const Options& options, std::string* error) {
    return Run(
        [&] {
            if (paths.empty()) throw Failure("nothing to archive");
            std::vector<Source> sources;
            GatherPaths(output, paths, options, &sources);
            WriteArchive(output, sources, options);
        },
        error);
}

int CreateArchiveFromEntries(const std::string& output, const std::vector<InputEntry>& entries,
                             const Options& options, std::string* error) {
    return Run(
        [&] {
            std::vector<Source> sources;
            for (const InputEntry& e : entries) {
                if (e.storedName.empty() || e.storedName.size() > kMaxStoredName)
                    throw Failure("stored names must be 1 to 259 bytes long");
                if (e.data.size() >= kTwoGiB)
                    throw Failure(e.storedName + ": files of 2 GiB or more cannot be archived");
                Source s;
                s.storedName = e.storedName;
                s.displayName = e.storedName;
                s.isFolder = e.isFolder;
                s.memory = &e.data;
                s.size = e.isFolder ? 0 : e.data.size();
                s.dosTime = e.dosTime;
                s.attributes = e.attributes;
                s.sourceSystem = e.sourceSystem;
                sources.push_back(s);
            }
            WriteArchive(output, sources, options);
        },
        error);
}

}  // namespace vek
