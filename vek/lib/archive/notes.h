// Notes for the user while an archive is written.
#pragma once

#include <string>

#include "lib/archive/create.h"

namespace vek {

// Hands `text` to options.onNote, else prints it on standard error unless
// the run is quiet.
void Note(const Options& options, const std::string& text);

}  // namespace vek
