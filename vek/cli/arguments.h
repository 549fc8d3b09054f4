// Reading the command line: options with values, the folder option, and
// the usage errors and the end of output that every command shares.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace vekcli {

// Prints the usage error `message` and returns the exit code 2.
int Usage(const std::string& message);
// The command whose help a usage error points to (none: the overview).
void SetUsageCommand(const std::string& command);

// Flushes standard output: returns `code`, or 1 with a message when the
// output could not all be written.
int FinishOutput(int code = 0);

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* value);

// The option `name`, alone or as "name=VALUE".
bool IsOption(const std::string& arg, const std::string& name);

// Options that would put a password on the command line (refused).
bool IsPasswordArgument(const std::string& arg);

// The folder option of create and extract: -C DIR, -CDIR, --directory DIR
// or --directory=DIR.
bool IsFolderOption(const std::string& arg);
// Takes the folder option's value at args[*i] (moving *i past a value given
// apart).  Returns 0, or the exit code of the usage error it printed when
// the value is missing or empty.
int TakeFolder(const std::vector<std::string>& args, size_t* i, std::string* folder);

}  // namespace vekcli
