// Helpers for the reliability tests (corruption sweep, faults): snapshots of
// folder trees, the block layout of an archive, and runs of the module in a
// child process (in-process with the scripted user interface, or the built
// program itself).  Folders and archives come from support/fixtures.h.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rel {

using Bytes = std::vector<uint8_t>;

// Everything under a folder, by relative path: a file's content, "<dir>" for
// a folder, "<link>" and the target for a symbolic link.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const std::string& folder);
std::string Describe(const Tree& tree);

// Offsets at which the blocks of an intact archive begin, the end of the
// file last: cutting the file at one of them leaves a whole, shorter archive.
std::vector<size_t> BlockStarts(const Bytes& archive);

struct Outcome {
    bool Exited = false;
    int Code = -1;   // exit code when Exited
    int Signal = 0;  // the signal that ended it otherwise
    bool TimedOut = false;
    // stdout and stderr of a program run; the log lines of a module run.
    std::string Output;
    std::string Text() const;
};

// Runs `body` in a forked child (stdin from /dev/null) and returns how the
// child ended; `body`'s result is its exit code.  A child still running
// after `seconds` is killed and reported as timed out.
Outcome RunInChild(const std::function<int()>& body, int seconds = 60);

// The module's run in a child, as the entry runs it with the silent switch:
// start dialog, comment and script, extraction of the archive in `archive`
// into `dest` (made the current folder first), and the exit code the process
// would end with.  `setup` runs in the child first, after the shell state was
// reset and the silent switch set: queue scripted answers there, clear
// SilentStart, set limits, and so on.
Outcome RunModule(const std::string& archive, const std::string& dest,
                  const std::function<void()>& setup = nullptr, int seconds = 60);

// Runs a program with stdin from /dev/null, collecting its output.
struct ProgramRun {
    std::vector<std::string> Args;  // Args[0] is the program
    std::string Folder;             // current folder; empty: unchanged
    std::vector<std::string> Env;   // NAME=value additions
    int64_t FileSizeLimit = -1;     // RLIMIT_FSIZE, bytes; -1: none
    int Seconds = 60;
    // Sends SIGINT once this path exists (polled), when not empty.
    std::string InterruptWhenExists;
};
Outcome RunProgram(const ProgramRun& run);

// The module program, when it is small enough to carry an archive (the
// archive is searched for in the first 128 KiB only; sanitizer builds are
// larger); else empty.
std::string SmallModule(const char* binaryDir);

}  // namespace rel
