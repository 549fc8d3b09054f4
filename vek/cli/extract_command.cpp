// vek extract: its options, then the extraction through the module's driver.
#include <stdio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/extract.h"
#include "cli/password.h"

namespace vekcli {

// Parses the arguments left to right and rejects a conflicting option as soon as it is seen. It
// then checks the count of names, reads a password when no prompt was asked for, and runs the
// extraction.
int ExtractCommandLine(const std::vector<std::string>& args) {
    PasswordSource passwordSource;
    passwordSource.environment = true;
    ExtractOptions options;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        // "--" ends option parsing: everything after it is positional, so an archive named
        // "-a.vek" can be given as `-- -a.vek`.
        if (arg == "--") {
            positional.insert(positional.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        } else if (IsOption(arg, "--password-file")) {
            // TakeValue takes the index by pointer so that it can step past the value it consumes.
            if (!TakeValue(args, &i, "--password-file", &passwordSource.file))
                return Usage("--password-file needs a file");
        } else if (arg == "--password-prompt") {
            passwordSource.prompt = true;
        } else if (IsPasswordArgument(arg)) {
            return Usage(
                "passwords are never taken as arguments: use --password-file, "
                "--password-prompt or VEK_PASSWORD");
        } else if (IsFolderOption(arg)) {
            if (int code = TakeFolder(args, &i, &value)) return code;
            options.destination = value;
        } else if (arg == "-y" || arg == "--yes") {
            // Only the opposite choice is refused: `-y -y` is accepted, while `-n -y` is a usage
            // error.
            if (options.replace == ExtractOptions::None) return Usage("give one of -y and -n");
            options.replace = ExtractOptions::All;
        } else if (arg == "-n" || arg == "--no") {
            if (options.replace == ExtractOptions::All) return Usage("give one of -y and -n");
            options.replace = ExtractOptions::None;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Both no archive and two archives are refused here, after the whole list has been read.
    if (positional.size() != 1) return Usage("extract needs exactly one ARCHIVE");
    if (passwordSource.prompt && !passwordSource.file.empty())
        return Usage("give one of --password-file and --password-prompt");
    // With --password-prompt nothing is read here and havePassword stays false, so the module asks
    // at the terminal when it meets an encrypted entry.
    if (!passwordSource.prompt) {
        // A file or the environment answers the module's question; without
        // either it asks at the terminal when it meets an encrypted entry.
        std::string error;
        if (!ReadPassword(passwordSource, false, &options.password, &error)) {
            fprintf(stderr, "vek: %s\n", error.c_str());
            return 1;
        }
        // An empty password counts as none, so the module's own question still asks for one.
        options.havePassword = !options.password.empty();
    }
    int code = ExtractCommand(positional[0], options);
    // Overwrites the password's bytes in place once the extraction no longer needs them.
    options.password.assign(options.password.size(), '\0');
    int written = FinishOutput();
    // A nonzero extraction code wins; the result of FinishOutput is returned only after a clean
    // extraction.
    return code ? code : written;
}

}  // namespace vekcli
