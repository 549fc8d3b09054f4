// vek: makes Vek archives and self-extractors, lists and tests them.
#include <errno.h>
#include <fcntl.h>
#ifdef __GLIBC__
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli.h"
#include "lib_archive.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  vek create [options] OUTPUT PATH...  archive files and folders (recursively)\n"
    "  vek extract [options] ARCHIVE        unpack an archive or a self-extractor (alias x)\n"
    "  vek list [-q | -v] ARCHIVE           show the entries, the comment and totals\n"
    "  vek test [-q] [password option] ARCHIVE\n"
    "                                       decode every entry and check every CRC\n"
    "  vek --help | --version\n"
    "\n"
    "Options of create:\n"
    "  -C DIR                 take the PATHs from DIR (OUTPUT stays where it is named)\n"
    "  -m LEVEL               0 stores, 1 fastest .. 5 smallest (default 3)\n"
    "  --no-solid             one stream per file (default: one solid stream over all\n"
    "                         files; --solid says so)\n"
    "  -j N, --threads N      compress on N threads (default: one per processor);\n"
    "                         the archive is the same for any N\n"
    "  --multimedia MODE      auto (default), on or off: predictor blocks for sound-like data\n"
    "  --password-file FILE   encrypt every entry with the first line of FILE\n"
    "  --password-prompt      encrypt, asking for the password at the terminal (twice)\n"
    "  --password-env         encrypt with the password in the variable VEK_PASSWORD\n"
    "  --volume-size SIZE     split into volumes of SIZE bytes (suffix k, m or g)\n"
    "  --comment FILE         the archive comment (the self-extractor's setup script)\n"
    "  --sfx[=MODULE]         write a self-extractor with a module beside vek:\n"
    "                           (none)       vek-sfx, the module for this system\n"
    "                           linux-arm64  vek-sfx-arm64, Linux on 64-bit ARM\n"
    "                           win32        vek-sfx.exe, Windows (32-bit, runs on 64-bit)\n"
    "                           win32-admin  vek-sfx-admin.exe, the same asking for\n"
    "                                        administrator rights (installers into\n"
    "                                        Program Files)\n"
    "                         or MODULE the path of a module file\n"
    "  --dereference          store what symbolic links point to, not the links\n"
    "  -q, --quiet            no progress line and no summary\n"
    "\n"
    "Options of extract:\n"
    "  -C DIR                 extract into DIR (made when missing), not the current folder\n"
    "  -y                     replace existing files without asking\n"
    "  -n                     never replace: keep existing files and pass over those entries\n"
    "                         (neither: ask on the terminal; without one, existing files\n"
    "                         are kept)\n"
    "  --password-file FILE, --password-prompt\n"
    "                         the password of encrypted entries (else VEK_PASSWORD, else\n"
    "                         a prompt at the terminal)\n"
    "  -q                     no line per file\n"
    "  The archive's setup script is not run: no Setup program, no Delete.\n"
    "\n"
    "Options of list and test: -q names only (list) or failures only (test); -v (list)\n"
    "adds each entry's CRC-32, method and version; test takes --password-file FILE or\n"
    "--password-prompt, else VEK_PASSWORD.\n"
    "\n"
    "Names: each PATH is stored under its own name (a folder with everything in it);\n"
    "PATH/. or . stores what the folder holds without its name. Names are kept\n"
    "exactly: in CP437 where it holds them, else in UTF-8 too, beside a CP437 form\n"
    "with '_' for each character CP437 lacks, which readers that know only CP437\n"
    "names use; the setup script likewise. Bytes that are not UTF-8 and '\\' in a\n"
    "name become '_' and are listed. Two entries whose names would be equal are an\n"
    "error; names equal but for case, or that only share their CP437 form, are\n"
    "stored and noted.\n"
    "Output: the archive is written beside OUTPUT under a temporary name and put in\n"
    "place when complete; a failed or interrupted create leaves OUTPUT as it was. Only\n"
    "a regular file is replaced; a symbolic link is written through to its target.\n"
    "Volumes: OUTPUT is followed by names formed as the self-extractor looks for them:\n"
    "x.vek, x.exe or a name without extension: x.v00, x.v01 .. x.v99, x.w00 ...;\n"
    "another extension keeps its first letter: setup.run, setup.r00, setup.r01 ...\n"
    "Passwords are never taken on the command line.\n"
    "Exit codes: 0 success; 1 failure, damage found by test or list, errors counted by\n"
    "extract; 2 usage error, or a fatal stop of extract (write error); 3 extract\n"
    "cancelled (a question answered Cancel, no password given).\n";

