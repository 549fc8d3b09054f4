// The help texts: an overview of the commands and one text per command.
#pragma once

#include <string>

namespace vekcli {

// The help of `command` ("create", "extract" or "x", "list", "test"; empty
// for the overview), or null for a name that is no command.
const char* HelpText(const std::string& command);

}  // namespace vekcli
