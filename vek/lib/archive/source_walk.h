// The entries of the paths given to archive: folders walked in name
// order, links stored as links (or followed), names made storable.
#pragma once

#include <string>
#include <vector>

#include "lib/archive/create.h"
#include "lib/archive/source.h"

namespace vek {

// Appends the entries of `paths` (taken from options.baseFolder when
// relative) to *out, leaving out the archive being written at `output`.
// Whether `name` (a path as shown, '/' between its parts) matches one of
// the --exclude `patterns` as tar matches them: the shell pattern against
// the whole name or any tail that starts after a '/', '*' crossing '/',
// and a match of a leading part of it (a folder) counting too.
bool ExcludedName(const std::vector<std::string>& patterns, const std::string& name);

void GatherPaths(const std::string& output, const std::vector<std::string>& paths, const Options& options,
                 std::vector<Source>* out);

}  // namespace vek
