// Processes for the POSIX module: starting the Setup program without a shell,
// waiting for it in TempMode, and removing the temporary folder tree.
//
// The program is started with fork and exec.  A pipe that closes on exec
// tells the parent synchronously whether the exec worked: it reads end of
// file when it did, and the child's errno when it did not.

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

void WriteText(const char* text) {
    u32 left = (u32)strlen(text);
    while (left > 0) {
        ssize_t n = write(2, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= (u32)n;
    }
}

void ReportStartFailure(const char* program, const char* reason) {
    WriteText("Cannot start ");
    WriteText(program);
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
        if (out < end) *out++ = 0;
        else *end = 0;
    }
}

// A file without any execute bit that begins with "#!" is run through
// /bin/sh, so that a script packed without its mode still starts.
int IsPlainScript(const char* path) {
    struct stat info;
    // The mode bits, not access(): a file that has them but sits on a
    // filesystem mounted noexec is not run behind that mount's back.
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    if ((info.st_mode & 0111) != 0) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char head[2] = {0, 0};
    ssize_t n = read(fd, head, 2);
    close(fd);
    return n == 2 && head[0] == '#' && head[1] == '!';
}

int OnNoexecMount(const char* path) {
    struct statvfs info;
    return statvfs(path, &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}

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

ProcessRef PlatStartProgram(const char* program, const char* parameters) {
    char path[PosixPathSize];
    if (program == 0 || program[0] == 0 || PosixSystemPath(program, path, sizeof path) == 0)
        return 0;

    static CommandWords words;
    SplitWords(parameters, &words);
    const char** argv = words.Argv;
    const char* file = path;
    int search = strchr(path, '/') == 0;
    if (!search && IsPlainScript(path)) {
        // /bin/sh path words...: shift the words one place up.
        for (int i = words.Count; i >= 1; --i) words.Argv[i + 1] = words.Argv[i];
        words.Argv[0] = "/bin/sh";
        words.Argv[1] = path;
        words.Argv[words.Count + 2] = 0;
        file = "/bin/sh";
    } else {
        words.Argv[0] = path;
        words.Argv[words.Count + 1] = 0;
    }

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ReportStartFailure(program, strerror(errno));
        return 0;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        ReportStartFailure(program, strerror(error));
        return 0;
    }
    if (pid == 0) {
        // The child: Ctrl+C belongs to the program, whatever the module did
        // with it.  Only async-signal-safe calls from here on.
        close(pipeFds[0]);
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, 0);
        if (search) execvp(file, (char* const*)argv);
        else execv(file, (char* const*)argv);
        int error = errno;
        ssize_t ignored = write(pipeFds[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(pipeFds[1]);
    int error = 0;
    ssize_t n;
    do {
        n = read(pipeFds[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (n > 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ExplainFailure(program, path, error);
        return 0;
    }
    return (ProcessRef)(intptr_t)pid;
}

int PlatWaitProgram(ProcessRef process) {
    pid_t pid = (pid_t)(intptr_t)process;
    if (pid <= 0) return 1;
    // While the Setup program runs, Ctrl+C belongs to it alone.
    struct sigaction ignore;
    struct sigaction previous;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &previous);
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    sigaction(SIGINT, &previous, 0);
    if (got < 0) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

void PlatCloseProgram(ProcessRef process) {
    // Nothing to release: the program runs on by itself.
    (void)process;
}

static int RemoveEntry(const char* path, const struct stat* info, int type, struct FTW* walk) {
    (void)info;
    (void)walk;
    if (type == FTW_DP) rmdir(path);
    else unlink(path);
    return 0;
}

void PlatRemoveTree(const char* path) {
    char system[PosixPathSize];
    if (PosixSystemPath(path, system, sizeof system) == 0 || system[0] == 0) return;
    // Depth first, links removed as links and never followed, and no step
    // onto another filesystem mounted inside the tree.
    nftw(system, RemoveEntry, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}
