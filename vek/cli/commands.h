// The commands of the command line, each from its arguments (those after
// the command's name) to the exit code.
#pragma once

#include <string>
#include <vector>

namespace vekcli {

int CreateCommand(const std::vector<std::string>& args);
// `command` is "list" or "test".
int ListOrTestCommand(const std::string& command, const std::vector<std::string>& args);
int ExtractCommandLine(const std::vector<std::string>& args);

}  // namespace vekcli
