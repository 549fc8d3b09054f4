// An in-memory stand-in for the module's files, for the fuzz targets: while
// it is on, every file and folder operation of the platform layer is served
// from a tree held in memory (the archive put there by the target, and the
// folders and outputs the extraction makes), so that an input costs no
// system call.  Written files keep their size only: nothing reads them back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzz {

// Turns the memory files on with an empty tree holding the folder
// `current` (an absolute path, which also serves as the current folder),
// or off.  Paths are resolved lexically: '\' and '/' separate, ".." takes
// one folder off.
void MemoryFilesOn(const std::string& current);
void MemoryFilesOff();
bool MemoryFilesActive();

// Puts a file with these bytes into the tree (its folder is made as
// needed).  The bytes are not copied: they must stay until the next
// MemoryFilesOn or MemoryFilesOff.
void MemoryPutFile(const std::string& path, const uint8_t* data, size_t size);

// The number of files open in memory (a target checks that none is left).
int MemoryOpenFiles();

// The current folder for resolving relative paths: the memory one while it
// is on, else the process's.
bool CurrentFolder(std::string* out);

// Used by the harness's guarded operations while the memory files are on.
namespace memory {
int OpenFile(const char* path, int access, int create);
int MakeFolder(const char* path);
int RemoveFile(const char* path);
void RemoveTree(const char* path);
}  // namespace memory

}  // namespace fuzz
