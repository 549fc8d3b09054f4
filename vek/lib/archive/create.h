// Writing Vek archives: the library behind the `vek` archiver.  It walks
// folders or takes entries from memory, compresses each file with the
// version 2.0 method (or stores it), enciphers when a password is given,
// splits into volumes and puts a self-extracting module in front.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace vek {

enum class Multimedia { Auto, On, Off };

struct Options {
    int level = 3;  // 0 stores, 1 fastest .. 5 smallest
    bool solid = false;
    int threads = 0;  // 0: one per processor; the archive is the same for any number
    Multimedia multimedia = Multimedia::Auto;
    std::string password;     // empty: no encryption
    uint64_t volumeSize = 0;  // 0: one volume
    bool hasComment = false;
    std::string comment;       // comment text as given (CP437, and UTF-8 where CP437 cannot hold it)
    std::string sfxModule;     // empty: plain archive; else the module file to put in front
    bool dereference = false;  // store what symbolic links point to, not the links
    bool quiet = true;
    // The progress line also when standard error is not a terminal (one
    // line per update there); `quiet` still silences it.
    bool progressAlways = false;
    // Names left out, as tar's --exclude matches them: a shell pattern
    // ('*' also crosses '/') against the whole name or any tail of it that
    // starts after a '/', and what lies below a matching folder.
    std::vector<std::string> exclude;
    // Reproducible builds: a file time later than this (seconds since
    // 1970, UTC) is stored as this time; negative: times as they are.
    int64_t clampTime = -1;
    // Paths to archive that are relative are taken from this folder (the
    // current one when empty); the output and other files are not.
    std::string baseFolder;
    // Notes for the user (names changed to fit CP437, files passed over).
    // When empty, notes go to stderr unless `quiet` is set.
    std::function<void(const std::string&)> onNote;
    // An entry's packed data past this many bytes waits in a scratch file
    // beside the output, not in memory (0: 16 MiB).  Lowered by tests.
    size_t spillAbove = 0;
};

struct InputEntry {          // for tests: entries from memory
    std::string storedName;  // as stored, '\\' separators, already CP437
    std::string utf8Name;    // when set: the name in UTF-8 ('\\' separators), stored in
                             // CP437 and, where CP437 cannot hold it, in UTF-8 too
    bool isFolder = false;
    std::vector<uint8_t> data;
    uint32_t dosTime = 0x5A8C6000;  // any fixed DOS date/time
    uint32_t attributes = 0x20;     // stored Attributes value
    uint8_t sourceSystem = 3;       // 3: attributes carry Unix mode bits (e.g. 0100644)
};

// Both return 0 on success, else nonzero with a message in *error.  The
// archive appears at `output` (and its volumes beside it) only when it is
// complete; on failure nothing there has changed.  *created receives the
// names of the files written, first volume first.
int CreateArchive(const std::string& output, const std::vector<std::string>& paths, const Options& options,
                  std::string* error, std::vector<std::string>* created = nullptr);
int CreateArchiveFromEntries(const std::string& output, const std::vector<InputEntry>& entries,
                             const Options& options, std::string* error);

}  // namespace vek
