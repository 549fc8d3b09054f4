#include "lib/archive/source_walk.h"

#include <fnmatch.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/base.h"
#include "lib/archive/failure.h"
#include "lib/archive/notes.h"
#include "lib/format/dos_time.h"

namespace fs = std::filesystem;

namespace vek {

namespace {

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

// A file's time as stored: clamped to options.clampTime when that is set.
uint32_t StoredTime(const Options& options, int64_t modified) {
    if (options.clampTime >= 0 && modified > options.clampTime) modified = options.clampTime;
    return DosTimeFromUnix(modified);
}

}  // namespace

bool ExcludedName(const std::vector<std::string>& patterns, const std::string& name) {
    // The name as shown, without the leading '/' of an absolute path.
    size_t start = name.find_first_not_of('/');
    if (start == std::string::npos) return false;
    for (const std::string& pattern : patterns)
        for (size_t at = start; at < name.size();) {
            if (fnmatch(pattern.c_str(), name.c_str() + at, FNM_LEADING_DIR) == 0) return true;
            at = name.find('/', at);
            if (at == std::string::npos) break;
            at = name.find_first_not_of('/', at);
            if (at == std::string::npos) break;
        }
    return false;
}

namespace {

// What the walk leaves out: the archive being written, which may lie inside
// a folder being archived.
struct WalkContext {
    const Options& options;
    struct stat output;
    bool outputExists;
    mutable bool specialBitsNoted = false;
    // The folders being walked, from the top down to the current one: a
    // link followed to one of them would lead round without end.
    mutable std::vector<std::pair<dev_t, ino_t>> walking;
};

// A symbolic link inside a tree is stored as itself: its Unix mode, and its
// target as the data.
void AddLink(const fs::path& path, const std::string& stored, const std::string& shown,
             const struct stat& link, const WalkContext& walk, std::vector<Source>* out) {
    std::vector<char> target(size_t(link.st_size) + 256);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || size_t(n) >= target.size()) throw Failure("cannot read the link " + shown);
    Source s;
    SetStoredNames(s, stored, shown);
    s.displayName = shown;
    s.dosTime = StoredTime(walk.options, int64_t(link.st_mtime));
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
    if (!options.exclude.empty() && ExcludedName(options.exclude, shown)) return;
    struct stat st;
    // A link given as a path is followed, as asked; inside a tree a link is
    // stored as a link unless its target is wanted instead.
    if (!topLevel && !options.dereference && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        AddLink(path, stored, shown, st, walk, out);
        return;
    }
    if (stat(path.c_str(), &st) != 0) {
        if (lstat(path.c_str(), &st) == 0) {
            Note(options, "skipping " + shown + ": a link to nothing");
            return;
        }
        throw Failure("cannot find " + shown);
    }
    // A link to a folder (with --dereference, or given as a path) stores
    // what the folder holds, as tar -h does; one that leads back into a
    // folder being walked would never end, and fails the run.
    if (S_ISDIR(st.st_mode) && std::find(walk.walking.begin(), walk.walking.end(),
                                         std::make_pair(st.st_dev, st.st_ino)) != walk.walking.end())
        throw Failure(shown + ": a link to a folder that holds it; its contents would never end");
    if (walk.outputExists && st.st_dev == walk.output.st_dev && st.st_ino == walk.output.st_ino) {
        Note(options, "skipping " + shown + ": the archive being written");
        return;
    }
    Source s;
    SetStoredNames(s, stored, shown);
    s.displayName = shown;
    s.dosTime = StoredTime(options, int64_t(st.st_mtime));
    s.attributes = uint32_t(st.st_mode) & 0170777;
    if ((st.st_mode & 07000) != 0 && !walk.specialBitsNoted) {
        Note(options, shown + ": setuid, setgid and sticky bits are not kept (nor on any other file)");
        walk.specialBitsNoted = true;
    }
    s.sourceSystem = 3;
    if (S_ISDIR(st.st_mode)) {
        s.isFolder = true;
        out->push_back(s);
        walk.walking.emplace_back(st.st_dev, st.st_ino);
        AddChildren(path, stored, shown, walk, out);
        walk.walking.pop_back();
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

}  // namespace

void GatherPaths(const std::string& output, const std::vector<std::string>& paths, const Options& options,
                 std::vector<Source>* out) {
    WalkContext walk{options, {}, false, false, {}};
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
            walk.walking.emplace_back(st.st_dev, st.st_ino);
            AddChildren(full, "", trimmed == "." ? "" : trimmed.substr(0, trimmed.size() - 2), walk, out);
            walk.walking.pop_back();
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

}  // namespace vek
