// Files named on the command line read whole.
#pragma once

#include <string>

namespace vekcli {

// Reads the file at `path` into *text; false when it cannot be read, with
// errno saying why.
bool ReadTextFile(const std::string& path, std::string* text);

}  // namespace vekcli
