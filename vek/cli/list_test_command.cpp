// vek list and vek test: their options, then the reading of the archive.
#include <stdio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/inspect.h"
#include "cli/password.h"

namespace vekcli {

int ListOrTestCommand(const std::string& command, const std::vector<std::string>& args) {
    PasswordSource passwordSource;
    // VEK_PASSWORD is the fallback when neither a file nor a prompt is given; `required` stays
    // unset, so an unset or empty variable is no error and yields an empty password, which
    // TestArchive passes on as no password.
    passwordSource.environment = true;
    InspectOptions inspect;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The password options belong to test only; given to list they reach the later branches,
        // which reject them as a usage error.
        if (command == "test" && IsOption(arg, "--password-file")) {
            if (!TakeValue(args, &i, "--password-file", &passwordSource.file))
                return Usage("--password-file needs a file");
        } else if (command == "test" && arg == "--password-prompt") {
            passwordSource.prompt = true;
        } else if (arg == "-q" || arg == "--quiet") {
            inspect.quiet = true;
        } else if (command == "list" && (arg == "-v" || arg == "--verbose")) {
            inspect.verbose = true;
        } else if (IsPasswordArgument(arg)) {
            return Usage(
                "passwords are never taken as arguments: use --password-file, "
                "--password-prompt or VEK_PASSWORD");
        } else if (arg == "--") {
            // Everything after "--" is positional, even names that begin with '-'.
            positional.insert(positional.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) return Usage(command + " needs exactly one ARCHIVE");
    if (inspect.quiet && inspect.verbose) return Usage("give one of -q and -v");
    // list ends here and never reads a password.
    if (command == "list") return FinishOutput(ListArchive(positional[0], inspect));
    std::string password, error;
    if (!ReadPassword(passwordSource, false, &password, &error)) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    return FinishOutput(TestArchive(positional[0], password, inspect));
}

}  // namespace vekcli
