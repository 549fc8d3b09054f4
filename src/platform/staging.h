// The file layer's view of an open transaction (staging.cpp): the calls of
// fileio.cpp that make, find or remove something in the destination go
// through these while StagingActive says so.
#pragma once

#include "platform.h"
#include "system.h"

// A transaction is open and its destination holds things made before it.
int StagingActive();
// The name under which `path` is made now, in `out` (0 when it is its own).
int StagedPath(const char* path, char* out);
// The final name of a staged one, for messages; `staged` itself otherwise.
const char* FinalPathOf(const char* staged);
int StagedExists(const char* path);
NativeFile StagedOpen(const char* path, int create);
int StagedMakeFolder(const char* path);  // as PlatMakeFolder
int StagedRemove(const char* path);      // as PlatRemoveFile
int StagedMakeLink(const char* path, const char* target);
