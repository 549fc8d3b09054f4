// The command-line tool's own pieces: password sources, and the list and
// test commands, which read archives through the module's reader and
// decoder.
#pragma once

#include <functional>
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

struct InspectOptions {
    bool quiet = false;    // list: names only; test: failures only
    bool verbose = false;  // list: CRC-32, method and version of each entry
};

// Exit codes: 0 all well, 1 errors found.
int ListArchive(const std::string& path, const InspectOptions& options);
int TestArchive(const std::string& path, const std::string& password, const InspectOptions& options);

// ------------------------------------------------------------ extract

struct ExtractOptions {
    std::string destination;  // empty: the current folder
    enum Replace { Ask, All, None } replace = Ask;
    bool quiet = false;         // only error lines
    bool havePassword = false;  // else the module's question asks at the terminal
    std::string password;
};
// Unpacks through the module's own driver.  Returns the module's exit code:
// 0 clean, 1 errors counted or the destination not accessible, 2 a fatal
// stop, 3 cancelled.
int ExtractCommand(const std::string& archive, const ExtractOptions& options);

// ------------------------------------------------------------ the dialogs
// How the archiver's stand-in for the module's dialogs behaves
// (headless_ui.cpp).
struct UiMode {
    // Extracting: log lines on standard output (error lines only, on
    // standard error, when quiet); the replace, rename and password
    // questions asked at the terminal as the module asks them; Ctrl+C
    // cancels.  Otherwise every question takes its cancel answer.
    bool extracting = false;
    bool quiet = false;
    // When set, every log line (control characters escaped) goes here
    // instead of being printed.
    std::function<void(const std::string&)> logSink;
};
// Sets the mode (cli_ui.cpp); while extracting, Ctrl+C is caught and read
// back by Interrupted().
void SetUiMode(const UiMode& mode);
const UiMode& CurrentUiMode();
bool Interrupted();

}  // namespace vekcli
