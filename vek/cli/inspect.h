// The list and test commands, which read archives through the module's
// reader and decoder.
#pragma once

#include <string>

namespace vekcli {

struct InspectOptions {
    bool quiet = false;    // list: names only; test: failures only
    bool verbose = false;  // list: CRC-32, method and version of each entry
};

// Exit codes: 0 all well, 1 errors found.
int ListArchive(const std::string& path, const InspectOptions& options);
int TestArchive(const std::string& path, const std::string& password, const InspectOptions& options);

}  // namespace vekcli
