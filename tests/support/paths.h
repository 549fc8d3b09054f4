// Paths and folder trees for the tests and the fuzz harness: the one removal
// of a tree and the one lexical path resolution.  Plain C++ (no test
// framework), so that the fuzz targets link it too.
#pragma once

#include <string>

namespace support {

// Makes a fresh private folder under the temporary path ($TMPDIR, else
// /tmp) and returns its path; empty when it cannot.
std::string MakeTempFolder();

// Removes a file, a link or a folder with all it holds.  Links are removed,
// never followed; folders left without write or search rights (a folder
// extracted read-only) are opened up first.
void RemoveTree(const std::string& path);

// What ".." does at the root: the fence of the fuzz harness takes it as a
// climb out (Fails), the in-memory files behave as the system does, where
// "/.." is "/" (StaysAtRoot).
enum class AboveRoot { Fails, StaysAtRoot };

// Resolves `path` lexically: relative to the absolute folder `base` unless
// it begins with '/' or '\'; '\' and '/' both separate, "." is dropped and
// ".." takes one folder off.  `out` gets "/a/b" ("/" for the root); false
// when ".." climbs above the root and `above` is Fails.
bool ResolvePath(const std::string& base, const char* path, AboveRoot above, std::string* out);

}  // namespace support
