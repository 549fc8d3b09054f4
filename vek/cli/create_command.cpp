// vek create: its options, then the archive through the library.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/module_files.h"
#include "cli/password.h"
#include "cli/script_check.h"
#include "cli/text_file.h"
#include "lib/archive/create.h"

namespace vekcli {

namespace {

// Digits, then an optional k, m or g suffix in binary multiples: "4m" gives 4 × 1048576 = 4194304,
// "512" gives 512.
bool ParseSize(const std::string& text, uint64_t* size) {
    if (text.empty()) return false;
    size_t i = 0;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Refuses the number once the digits read so far exceed 2^40, before another digit is
        // added.
        if (value > (uint64_t(1) << 40)) return false;
        value = value * 10 + uint64_t(text[i] - '0');
    }
    // A suffix with no digits before it, such as "k", is refused.
    if (i == 0) return false;
    std::string unit = text.substr(i);
    uint64_t scale = 1;
    if (unit == "k" || unit == "K")
        scale = 1024;
    else if (unit == "m" || unit == "M")
        scale = 1024 * 1024;
    else if (unit == "g" || unit == "G")
        scale = 1024 * 1024 * 1024;
    else if (!unit.empty())
        return false;
    *size = value * scale;
    return true;
}

// The names of -T FILE ("-": standard input), one a line or, with --null,
// each ended by a NUL byte.  Names are taken as they are (blanks kept);
// empty ones are passed over.
bool ReadNames(const std::string& file, bool nul, std::vector<std::string>* names, std::string* error) {
    // "-" reads standard input, which is left open afterwards.
    FILE* in = file == "-" ? stdin : fopen(file.c_str(), "rb");
    if (!in) {
        *error = "cannot open the list of names " + file + ": " + strerror(errno);
        return false;
    }
    // Only the separator ends a name, so a list with CRLF line ends keeps the '\r' in each name.
    const int end = nul ? 0 : '\n';
    std::string name;
    for (int c; (c = getc(in)) != EOF;) {
        if (c != end) {
            name += char(c);
            continue;
        }
        if (!name.empty()) names->push_back(name);
        name.clear();
    }
    // A read error fails the whole list, even though names read before it were already appended to
    // *names.
    bool failed = ferror(in) != 0;
    if (in != stdin) fclose(in);
    if (failed) {
        *error = "cannot read the list of names " + file;
        return false;
    }
    // The last name counts even without a closing separator.
    if (!name.empty()) names->push_back(name);
    return true;
}

// SOURCE_DATE_EPOCH, the fixed time of reproducible builds: -1 when unset
// or empty; -2 when it is not a number of seconds.
int64_t SourceDateEpoch() {
    const char* text = getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return -1;
    char* end = nullptr;
    errno = 0;
    long long seconds = strtoll(text, &end, 10);
    // The leading-digit test refuses "+5" and " 5", which strtoll would accept; *end refuses
    // "12x"; errno refuses values that overflow.
    if (*end != 0 || errno != 0 || seconds < 0 || text[0] < '0' || text[0] > '9') return -2;
    return int64_t(seconds);
}

}  // namespace

