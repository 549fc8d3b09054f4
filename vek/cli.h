// The command-line tool's own pieces: password sources, and the list and
// test commands, which read archives through the module's reader and
// decoder.
#pragma once

#include <string>

namespace vekcli {

// Where a password comes from: a file (its first line), the terminal (no
// echo), or the environment variable VEK_PASSWORD when neither is given.
struct PasswordSource {
    std::string file;
    bool prompt = false;
};

// Fills *password (empty when no source gives one).  `confirm` asks twice
// at the terminal.  Returns false with a message in *error.
bool ReadPassword(const PasswordSource& source, bool confirm, std::string* password,
                  std::string* error);

// Exit codes: 0 all well, 1 errors found.
int ListArchive(const std::string& path);
int TestArchive(const std::string& path, const std::string& password);

}  // namespace vekcli
