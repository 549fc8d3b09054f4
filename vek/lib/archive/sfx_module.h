// The self-extracting module put in front of an archive.
#pragma once

#include <string>

#include "lib/format/bytes.h"

namespace vek {

// The bytes of the module file at `path`; fails when the module is empty,
// already holds an archive, or is too large for a self-extractor to find
// its archive behind it.
Bytes ReadSfxModule(const std::string& path);

}  // namespace vek
