// Helpers shared inside the POSIX platform layer: the system half (sys_*),
// the terminal user interface (tui_*) and the process code.  The core never
// includes this header.
#pragma once

#include "../platform.h"

// Longest system path the layer forms (the core's paths are shorter; the
// current folder joined with a name may be longer).
enum { PosixPathSize = 4096 };

// Keeps the program's arguments; the entry calls this before anything else.
void PosixSetArguments(int argc, char** argv);
int PosixArgumentCount();
char** PosixArguments();
// Only the first `count` arguments (the program name included) may hold the
// silent switch: those after "--" belong to Setup alone.
void PosixLimitSwitchScan(int count);
// Set by the user interface: takes a request to end the run (Ctrl+C,
// SIGTERM, SIGHUP) that came and was not yet acted on; 1 when there was one.
// A Setup program is not started after such a request.  May be null.
extern int (*PosixEndRequested)();
// The folder the module was started in, read before anything changes it
// (empty when unknown).
const char* PosixStartFolder();

// Turns a module path into the system's form: every '\' becomes '/'.
// Returns the length, or 0 (and an empty `out`) when it does not fit.
u32 PosixSystemPath(const char* path, char* out, u32 size);

// Opens the folder that holds the last component of the system path `path`
// without following a symbolic link on the way and without leaving the
// starting folder by a ".." the path does not spell out: a relative path
// starts from the destination held for the extraction (PlatHoldFolder), else
// from the current folder; it is opened with openat2 (beneath, no links)
// where the kernel has it, else component by component with O_NOFOLLOW |
// O_DIRECTORY.  An absolute path's folders are the caller's own choice and
// are opened as given.  Returns the folder's descriptor (or AT_FDCWD, or the
// held destination, for a bare name) and points `*leaf` at the last
// component; -1 on failure with errno set.  While an extraction holds its
// destination, the last parent folder stays open for the next call.  Always
// release the result with PosixCloseParent, which closes only what is not
// kept.  May shorten `path` (trailing slashes).
int PosixOpenParent(char* path, const char** leaf);
void PosixCloseParent(int fd);
// Whether the file system of `path` is mounted noexec: 1, 0, or -1 when
// the system does not say.
int PosixNoexec(const char* path);
// Removes `name` in the folder `dir`: a file or link as itself, a folder
// with everything in it, depth first, never following a link and never
// onto another file system mounted inside it.
void PosixRemoveAt(int dir, const char* name);
// The same, making missing folders on the way first (mode 0777 less the
// umask), so that the last component can be made beneath its parent with
// any *at call (openat, mkdirat, symlinkat ...).
int PosixOpenParentMaking(char* path, const char** leaf);
// 1 when folders are opened with openat2, 0 when by the walk.
int PosixFolderCalls();

// The home folder of the user the module runs as, or null.
const char* PosixHomeFolder();

// The permission bits removed from stored modes: the umask's, none as root
// (read once, then cached).
unsigned PosixUmask();

// The time a DOS date and time of the local zone stands for, in seconds
// since the epoch; -1 for a value that is no date (the file is then left
// with its time).
long long PosixDosTime(u32 dosDateTime);
// The permission bits PlatApplyFileAttributes gives the open `file`, or -1
// when it leaves them.
int PosixFileMode(NativeFile file, u32 attributes, s32 unixMode);

// Remembers errno as the layer's last error (EEXIST reads as 183).
void PosixSetLastError(int error);
// A last error of the layer's own, beside errno's values: the name is in
// use by something that is not a regular file (a FIFO, device or socket).
enum { PosixNotRegular = 0x10000 };

// Unicode code points of the CP437 characters 0x80..0xFF.
extern const u16 Cp437High[128];
// Writes the UTF-8 form of `codePoint` into `out` (room for 3 bytes);
// returns the number of bytes.
u32 PosixEncodeUtf8(u32 codePoint, char* out);
