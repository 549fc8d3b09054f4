// vek: makes Vek archives and self-extractors, lists and tests them.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "lib_archive.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  vek create [options] OUTPUT PATH...   archive files and folders (recursively)\n"
    "  vek list ARCHIVE                      show the entries, the comment and totals\n"
    "  vek test [password option] ARCHIVE    decode every entry and check every CRC\n"
    "  vek --help\n"
    "\n"
    "Options of create:\n"
    "  -m LEVEL               0 stores, 1 fastest .. 5 smallest (default 3)\n"
    "  --solid                one solid stream over all files\n"
    "  -j N, --threads N      compress on N threads (default: one per processor);\n"
    "                         the archive is the same for any N\n"
    "  --multimedia MODE      auto (default), on or off: predictor blocks for sound-like data\n"
    "  --password-file FILE   encrypt every entry with the first line of FILE\n"
    "  --password-prompt      encrypt, asking for the password at the terminal (twice)\n"
    "                         (or set VEK_PASSWORD in the environment)\n"
    "  --volume-size SIZE     split into volumes of SIZE bytes (suffix k, m or g)\n"
    "  --comment FILE         the archive comment (the self-extractor's setup script)\n"
    "  --sfx[=MODULE]         write a self-extractor: vek-sfx beside vek, win32 for\n"
    "                         vek-sfx.exe beside vek, or the path of a module\n"
    "  -q, --quiet            no progress line\n"
    "\n"
    "Names are stored relative to each PATH's parent, in CP437; characters it cannot\n"
    "hold are stored as '_'. Volumes after OUTPUT are named as the self-extractor\n"
    "looks for them: setup.exe or x.vek, then .v00, .v01 ...\n"
    "Passwords are never taken on the command line.\n"
    "Exit codes: 0 success, 1 failure (or damage found by test), 2 usage error.\n";

// Prints the message to stderr and returns 2, the usage-error exit code, so every caller can end
// with `return Usage(...)`.
int Usage(const std::string& message) {
    fprintf(stderr, "vek: %s\nTry 'vek --help'.\n", message.c_str());
    return 2;
}

// Accepts decimal digits followed by nothing or one unit letter (k, m or g, either case) scaled by
// 1024, 1024² or 1024³: "64k" gives 64 × 1024 = 65536, while "1.5m" fails because ".5m" is not a
// unit and "k" fails because no digit comes first.
bool ParseSize(const std::string& text, uint64_t* size) {
    if (text.empty()) return false;
    size_t i = 0;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // A value already above 2^40 is refused before another digit is taken.
        if (value > (uint64_t(1) << 40)) return false;
        value = value * 10 + uint64_t(text[i] - '0');
    }
    if (i == 0) return false;
    std::string unit = text.substr(i);
    uint64_t scale = 1;
    if (unit == "k" || unit == "K") scale = 1024;
    else if (unit == "m" || unit == "M") scale = 1024 * 1024;
    else if (unit == "g" || unit == "G") scale = 1024 * 1024 * 1024;
    else if (!unit.empty()) return false;
    *size = value * scale;
    return true;
}

// Reads the /proc/self/exe link; readlink does not NUL-terminate, so one byte is kept free for the
// terminator written below. A failed read or a path without a slash yields ".".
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
    // The folder beside the executable is tried before its parent, so a module next to vek wins
    // over one in the build tree above.
    std::string folder = ExecutableFolder();
    for (const std::string& candidate : {folder + "/" + name, folder + "/../" + name})
        if (IsFile(candidate)) return candidate;
    return "";
}

