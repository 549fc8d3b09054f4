// The check of the entries' names against each other.
#pragma once

#include <vector>

#include "lib/archive/create.h"
#include "lib/archive/source.h"

namespace vek {

// Two entries whose stored names (the UTF-8 name where there is one) are
// equal would be one file at extraction: an error.  Names equal but for case
// are both stored, as a POSIX system keeps them apart, with a note: extracted
// on Windows, the second is refused.  For a Windows self-extractor, names
// that Windows changes or takes for a device (NUL, con.txt, "a.txt.") are
// noted too.  Names that differ but share their
// CP437 form are fine too: readers that know only CP437 names will ask to
// replace one with the other, which a note says.
void CheckCollisions(const std::vector<Source>& sources, const Options& options);

}  // namespace vek
