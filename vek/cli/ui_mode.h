// How the archiver's stand-in for the module's dialogs behaves, and the
// Ctrl+C that cancels an extraction.
#pragma once

#include <functional>
#include <string>

namespace vekcli {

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
// Sets the mode (ui_mode.cpp); while extracting, Ctrl+C is caught and read
// back by Interrupted().
void SetUiMode(const UiMode& mode);
const UiMode& CurrentUiMode();
bool Interrupted();

}  // namespace vekcli
