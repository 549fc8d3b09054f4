// Processes for the POSIX module: the Setup program started without a
// shell, either in place of the module (exec in the same process, so that it
// keeps the terminal and its exit code is the module's) or, in TempMode, as
// a child that is waited for; and the removal of the temporary folder tree.
//
// A child is started with fork and exec.  A pipe that closes on exec tells
// the parent synchronously whether the exec worked: it reads end of file
// when it did, and the child's errno when it did not.
//
// The program's words: its path, the words of the Setup command's
// parameters, then the module's own arguments, each passed on exactly as the
// module received it.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "posix.h"

namespace {

// The parameters come from a 260-character command, so they hold at most
// 130 words.
enum { MaxWords = 136, WordBufferSize = 2 * MaxPath };

struct CommandWords {
    const char* Argv[MaxWords + 3];
    char Text[WordBufferSize];
    int Count;
};

void WriteBytes(const char* text, u32 left) {
    while (left > 0) {
        ssize_t n = write(2, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= (u32)n;
    }
}

void WriteText(const char* text) { WriteBytes(text, (u32)strlen(text)); }

// Writes `text` with its control characters escaped (\x1b): a Setup text
// from the script never reaches the terminal raw.
void WriteEscaped(const char* text) {
    static const char Digits[] = "0123456789abcdef";
    for (const unsigned char* p = (const unsigned char*)text; *p != 0;) {
        const unsigned char* run = p;
        while (*p >= 0x20 && *p != 0x7f) ++p;
        WriteBytes((const char*)run, (u32)(p - run));
        if (*p == 0) break;
        char escaped[4] = {'\\', 'x', Digits[*p >> 4], Digits[*p & 15]};
        WriteBytes(escaped, 4);
        ++p;
    }
}

void ReportStartFailure(const char* program, const char* reason) {
    WriteText("Cannot start ");
    WriteEscaped(program);
    WriteText(": ");
    WriteText(reason);
    WriteText("\n");
}

// Splits `parameters` into words at blanks; double quotes group blanks into
// a word and are dropped.  No other character is special: there is no shell
// and no expansion.
void SplitWords(const char* parameters, CommandWords* words) {
    words->Count = 0;
    if (parameters == 0) return;
    char* out = words->Text;
    char* end = words->Text + sizeof words->Text - 1;
    const char* p = parameters;
    while (*p != 0 && words->Count < MaxWords) {
        while (*p == ' ') ++p;
        if (*p == 0) break;
        words->Argv[1 + words->Count++] = out;
        int quoted = 0;
        for (; *p != 0 && (quoted || *p != ' '); ++p) {
            if (*p == '"') {
                quoted = !quoted;
                continue;
            }
            if (out < end) *out++ = *p;
        }
        if (out < end)
            *out++ = 0;
        else
            *end = 0;
    }
}

// A file without any execute bit that begins with "#!" is run through the
// interpreter its first line names (with the one argument that line may
// give, as the system would), so that a script packed without its mode
// still starts as it would with it.  `interpreter` (InterpreterSize bytes)
// receives the line's program and argument, NUL between them; 0 when the
// file is no such script.
enum { InterpreterSize = 256 };

int ReadInterpreter(const char* path, char* interpreter) {
    struct stat info;
    // The mode bits, not access(): a file that has them but sits on a
    // filesystem mounted noexec is not run behind that mount's back.
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    if ((info.st_mode & 0111) != 0) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char head[InterpreterSize + 2];
    ssize_t n = read(fd, head, sizeof head - 1);
    close(fd);
    if (n < 2 || head[0] != '#' || head[1] != '!') return 0;
    head[n] = 0;
    char* p = head + 2;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = p;
    while (*end != 0 && *end != '\n' && *end != '\r') ++end;
    *end = 0;
    // The program ends at the first blank; the rest, trimmed, is one argument.
    char* word = p;
    while (*word != 0 && *word != ' ' && *word != '\t') ++word;
    char* arg = word;
    if (*arg != 0) *arg++ = 0;
    while (*arg == ' ' || *arg == '\t') ++arg;
    for (char* t = arg + strlen(arg); t > arg && (t[-1] == ' ' || t[-1] == '\t');) *--t = 0;
    if (*p == 0) p = (char*)"/bin/sh";
    u32 programLength = (u32)strlen(p);
    if (programLength + strlen(arg) + 2 > InterpreterSize) return 0;
    memcpy(interpreter, p, programLength + 1);
    memcpy(interpreter + programLength + 1, arg, strlen(arg) + 1);
    return 1;
}

int OnNoexecMount(const char* path) { return PosixNoexec(path) == 1; }

int InTempFolder(const char* path) {
    char temp[MaxPath];
    u32 length = PlatGetTempPath(temp, MaxPath);
    char system[MaxPath];
    if (length == 0 || PosixSystemPath(temp, system, MaxPath) == 0) return 0;
    return strncmp(path, system, strlen(system)) == 0;
}

void ExplainFailure(const char* display, const char* path, int error) {
    if (error == EACCES && strchr(path, '/') != 0 && OnNoexecMount(path)) {
        if (InTempFolder(path))
            ReportStartFailure(display, "the temporary folder is on a noexec filesystem; set TMPDIR");
        else
            ReportStartFailure(display, "its folder is on a noexec filesystem");
        return;
    }
    if (error == ENOENT && strchr(path, '/') == 0) {
        ReportStartFailure(display, "not found in the current folder or the search path");
        return;
    }
    ReportStartFailure(display, strerror(error));
}

}  // namespace

namespace {

// The whole word list of a start, kept in one static block: the words of the
// parameters, then room for the module's arguments.
struct StartPlan {
    char Path[PosixPathSize];
    char Interpreter[InterpreterSize];  // a script's "#!" program, NUL, argument
    const char* File;   // what exec is given
    int Search;         // a bare name, looked up along PATH
    const char** Argv;  // null-terminated
    const char** Shell;  // "/bin/sh" and Argv, for a file the system cannot run; or 0
};

// What Setup is told about its run: the folder the module was started in
// (VEK_USER_PWD, and USER_PWD as makeself installers name it), the
// installer's own path and folder (VEK_ARCHIVE, VEK_ARCHIVE_DIR and
// ARCHIVE_DIR) and the destination, where it runs (VEK_TARGET).  The
// password of the archive is not passed on.
// The environment is made anew, in blocks of its own, rather than through
// the C library's setenv family, which would bring its own allocator of the
// environment into the module for six names.
enum { SetupNames = 6 };
char SetupValues[SetupNames][PosixPathSize + 24];

// Whether the environment entry `entry` is "`name`=...".
int Names(const char* entry, const char* name) {
    size_t n = strlen(name);
    return strncmp(entry, name, n) == 0 && entry[n] == '=';
}

void SetSetupEnvironment() {
    static const char* const Ours[] = {"VEK_PASSWORD", "VEK_USER_PWD", "USER_PWD",   "VEK_ARCHIVE",
                                       "VEK_ARCHIVE_DIR", "ARCHIVE_DIR", "VEK_TARGET"};
    int added = 0;
    auto add = [&added](const char* name, const char* value) {
        if (added < SetupNames && strlen(name) + strlen(value) + 2 <= sizeof SetupValues[0]) {
            char* entry = SetupValues[added++];
            strcpy(entry, name);
            strcat(entry, "=");
            strcat(entry, value);
        }
    };
    const char* start = PosixStartFolder();
    if (start[0] != 0) {
        add("VEK_USER_PWD", start);
        add("USER_PWD", start);
    }
    char path[PosixPathSize];
    if (PlatModulePath(path, sizeof path) != 0 && path[0] == '/') {
        add("VEK_ARCHIVE", path);
        char* slash = strrchr(path, '/');
        slash[slash == path ? 1 : 0] = 0;
        add("VEK_ARCHIVE_DIR", path);
        add("ARCHIVE_DIR", path);
    }
    if (getcwd(path, sizeof path) != 0) add("VEK_TARGET", path);
    size_t count = 0;
    while (environ && environ[count]) ++count;
    // The block made last is kept (and the one before it let go): it is
    // the environment from here on.
    static char** made;
    char** fresh = (char**)malloc((count + SetupNames + 1) * sizeof(char*));
    if (!fresh) return;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        int ours = 0;
        for (const char* name : Ours) ours |= Names(environ[i], name);
        if (!ours) fresh[kept++] = environ[i];
    }
    for (int i = 0; i < added; ++i) fresh[kept++] = SetupValues[i];
    fresh[kept] = 0;
    environ = fresh;
    free(made);
    made = fresh;
}

// Fills `plan` for `program` and `parameters`: 0, or the reason why there
// is nothing to start (no program, a path that does not fit, no memory).
int PlanStart(const char* program, const char* parameters, StartPlan* plan) {
    if (program == 0 || program[0] == 0) return ENOENT;
    if (PosixSystemPath(program, plan->Path, sizeof plan->Path) == 0) return ENAMETOOLONG;
    static CommandWords words;
    SplitWords(parameters, &words);
    int extra = PosixArgumentCount() > 1 ? PosixArgumentCount() - 1 : 0;
    char** moduleArgs = PosixArguments();
    // Room for /bin/sh in front (a script without "#!"), the interpreter
    // and its argument, the path, the words, the module's arguments and the
    // terminator.
    const char** argv = (const char**)PlatAlloc((u32)(words.Count + extra + 5) * sizeof(char*));
    if (argv == 0) return ENOMEM;
    SetSetupEnvironment();
    argv[0] = "/bin/sh";
    int n = 1;
    plan->Search = strchr(plan->Path, '/') == 0;
    plan->File = plan->Path;
    plan->Shell = 0;
    if (!plan->Search && ReadInterpreter(plan->Path, plan->Interpreter)) {
        plan->File = plan->Interpreter;
        argv[n++] = plan->Interpreter;
        const char* argument = plan->Interpreter + strlen(plan->Interpreter) + 1;
        if (argument[0] != 0) argv[n++] = argument;
    } else if (!plan->Search) {
        plan->Shell = argv;
    }
    argv[n++] = plan->Path;
    for (int i = 0; i < words.Count; ++i) argv[n++] = words.Argv[1 + i];
    for (int i = 0; i < extra; ++i) argv[n++] = moduleArgs[1 + i];
    argv[n] = 0;
    plan->Argv = argv + 1;
    return 0;
}

// In the process that is to become the program: Ctrl+C belongs to the
// program, whatever the module did with it, and no signal stays blocked.
// Only async-signal-safe calls, as this also runs in a forked child.
void ExecPlan(const StartPlan* plan) {
    signal(SIGINT, SIG_DFL);
    // A request to end that came while the signals were blocked for the
    // start ends this process as it would end the program.
    static const int Ending[] = {SIGTERM, SIGHUP};
    for (int number : Ending) {
        struct sigaction current;
        if (sigaction(number, 0, &current) == 0 && current.sa_handler != SIG_IGN) signal(number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, 0);
    if (plan->Search) {
        execvp(plan->File, (char* const*)plan->Argv);
        return;
    }
    execv(plan->File, (char* const*)plan->Argv);
    // A program file that the system cannot run by itself (a script without
    // a "#!" line) runs through the shell, as execvp and the shell do.
    if (errno == ENOEXEC && plan->Shell != 0) {
        execv("/bin/sh", (char* const*)plan->Shell);
        errno = ENOEXEC;
    }
}

}  // namespace

int (*PosixEndRequested)();

namespace {

volatile sig_atomic_t WaitedChild;

// While the module waits for Setup, the requests to end it are Setup's: they
// are passed on, and the module ends when Setup has ended, after the
// removal of the temporary folder.  Ctrl+C on the terminal has reached
// Setup already (it is in the foreground group), so only a SIGINT that a
// process sent is passed on.
void PassOn(int number, siginfo_t* info, void*) {
    if (number == SIGINT && info != 0 && info->si_code > 0) return;
    pid_t child = (pid_t)WaitedChild;
    if (child > 0) kill(child, number);
}

const int PassedOn[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction PassedBefore[3];
int Passing;

void PassSignalsTo(pid_t pid) {
    WaitedChild = pid;
    struct sigaction passOn;
    memset(&passOn, 0, sizeof passOn);
    passOn.sa_sigaction = PassOn;
    passOn.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&passOn.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(PassedOn[i], 0, &PassedBefore[i]);
        // A request the caller chose to ignore (nohup) stays ignored.
        if (PassedOn[i] == SIGINT || PassedBefore[i].sa_handler != SIG_IGN)
            sigaction(PassedOn[i], &passOn, 0);
    }
    Passing = 1;
}

// A request to end the run that came before Setup could be told of it (the
// run is ending): the temporary folder goes and the run ends as cancelled.
// Called with the requests held, so that none comes between.
void EndIfRequested() {
    if (PosixEndRequested == 0 || !PosixEndRequested()) return;
    PlatRemovePrivateFolder(1);
    PlatSayCancelled();
    PlatExit(3);
}

void StopPassingSignals() {
    if (!Passing) return;
    Passing = 0;
    for (int i = 0; i < 3; ++i) sigaction(PassedOn[i], &PassedBefore[i], 0);
    WaitedChild = 0;
}

}  // namespace

ProcessRef PlatStartProgram(const char* program, const char* parameters) {
    static StartPlan plan;
    int planned = PlanStart(program, parameters, &plan);
    if (planned != 0) {
        ReportStartFailure(program != 0 && program[0] != 0 ? program : "\"\"", strerror(planned));
        return 0;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ReportStartFailure(program, strerror(errno));
        PlatFree(plan.Argv - 1);
        return 0;
    }
    // The requests to end are held from before the program exists until
    // they can be passed on to it: none falls between the two.
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    for (int number : PassedOn) sigaddset(&held, number);
    sigprocmask(SIG_BLOCK, &held, &before);
    EndIfRequested();
    pid_t pid = fork();
    if (pid > 0) PassSignalsTo(pid);
    if (pid != 0) sigprocmask(SIG_SETMASK, &before, 0);
    if (pid < 0) {
        int error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        ReportStartFailure(program, strerror(error));
        PlatFree(plan.Argv - 1);
        return 0;
    }
    if (pid == 0) {
        close(pipeFds[0]);
        ExecPlan(&plan);
        int error = errno;
        ssize_t ignored = write(pipeFds[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    PlatFree(plan.Argv - 1);
    close(pipeFds[1]);
    int error = 0;
    ssize_t n;
    do {
        n = read(pipeFds[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (n > 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        StopPassingSignals();
        ExplainFailure(program, plan.Path, error);
        return 0;
    }
    return (ProcessRef)(intptr_t)pid;
}

void PlatBecomeProgram(const char* program, const char* parameters) {
    static StartPlan plan;
    int planned = PlanStart(program, parameters, &plan);
    if (planned != 0) {
        ReportStartFailure(program != 0 && program[0] != 0 ? program : "\"\"", strerror(planned));
        return;
    }
    // Every descriptor the module opened closes on exec; what the caller
    // gave the module (the terminal, pipes) passes on to the program.
    fflush(0);
    sigset_t held;
    sigemptyset(&held);
    for (int number : PassedOn) sigaddset(&held, number);
    sigprocmask(SIG_BLOCK, &held, 0);
    EndIfRequested();
    ExecPlan(&plan);
    int error = errno;
    // The exec failed: the module is still here, says why and ends.
    ExplainFailure(program, plan.Path, error);
    PlatFree(plan.Argv - 1);
}

int PlatWaitProgram(ProcessRef process) {
    pid_t pid = (pid_t)(intptr_t)process;
    if (pid <= 0) return 1;
    // The requests to end pass on to the program (since its start) until it
    // has ended.
    if (!Passing) PassSignalsTo(pid);
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    StopPassingSignals();
    if (got < 0) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

void PlatCloseProgram(ProcessRef process) {
    // Nothing to release: the program runs on by itself.
    (void)process;
}

void PlatRemoveTree(const char* path) {
    char system[PosixPathSize];
    if (PosixSystemPath(path, system, sizeof system) == 0 || system[0] == 0) return;
    // Depth first, links removed as links and never followed, and no step
    // onto another filesystem mounted inside the tree.
    const char* leaf;
    int dir = PosixOpenParent(system, &leaf);
    if (dir == -1) return;
    PosixRemoveAt(dir, leaf);
    PosixCloseParent(dir);
}
