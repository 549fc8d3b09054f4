// Paths and folder trees: see paths.h.
#include "support/paths.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace support {

std::string MakeTempFolder() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the pattern falls back to "/tmp/vek-test-XXXXXX";
    // mkdtemp replaces the six X's and creates the folder with owner-only rights.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vek-test-XXXXXX";
    // mkdtemp writes the generated name into its argument, so the pattern is copied into a
    // writable, NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a link to a folder is unlinked rather than descended into;
    // a path that does not exist leaves nothing to do.
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (dirent* item = readdir(dir))
            if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0) names.push_back(item->d_name);
        // The folder is closed before the recursion, so a deep tree never holds one open handle
        // per level.
        closedir(dir);
        for (const std::string& name : names) RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
}

bool ResolvePath(const std::string& base, const char* path, AboveRoot above, std::string* out) {
    std::string whole;
    if (path[0] != '/' && path[0] != '\\') whole = base + "/";
    whole += path;
    std::vector<std::string> parts;
    std::string part;
    // The index runs one past the end and reads a virtual '/', which flushes the last part: base
    // "/a" with "b/../c" gives "/a/b/../c", then the parts a and c, then "/a/c".
    for (size_t i = 0; i <= whole.size(); ++i) {
        char c = i < whole.size() ? whole[i] : '/';
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            else if (above == AboveRoot::Fails)
                return false;
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    out->clear();
    for (const std::string& p : parts) *out += "/" + p;
    // A path that resolves to no parts, such as "a/..", is the root.
    if (out->empty()) *out = "/";
    return true;
}

}  // namespace support