// Parses every option first, then checks how they combine, then reads -T names, SOURCE_DATE_EPOCH,
// the password and the comment in that order, and only then writes the archive. Usage errors
// return 2; failures to read inputs or to write return 1.
int CreateCommand(const std::vector<std::string>& args) {
    vek::Options options;
    // Solid unless asked otherwise: smaller, and faster to extract.
    options.solid = true;
    bool solidAsked = false;
    options.quiet = false;
    PasswordSource passwordSource;
    std::string commentFile;
    bool strict = false;
    std::vector<std::string> positional, nameFiles;
    bool nulNames = false;
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        // Arguments without a leading dash, a lone "-", and everything after "--" are positional;
        // the first is the OUTPUT.
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "-m" || arg == "--level" || arg.compare(0, 2, "-m") == 0 ||
                   arg.compare(0, 8, "--level=") == 0) {
            if (arg == "-m" || arg == "--level") {
                if (i + 1 >= args.size()) return Usage("-m needs a level 0 to 5");
                value = args[++i];
            } else {
                // "-m3" skips two characters, "--level=3" skips eight.
                value = arg.substr(arg[1] == 'm' ? 2 : 8);
            }
            // Exactly one digit from 0 to 5: "10" and "" are both refused.
            if (value.size() != 1 || value[0] < '0' || value[0] > '5')
                return Usage("the level must be 0 to 5, not '" + value + "'");
            options.level = value[0] - '0';
        } else if (arg == "--dereference") {
            options.dereference = true;
        } else if (arg == "--solid") {
            options.solid = true;
            solidAsked = true;
        } else if (arg == "--no-solid") {
            options.solid = false;
            // The last of --solid and --no-solid wins; clearing solidAsked keeps the level-0
            // warning from being printed after --no-solid.
            solidAsked = false;
        } else if (arg == "-j" || arg.compare(0, 2, "-j") == 0 || IsOption(arg, "--threads")) {
            // Accepts "-j8", "-j 8", "--threads 8" and "--threads=8".
            if (arg.compare(0, 2, "-j") == 0 && arg.size() > 2)
                value = arg.substr(2);
            else if (arg == "-j" && i + 1 < args.size())
                value = args[++i];
            else if (arg == "-j" || !TakeValue(args, &i, "--threads", &value))
                return Usage("-j needs a number of threads");
            char* end = nullptr;
            // The *end check refuses trailing text such as "8x".
            long n = value.empty() ? 0 : strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != 0 || n < 1 || n > 256)
                return Usage("the number of threads must be 1 to 256, not '" + value + "'");
            options.threads = int(n);
        } else if (IsOption(arg, "--multimedia")) {
            if (!TakeValue(args, &i, "--multimedia", &value))
                return Usage("--multimedia needs auto, on or off");
            if (value == "auto")
                options.multimedia = vek::Multimedia::Auto;
            else if (value == "on")
                options.multimedia = vek::Multimedia::On;
            else if (value == "off")
                options.multimedia = vek::Multimedia::Off;
            else
                return Usage("--multimedia takes auto, on or off, not '" + value + "'");
        } else if (IsOption(arg, "--password-file")) {
            if (!TakeValue(args, &i, "--password-file", &passwordSource.file))
                return Usage("--password-file needs a file");
        } else if (arg == "--password-prompt") {
            passwordSource.prompt = true;
        } else if (arg == "--password-env") {
            // Asking for the environment makes it required, so an unset VEK_PASSWORD is an error
            // rather than an archive without a password.
            passwordSource.environment = true;
            passwordSource.required = true;
        } else if (IsPasswordArgument(arg)) {
            return Usage(
                "passwords are never taken as arguments: use --password-file, "
                "--password-prompt or --password-env");
        } else if (IsFolderOption(arg)) {
            // A non-zero result is the usage error's exit code, which is returned as is.
            if (int code = TakeFolder(args, &i, &value)) return code;
            struct stat st;
            // The folder is checked while parsing, and a missing folder or a non-folder is a plain
            // failure with exit code 1, not a usage error.
            if (stat(value.c_str(), &st) != 0) {
                fprintf(stderr, "vek: -C %s: %s\n", value.c_str(), strerror(errno));
                return 1;
            }
            if (!S_ISDIR(st.st_mode)) {
                fprintf(stderr, "vek: -C %s: not a folder\n", value.c_str());
                return 1;
            }
            options.baseFolder = value;
        } else if (IsOption(arg, "--volume-size")) {
            // A size of zero is refused as well as one that does not parse.
            if (!TakeValue(args, &i, "--volume-size", &value) || !ParseSize(value, &options.volumeSize) ||
                options.volumeSize == 0)
                return Usage("--volume-size needs a size in bytes, optionally with k, m or g");
        } else if (IsOption(arg, "--comment")) {
            if (!TakeValue(args, &i, "--comment", &commentFile)) return Usage("--comment needs a file");
        } else if (arg == "--sfx") {
            // An empty result means the module was found in none of the module folders.
            options.sfxModule = FindModule("vek-sfx");
            if (options.sfxModule.empty()) {
                fprintf(stderr, "vek: cannot find the module vek-sfx in %s\n", ModuleFolders().c_str());
                return 1;
            }
        } else if (arg.compare(0, 6, "--sfx=") == 0) {
            value = arg.substr(6);
            // A known module name maps to a file that is searched for; any other non-empty value
            // is used as the module itself.
            const char* file = ModuleFileOf(value);
            if (file) {
                options.sfxModule = FindModule(file);
#if defined(__aarch64__)
                // On 64-bit ARM the module for this system is the ARM one.
                if (options.sfxModule.empty() && value == "linux-arm64")
                    options.sfxModule = FindModule("vek-sfx");
#endif
                if (options.sfxModule.empty()) {
                    fprintf(stderr, "vek: cannot find the module %s (--sfx=%s) in %s\n", file, value.c_str(),
                            ModuleFolders().c_str());
                    return 1;
                }
            } else if (value.empty()) {
                return Usage("--sfx= needs a module");
            } else {
                options.sfxModule = value;
            }
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--progress") {
            options.progressAlways = true;
        } else if (IsOption(arg, "--exclude")) {
            // Empty patterns are refused; each --exclude adds one more pattern.
            if (!TakeValue(args, &i, "--exclude", &value) || value.empty())
                return Usage("--exclude needs a pattern");
            options.exclude.push_back(value);
        } else if (arg == "-T" || arg.compare(0, 2, "-T") == 0 || IsOption(arg, "--files-from")) {
            // "-Tnames.txt" carries the file inside the argument.
            if (arg.size() > 2 && arg[1] == 'T')
                value = arg.substr(2);
            else if (arg == "-T" && i + 1 < args.size())
                value = args[++i];
            else if (arg == "-T" || !TakeValue(args, &i, "--files-from", &value))
                return Usage("-T needs a file of names (- for standard input)");
            if (value.empty()) return Usage("-T needs a file of names (- for standard input)");
            nameFiles.push_back(value);
        } else if (arg == "--null") {
            nulNames = true;
        } else if (arg == "--strict") {
            strict = true;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    // An OUTPUT alone is enough only when -T supplies the names.
    if (positional.empty() || (positional.size() < 2 && nameFiles.empty()))
        return Usage("create needs an OUTPUT and at least one PATH");
    if (nulNames && nameFiles.empty()) return Usage("--null applies to the names of -T FILE: give -T");
    if (positional[0] == "-")
        return Usage("cannot write the archive to standard output; name a file (./- for a file named -)");
    // Only one password source may be named.
    if (int(passwordSource.prompt) + int(!passwordSource.file.empty()) + int(passwordSource.environment) > 1)
        return Usage("give one of --password-file, --password-prompt and --password-env");
    // Only a warning: the archive is still written, just not solid.
    if (options.solid && solidAsked && options.level == 0)
        fprintf(stderr, "vek: -m 0 stores every file: the archive is not solid\n");

    std::string error;
    // The names of -T come after the PATHs of the command line.  They are
    // read before the password is asked for, which may need the terminal.
    std::vector<std::string> paths(positional.begin() + 1, positional.end());
    for (const std::string& file : nameFiles)
        if (!ReadNames(file, nulNames, &paths, &error)) {
            fprintf(stderr, "vek: %s\n", error.c_str());
            return 1;
        }
    // An empty list here means only the OUTPUT was positional, so the check above guarantees at
    // least one -T file and nameFiles[0] exists.
    if (paths.empty()) {
        fprintf(stderr, "vek: no names to archive in %s\n", nameFiles[0].c_str());
        return 1;
    }
    // -1 (unset) is passed on in options unchanged.
    options.clampTime = SourceDateEpoch();
    if (options.clampTime == -2)
        return Usage("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not '" +
                     std::string(getenv("SOURCE_DATE_EPOCH")) + "'");
    // true asks twice when the password comes from the terminal.
    if (!ReadPassword(passwordSource, true, &options.password, &error)) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    if (!commentFile.empty()) {
        if (!ReadTextFile(commentFile, &options.comment)) {
            fprintf(stderr, "vek: cannot read the comment file %s (%s)\n", commentFile.c_str(), strerror(errno));
            return 1;
        }
        // Set separately from the text, so an empty comment file still counts as a comment.
        options.hasComment = true;
        // The script as the modules will read it: warnings, or with --strict
        // errors that write nothing.
        std::vector<std::string> warnings = CheckSetupScript(options.comment);
        for (const std::string& warning : warnings)
            fprintf(stderr, "vek: %s %s %s\n", strict ? "error:" : "warning:", commentFile.c_str(),
                    warning.c_str());
        // With --strict, any warning stops the run before the archive is created.
        if (strict && !warnings.empty()) {
            fprintf(stderr, "vek: the setup script has errors (--strict): nothing written\n");
            return 1;
        }
    }
    // Notes always reach the user; --quiet only silences the progress line.
    options.onNote = [](const std::string& note) { fprintf(stderr, "vek: %s\n", note.c_str()); };

    std::string output = positional[0];
    std::vector<std::string> created;
    if (vek::CreateArchive(output, paths, options, &error, &created) != 0) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    if (!options.quiet) {
        // Names the files the library reports, for example "Created a.v00, a.v01, a.v02 (3
        // volumes)"; with none reported it names OUTPUT.
        printf("Created %s", created.empty() ? output.c_str() : created[0].c_str());
        for (size_t i = 1; i < created.size(); ++i) printf(", %s", created[i].c_str());
        if (created.size() > 1) printf(" (%zu volumes)", created.size());
        printf("\n");
        // What the self-extractor will do when it is run.
        if (options.hasComment && !options.sfxModule.empty()) {
            printf("When run, it:\n");
            for (const std::string& step : DescribeSetupScript(options.comment))
                printf("  %s\n", step.c_str());
        }
    }
    // Returns 0, or 1 when the summary could not all be written.
    return FinishOutput();
}

}  // namespace vekcli
