// Safe output for the archiver: every file it makes (the archive, each
// volume) is written under a temporary name in the folder of its final
// place and renamed there only when the whole archive is complete.  A failed
// or interrupted run therefore leaves no partial archive and never touches
// the file it would have replaced.  Nothing but a regular file is ever
// replaced: a device, FIFO, socket or folder at the output path is refused;
// a symbolic link is written through (its target is replaced), as the usual
// archivers do, except a link of another user in a sticky folder or one
// anybody may write to, which is refused as the kernel would refuse to
// follow it.  The folder of each file is held open from its start to its
// rename, and the rename replaces only the very file that was checked (or
// makes a new name that was free when checked).
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vek {

class PendingOutputs {
public:
    PendingOutputs();
    // Removes every temporary file that was not put in place.
    ~PendingOutputs();
    PendingOutputs(const PendingOutputs&) = delete;
    PendingOutputs& operator=(const PendingOutputs&) = delete;

    // Starts the file that will become `path`.  Returns the stream to write
    // to, or null with the reason in *error (nothing is left behind then).
    FILE* Begin(const std::string& path, std::string* error);
    // Closes the stream of the file begun last; false with *error when the
    // data could not all be written.
    bool Close(std::string* error);
    // Marks the first file as a program: it gets the execute bits the umask
    // allows.
    void SetExecutable(bool executable) { executable_ = executable; }
    // Puts every file in its place, in the order they were begun.  Closes
    // the last stream first.  False with *error when one could not be moved.
    bool Commit(std::string* error);
    // Removes every temporary file now.
    void Discard();

private:
    struct Pending {
        std::string temporary;      // its path, for the cleanup after a signal
        std::string target;         // the file the temporary replaces (links resolved)
        int folder = -1;            // the folder of both, held from Begin to the rename
        std::string leaf;           // the target's name in it
        std::string temporaryLeaf;  // the temporary's
        dev_t temporaryDevice = 0;
        ino_t temporaryInode = 0;
        int temporaryHeld = -1;  // the temporary file, held open until the rename
        bool existed = false;    // the target was a regular file, this one:
        int held = -1;           // held open, so that its identity cannot pass to another file
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
    };
    // Closes what `p` holds open.
    static void Release(Pending& p);
    std::vector<Pending> pending_;
    FILE* current_ = nullptr;
    bool executable_ = false;
};

// The regular file that writing to `path` would replace: symbolic links are
// followed to their target (which may not exist yet).  Returns false with a
// message when that is anything but a regular file or a new name, or when a
// link on the way belongs to another user (neither us nor the folder's
// owner) in a sticky folder or one anybody may write to.
bool ResolveOutputTarget(const std::string& path, std::string* target, bool* exists, mode_t* mode,
                         std::string* error);

// A scratch file in `folder` that has no name: it is removed as it is
// created, so that it goes away when its descriptor is closed, whether the
// run succeeds, fails or is killed.  Returns the descriptor, or -1 with the
// reason in *error.
int OpenScratchFile(const std::string& folder, std::string* error);

// The folder a file at `path` goes into ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace vek