// Standard output is buffered: whether everything reached it shows only
// when it is flushed.  A listing that could not be written is a failure.
int FinishOutput(int code = 0) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vek: cannot write to standard output: %s\n", strerror(errno));
        return 1;
    }
    return code;
}

int Usage(const std::string& message) {
    fprintf(stderr, "vek: %s\nTry 'vek --help'.\n", message.c_str());
    return 2;
}

bool ParseSize(const std::string& text, uint64_t* size) {
    if (text.empty()) return false;
    size_t i = 0;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > (uint64_t(1) << 40)) return false;
        value = value * 10 + uint64_t(text[i] - '0');
    }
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

std::string ExecutableFolder() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    buffer[n] = 0;
    std::string path(buffer);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The module beside the vek executable; in a build tree the module lies one
// folder up.
std::string FindModule(const std::string& name) {
    std::string folder = ExecutableFolder();
    for (const std::string& candidate : {folder + "/" + name, folder + "/../" + name})
        if (IsFile(candidate)) return candidate;
    return "";
}

// The file of a module named in --sfx=NAME, or null when NAME is a path.
const char* ModuleFileOf(const std::string& name) {
    if (name == "win32") return "vek-sfx.exe";
    if (name == "win32-admin") return "vek-sfx-admin.exe";
    if (name == "linux-arm64") return "vek-sfx-arm64";
    return nullptr;
}

