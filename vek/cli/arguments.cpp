/*
 * Shared command-line helpers: reading option values given apart or after "=", spotting the
 * password and folder options, printing usage errors that point to a command's help, and flushing
 * standard output so a failed write becomes exit code 1. The only shared state is the command name
 * that SetUsageCommand stores and Usage reads, so it must be set before a usage error is printed.
 * TakeValue and TakeFolder move the caller's index past a value given as a separate argument.
 */
#include "cli/arguments.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace vekcli {

// Standard output is buffered: whether everything reached it shows only
// when it is flushed.  A listing that could not be written is a failure.
int FinishOutput(int code) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vek: cannot write to standard output: %s\n", strerror(errno));
        return 1;
    }
    return code;
}

namespace {
// Empty until SetUsageCommand runs; while empty, usage errors point to the general help.
std::string usageCommand;
}  // namespace

void SetUsageCommand(const std::string& command) { usageCommand = command; }

int Usage(const std::string& message) {
    if (usageCommand.empty())
        fprintf(stderr, "vek: %s\nTry 'vek --help'.\n", message.c_str());
    else
        fprintf(stderr, "vek: %s\nTry 'vek %s --help'.\n", message.c_str(), usageCommand.c_str());
    return 2;
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* value) {
    const std::string& arg = args[*i];
    if (arg == name) {
        // A trailing "--name" with nothing after it fails and leaves *i unchanged.
        if (*i + 1 >= args.size()) return false;
        *value = args[++*i];
        return true;
    }
    // Matching name plus "=" keeps "--directoryX" from being taken as "--directory".
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        *value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

bool IsOption(const std::string& arg, const std::string& name) {
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

bool IsPasswordArgument(const std::string& arg) {
    // Any argument that begins with "-p" counts, so "-psecret" is caught as well as "-p secret".
    return IsOption(arg, "--password") || IsOption(arg, "-p") || arg.compare(0, 2, "-p") == 0;
}

bool IsFolderOption(const std::string& arg) {
    return arg == "-C" || arg.compare(0, 2, "-C") == 0 || IsOption(arg, "--directory");
}

int TakeFolder(const std::vector<std::string>& args, size_t* i, std::string* folder) {
    const std::string& arg = args[*i];
    if (arg == "-C") {
        if (*i + 1 >= args.size()) return Usage("-C needs a folder");
        *folder = args[++*i];
    } else if (arg[1] == 'C') {
        *folder = arg.substr(2);
    } else if (!TakeValue(args, i, "--directory", folder)) {
        return Usage("--directory needs a folder");
    }
    // "--directory=" also lands here with an empty value.
    if (folder->empty()) return Usage("-C needs a folder");
    return 0;
}

}  // namespace vekcli