// Opens in binary mode so the bytes arrive unchanged, and clears `text` first; returns false when
// the file cannot be opened or a read error occurs.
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
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
               std::string* value) {
    // The separate form moves *i onto the value so the caller's loop skips it, and fails when the
    // option is the last argument; the "=" form may yield an empty value. Any other argument
    // returns false.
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

// Matches the exact name or the name followed by "="; "--threadsX" is no match.
bool IsOption(const std::string& arg, const std::string& name) {
    return arg == name || arg.compare(0, name.size() + 1, name + "=") == 0;
}

// Options that would put a password on the command line are refused.
bool IsPasswordArgument(const std::string& arg) {
    // Any argument beginning with "-p" counts, so "-pSECRET" is refused too; "--password-file" and
    // "--password-prompt" do not match, since they neither start with "-p" nor continue
    // "--password" with "=".
    return IsOption(arg, "--password") || IsOption(arg, "-p") || arg.compare(0, 2, "-p") == 0;
}

int Create(const std::vector<std::string>& args) {
    vek::Options options;
    options.quiet = false;
    vekcli::PasswordSource passwordSource;
    std::string commentFile;
    std::vector<std::string> positional;
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        // Empty arguments, a lone "-", anything without a leading dash and everything after "--"
        // are positional.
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
            // Exactly one digit 0–5 is allowed, so "03" and "10" are refused.
            if (value.size() != 1 || value[0] < '0' || value[0] > '5')
                return Usage("the level must be 0 to 5, not '" + value + "'");
            options.level = value[0] - '0';
        } else if (arg == "--solid") {
            options.solid = true;
        } else if (arg == "-j" || arg.compare(0, 2, "-j") == 0 || IsOption(arg, "--threads")) {
            if (arg.compare(0, 2, "-j") == 0 && arg.size() > 2) value = arg.substr(2);
            else if (arg == "-j" && i + 1 < args.size()) value = args[++i];
            else if (arg == "-j" || !TakeValue(args, &i, "--threads", &value)) return Usage("-j needs a number of threads");
            char* end = nullptr;
            // Testing `value.empty()` first keeps `end` from being read while still null; `*end !=
            // 0` rejects trailing text such as "4x".
            long n = value.empty() ? 0 : strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != 0 || n < 1 || n > 256)
                return Usage("the number of threads must be 1 to 256, not '" + value + "'");
            options.threads = int(n);
        } else if (IsOption(arg, "--multimedia")) {
            if (!TakeValue(args, &i, "--multimedia", &value)) return Usage("--multimedia needs auto, on or off");
            if (value == "auto") options.multimedia = vek::Multimedia::Auto;
            else if (value == "on") options.multimedia = vek::Multimedia::On;
            else if (value == "off") options.multimedia = vek::Multimedia::Off;
            else return Usage("--multimedia takes auto, on or off, not '" + value + "'");
        } else if (IsOption(arg, "--password-file")) {
            if (!TakeValue(args, &i, "--password-file", &passwordSource.file))
                return Usage("--password-file needs a file");
        } else if (arg == "--password-prompt") {
            passwordSource.prompt = true;
        } else if (IsPasswordArgument(arg)) {
            return Usage("passwords are never taken as arguments: use --password-file, "
                         "--password-prompt or VEK_PASSWORD");
        } else if (IsOption(arg, "--volume-size")) {
            // ParseSize may succeed with 0 ("0k"), which is refused here as well.
            if (!TakeValue(args, &i, "--volume-size", &value) || !ParseSize(value, &options.volumeSize) ||
                options.volumeSize == 0)
                return Usage("--volume-size needs a size in bytes, optionally with k, m or g");
        } else if (IsOption(arg, "--comment")) {
            if (!TakeValue(args, &i, "--comment", &commentFile)) return Usage("--comment needs a file");
        } else if (arg == "--sfx") {
            options.sfxModule = FindModule("vek-sfx");
            if (options.sfxModule.empty()) {
                fprintf(stderr, "vek: cannot find the module vek-sfx beside %s\n", ExecutableFolder().c_str());
                return 1;
            }
        } else if (arg.compare(0, 6, "--sfx=") == 0) {
            value = arg.substr(6);
            // "win32" looks up vek-sfx.exe beside the executable; any other non-empty value is
            // taken as a module path without checking that it exists.
            if (value == "win32") {
                options.sfxModule = FindModule("vek-sfx.exe");
                if (options.sfxModule.empty()) {
                    fprintf(stderr, "vek: cannot find the module vek-sfx.exe beside %s\n",
                            ExecutableFolder().c_str());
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
    // A password file and a prompt together are refused instead of letting one silently win.
    if (passwordSource.prompt && !passwordSource.file.empty())
        return Usage("give one of --password-file and --password-prompt");
    // Solid with level 0 only warns; creation goes on.
    if (options.solid && options.level == 0)
        fprintf(stderr, "vek: -m 0 stores every file: the archive is not solid\n");

    std::string error;
    // With confirmation on, a prompted password is asked for twice; with neither a file nor a
    // prompt, VEK_PASSWORD is used or the password stays empty.
    if (!vekcli::ReadPassword(passwordSource, true, &options.password, &error)) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    // The comment is read before any archive work starts, and `hasComment` is set whenever a
    // comment file was given, even an empty one.
    if (!commentFile.empty()) {
        if (!ReadTextFile(commentFile, &options.comment)) {
            fprintf(stderr, "vek: cannot read the comment file %s\n", commentFile.c_str());
            return 1;
        }
        options.hasComment = true;
    }
    // Notes always reach the user; --quiet only silences the progress line.
    options.onNote = [](const std::string& note) { fprintf(stderr, "vek: %s\n", note.c_str()); };

    // The first positional argument is the output and all the others are input paths.
    std::string output = positional[0];
    std::vector<std::string> paths(positional.begin() + 1, positional.end());
    if (vek::CreateArchive(output, paths, options, &error) != 0) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    // The success line goes to stdout, while notes and errors go to stderr.
    if (!options.quiet) printf("Created %s\n", output.c_str());
    return 0;
}

// Password options are accepted only for `test`; for `list`, "--password-file" and
// "--password-prompt" fall through to the unknown-option error.
int ListOrTest(const std::string& command, const std::vector<std::string>& args) {
    vekcli::PasswordSource passwordSource;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (command == "test" && IsOption(arg, "--password-file")) {
            if (!TakeValue(args, &i, "--password-file", &passwordSource.file))
                return Usage("--password-file needs a file");
        } else if (command == "test" && arg == "--password-prompt") {
            passwordSource.prompt = true;
        } else if (IsPasswordArgument(arg)) {
            return Usage("passwords are never taken as arguments: use --password-file, "
                         "--password-prompt or VEK_PASSWORD");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) return Usage(command + " needs exactly one ARCHIVE");
    // Listing needs no password, so none is read.
    if (command == "list") return vekcli::ListArchive(positional[0]);
    std::string password, error;
    // Testing asks only once, with no confirmation.
    if (!vekcli::ReadPassword(passwordSource, false, &password, &error)) {
        fprintf(stderr, "vek: %s\n", error.c_str());
        return 1;
    }
    return vekcli::TestArchive(positional[0], password);
}

}  // namespace

namespace vekcli {

namespace {

// Opens /dev/tty directly, so prompting works even when stdin or stdout is redirected, and fails
// when there is no controlling terminal.
bool AskAtTerminal(const char* prompt, std::string* answer) {
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    struct termios saved, quiet;
    // Echo is switched off only if the current settings could be read, and only then restored
    // below; TCSAFLUSH also discards input typed before the prompt.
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
    // Reads one byte at a time up to the newline; end of input or a read error before a newline
    // returns false, with any partial text left in `answer`.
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
    // A trailing '\r' from a CRLF terminal line is dropped.
    if (!answer->empty() && answer->back() == '\r') answer->pop_back();
    return ok;
}

}  // namespace

// The sources are tried in order: file, then prompt, then VEK_PASSWORD; with none of them the
// password is left empty and true is returned.
bool ReadPassword(const PasswordSource& source, bool confirm, std::string* password,
                  std::string* error) {
    password->clear();
    if (!source.file.empty()) {
        std::string text;
        if (!ReadTextFile(source.file, &text)) {
            *error = "cannot read the password file " + source.file;
            return false;
        }
        // Only the first line counts: a file holding "secret\r\nmore" gives "secret", and a file
        // without '\n' is taken whole, since npos makes substr take everything.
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
        // An empty prompted password is an error, but an empty VEK_PASSWORD is not checked here.
        if (password->empty()) {
            *error = "the password is empty";
            return false;
        }
        if (confirm) {
            std::string again;
            if (!AskAtTerminal("Repeat the password: ", &again) || again != *password) {
                // On a mismatch the characters are overwritten with NULs before the string is
                // cleared.
                password->assign(password->size(), '\0');
                password->clear();
                *error = "the passwords differ";
                return false;
            }
        }
    } else if (const char* fromEnvironment = getenv("VEK_PASSWORD")) {
        *password = fromEnvironment;
    }
    // The 127-byte limit and the NUL check below apply to every source; a password file can
    // contain a NUL byte inside its first line.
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
    // "help", "--help" or "-h" as the command prints the usage to stdout and exits 0.
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // "--help" or "-h" anywhere after the command wins before any parsing, even after "--", so
    // "vek create --help" prints the usage instead of reporting missing paths.
    for (const std::string& arg : rest)
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
    if (command == "create") return Create(rest);
    if (command == "list" || command == "test") return ListOrTest(command, rest);
    return Usage("unknown command " + command);
}
