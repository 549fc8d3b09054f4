// The note on links that point outside the stored tree.
#pragma once

#include <vector>

#include "lib/archive/create.h"
#include "lib/archive/source.h"

namespace vek {

// Links whose target is absolute or climbs out of the stored tree point
// outside what is extracted; the module makes them as stored.  Noted once,
// in one line, with a few of them named.
void NoteOutsideLinks(const std::vector<Source>& sources, const Options& options);

}  // namespace vek
