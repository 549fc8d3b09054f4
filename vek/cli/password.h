// Where the command line takes a password from.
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
bool ReadPassword(const PasswordSource& source, bool confirm, std::string* password, std::string* error);

}  // namespace vekcli
