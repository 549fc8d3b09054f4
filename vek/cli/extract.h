// The extract command, through the module's own driver.
#pragma once

#include <string>

namespace vekcli {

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

}  // namespace vekcli
