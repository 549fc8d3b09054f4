// The command-line tool's own pieces: password sources, and the list and
// test commands, which read archives through the module's reader and
// decoder.
#pragma once

#include <string>

namespace vekcli {

// Where a password comes from: a file (its first line), the terminal (no
// echo), or the environment variable VEK_PASSWORD.  Reading archives takes
// VEK_PASSWORD when neither other source is given; making one takes it only
// when asked (--password-env), so that a variable left set never encrypts.
struct PasswordSource {
    std::string file;
    bool prompt = false;
    bool environment = false;
    bool required = false;  // the environment must give one
};

// Fills *password (empty when no source gives one).  `confirm` asks twice
// at the terminal.  Returns false with a message in *error.
bool ReadPassword(const PasswordSource& source, bool confirm, std::string* password,
                  std::string* error);

struct InspectOptions {
    bool quiet = false;    // list: names only; test: failures only
    bool verbose = false;  // list: CRC-32, method and version of each entry
};

// Exit codes: 0 all well, 1 errors found.
int ListArchive(const std::string& path, const InspectOptions& options);
int TestArchive(const std::string& path, const std::string& password, const InspectOptions& options);

}  // namespace vekcli