bool ReadTextFile(const std::string& path, std::string* text) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    text->clear();
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* value) {
    const std::string& arg = args[*i];
    if (arg == name) {
        if (*i + 1 >= args.size()) return false;
        *value = args[++*i];
        return true;
    }
    if (arg.compare(0, name.size() + 1, name + "=") == 0) {
        *value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

bool IsOption(const std::string& arg, const std::string& name) {
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

// Options that would put a password on the command line are refused.
bool IsPasswordArgument(const std::string& arg) {
    return IsOption(arg, "--password") || IsOption(arg, "-p") || arg.compare(0, 2, "-p") == 0;
}

int Create(const std::vector<std::string>& args) {
    vek::Options options;
    // Solid unless asked otherwise: smaller, and faster to extract.
    options.solid = true;
    bool solidAsked = false;
    options.quiet = false;
    vekcli::PasswordSource passwordSource;
    std::string commentFile;
    std::vector<std::string> positional;
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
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
                value = arg.substr(arg[1] == 'm' ? 2 : 8);
            }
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
            solidAsked = false;
        } else if (arg == "-j" || arg.compare(0, 2, "-j") == 0 || IsOption(arg, "--threads")) {
            if (arg.compare(0, 2, "-j") == 0 && arg.size() > 2)
                value = arg.substr(2);
            else if (arg == "-j" && i + 1 < args.size())
                value = args[++i];
            else if (arg == "-j" || !TakeValue(args, &i, "--threads", &value))
                return Usage("-j needs a number of threads");
            char* end = nullptr;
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
            passwordSource.environment = true;
            passwordSource.required = true;
        } else if (IsPasswordArgument(arg)) {
            return Usage(
                "passwords are never taken as arguments: use --password-file, "
                "--password-prompt or --password-env");
        } else if (arg == "-C" || arg.compare(0, 2, "-C") == 0 || IsOption(arg, "--directory")) {
            if (arg == "-C") {
                if (i + 1 >= args.size()) return Usage("-C needs a folder");
                value = args[++i];
            } else if (arg[1] == 'C') {
                value = arg.substr(2);
            } else if (!TakeValue(args, &i, "--directory", &value)) {
                return Usage("--directory needs a folder");
            }
            if (value.empty()) return Usage("-C needs a folder");
            struct stat st;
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
            if (!TakeValue(args, &i, "--volume-size", &value) || !ParseSize(value, &options.volumeSize) ||
                options.volumeSize == 0)
                return Usage("--volume-size needs a size in bytes, optionally with k, m or g");
        } else if (IsOption(arg, "--comment")) {
            if (!TakeValue(args, &i, "--comment", &commentFile)) return Usage("--comment needs a file");
        } else if (arg == "--sfx") {
            options.sfxModule = FindModule("vek-sfx");
            if (options.sfxModule.empty()) {
                fprintf(stderr, "vek: cannot find the module vek-sfx beside %s\n",
                        ExecutableFolder().c_str());
                return 1;
            }
        } else if (arg.compare(0, 6, "--sfx=") == 0) {
            value = arg.substr(6);
            const char* file = ModuleFileOf(value);
            if (file) {
                options.sfxModule = FindModule(file);
#if defined(__aarch64__)
                // On 64-bit ARM the module for this system is the ARM one.
                if (options.sfxModule.empty() && value == "linux-arm64") options.sfxModule = FindModule("vek-sfx");
#endif
                if (options.sfxModule.empty()) {
                    fprintf(stderr, "vek: cannot find the module %s (--sfx=%s) beside %s\n", file,
                            value.c_str(), ExecutableFolder().c_str());
                    return 1;
                }
            } else if (value.empty()) {
                return Usage("--sfx= needs a module");
            } else {
                options.sfxModule = value;
            }
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (positional.size() < 2) return Usage("create needs an OUTPUT and at least one PATH");
    if (positional[0] == "-")
        return Usage("cannot write the archive to standard output; name a file (./- for a file named -)");
    if (int(passwordSource.prompt) + int(!passwordSource.file.empty()) + int(passwordSource.environment) > 1)
        return Usage("give one of --password-file, --password-prompt and --password-env");
    if (options.solid && solidAsked && options.level == 0)
        fprintf(stderr, "vek: -m 0 stores every file: the archive is not solid\n");

    std::string error;
    if (!vekcli::ReadPassword(passwordSource, true, &options.password, &error)) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    if (!commentFile.empty()) {
        if (!ReadTextFile(commentFile, &options.comment)) {
            fprintf(stderr, "vek: cannot read the comment file %s\n", commentFile.c_str());
            return 1;
        }
        options.hasComment = true;
    }
    // Notes always reach the user; --quiet only silences the progress line.
    options.onNote = [](const std::string& note) { fprintf(stderr, "vek: %s\n", note.c_str()); };

    std::string output = positional[0];
    std::vector<std::string> paths(positional.begin() + 1, positional.end());
    std::vector<std::string> created;
    if (vek::CreateArchive(output, paths, options, &error, &created) != 0) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    if (!options.quiet) {
        printf("Created %s", created.empty() ? output.c_str() : created[0].c_str());
        for (size_t i = 1; i < created.size(); ++i) printf(", %s", created[i].c_str());
        if (created.size() > 1) printf(" (%zu volumes)", created.size());
        printf("\n");
    }
    return FinishOutput();
}

int ListOrTest(const std::string& command, const std::vector<std::string>& args) {
    vekcli::PasswordSource passwordSource;
    passwordSource.environment = true;
    vekcli::InspectOptions inspect;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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
    if (command == "list") return FinishOutput(vekcli::ListArchive(positional[0], inspect));
    std::string password, error;
    if (!vekcli::ReadPassword(passwordSource, false, &password, &error)) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    return FinishOutput(vekcli::TestArchive(positional[0], password, inspect));
}

int Extract(const std::vector<std::string>& args) {
    vekcli::PasswordSource passwordSource;
    passwordSource.environment = true;
    vekcli::ExtractOptions options;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--") {
            positional.insert(positional.end(), args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        } else if (IsOption(arg, "--password-file")) {
            if (!TakeValue(args, &i, "--password-file", &passwordSource.file))
                return Usage("--password-file needs a file");
        } else if (arg == "--password-prompt") {
            passwordSource.prompt = true;
        } else if (IsPasswordArgument(arg)) {
            return Usage(
                "passwords are never taken as arguments: use --password-file, "
                "--password-prompt or VEK_PASSWORD");
        } else if (arg == "-C" || (arg.compare(0, 2, "-C") == 0) || IsOption(arg, "--directory")) {
            if (arg == "-C") {
                if (i + 1 >= args.size()) return Usage("-C needs a folder");
                value = args[++i];
            } else if (arg[1] == 'C') {
                value = arg.substr(2);
            } else if (!TakeValue(args, &i, "--directory", &value)) {
                return Usage("--directory needs a folder");
            }
            if (value.empty()) return Usage("-C needs a folder");
            options.destination = value;
        } else if (arg == "-y" || arg == "--yes") {
            if (options.replace == vekcli::ExtractOptions::None) return Usage("give one of -y and -n");
            options.replace = vekcli::ExtractOptions::All;
        } else if (arg == "-n" || arg == "--no") {
            if (options.replace == vekcli::ExtractOptions::All) return Usage("give one of -y and -n");
            options.replace = vekcli::ExtractOptions::None;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) return Usage("extract needs exactly one ARCHIVE");
    if (passwordSource.prompt && !passwordSource.file.empty())
        return Usage("give one of --password-file and --password-prompt");
    if (!passwordSource.prompt) {
        // A file or the environment answers the module's question; without
        // either it asks at the terminal when it meets an encrypted entry.
        std::string error;
        if (!vekcli::ReadPassword(passwordSource, false, &options.password, &error)) {
            fprintf(stderr, "vek: %s\n", error.c_str());
            return 1;
        }
        options.havePassword = !options.password.empty();
    }
    int code = vekcli::ExtractCommand(positional[0], options);
    options.password.assign(options.password.size(), '\0');
    int written = FinishOutput();
    return code ? code : written;
}

}  // namespace

namespace vekcli {

namespace {

bool AskAtTerminal(const char* prompt, std::string* answer) {
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    struct termios saved, quiet;
    bool echoOff = tcgetattr(tty, &saved) == 0;
    if (echoOff) {
        quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    ssize_t ignored = write(tty, prompt, strlen(prompt));
    (void)ignored;
    answer->clear();
    char c;
    bool ok = false;
    while (read(tty, &c, 1) == 1) {
        if (c == '\n') {
            ok = true;
            break;
        }
        answer->push_back(c);
    }
    if (echoOff) tcsetattr(tty, TCSAFLUSH, &saved);
    ignored = write(tty, "\n", 1);
    close(tty);
    if (!answer->empty() && answer->back() == '\r') answer->pop_back();
    return ok;
}

}  // namespace

bool ReadPassword(const PasswordSource& source, bool confirm, std::string* password, std::string* error) {
    password->clear();
    if (!source.file.empty()) {
        std::string text;
        if (!ReadTextFile(source.file, &text)) {
            *error = "cannot read the password file " + source.file;
            return false;
        }
        size_t end = text.find('\n');
        *password = text.substr(0, end);
        if (!password->empty() && password->back() == '\r') password->pop_back();
        if (password->empty()) {
            *error = "the password file " + source.file + " starts with an empty line";
            return false;
        }
    } else if (source.prompt) {
        if (!AskAtTerminal("Password: ", password)) {
            *error = "no terminal to ask the password at";
            return false;
        }
        if (password->empty()) {
            *error = "the password is empty";
            return false;
        }
        if (confirm) {
            std::string again;
            if (!AskAtTerminal("Repeat the password: ", &again) || again != *password) {
                password->assign(password->size(), '\0');
                password->clear();
                *error = "the passwords differ";
                return false;
            }
        }
    } else if (source.environment) {
        const char* fromEnvironment = getenv("VEK_PASSWORD");
        if (fromEnvironment) *password = fromEnvironment;
        if (source.required && password->empty()) {
            *error = "--password-env: VEK_PASSWORD is not set or empty";
            return false;
        }
    }
    if (password->size() > 127) {
        *error = "the password is longer than 127 bytes";
        return false;
    }
    if (password->find('\0') != std::string::npos) {
        *error = "the password holds a NUL character";
        return false;
    }
    return true;
}

}  // namespace vekcli

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command given");
    const std::string command = args[0];
    if (command == "--version" || command == "-V") {
        printf("vek %s\n", VEK_VERSION);
        return FinishOutput();
    }
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kUsage, stdout);
        return FinishOutput();
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const std::string& arg : rest)
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return FinishOutput();
        }
    if (command == "create") return Create(rest);
    if (command == "list" || command == "test") return ListOrTest(command, rest);
    if (command == "extract" || command == "x") return Extract(rest);
    return Usage("unknown command " + command);
}
