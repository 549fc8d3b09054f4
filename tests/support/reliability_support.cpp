// Helpers for the reliability tests; see reliability_support.h.
#include "support/reliability_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

namespace rel {

// Returns what could be read: empty when the file cannot be opened, and only the bytes before the
// first read error otherwise.
static Bytes ReadAll(const std::string& path) {
    Bytes out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return out;
}

static void SnapshotInto(const std::string& base, const std::string& rel, Tree* tree) {
    std::string full = rel.empty() ? base : base + "/" + rel;
    // A folder that cannot be opened adds nothing. Its names are collected and the handle is
    // closed before recursing, as in RemoveTree.
    DIR* d = opendir(full.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        std::string p = base + "/" + r;
        struct stat st;
        // An entry that vanished between readdir and lstat is skipped.
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink writes no terminator and returns -1 on failure, so the length is taken from
            // k, and a failed read gives a bare "<link>".
            ssize_t k = readlink(p.c_str(), target, sizeof target - 1);
            (*tree)[r] = "<link>" + std::string(target, k > 0 ? (size_t)k : 0);
        } else if (S_ISDIR(st.st_mode)) {
            (*tree)[r] = "<dir>";
            // Because lstat is used, a link to a folder is recorded as a link and never descended
            // into.
            SnapshotInto(base, r, tree);
        } else {
            Bytes b = ReadAll(p);
            (*tree)[r] = std::string(b.begin(), b.end());
        }
    }
}

Tree Snapshot(const std::string& folder) {
    Tree tree;
    SnapshotInto(folder, "", &tree);
    return tree;
}

std::string Describe(const Tree& tree) {
    std::string out;
    for (const auto& kv : tree) {
        out += "  " + kv.first + ": ";
        // File contents are summarised by size only, so two files of equal length but different
        // bytes print alike.
        if (kv.second == "<dir>" || kv.second.compare(0, 6, "<link>") == 0)
            out += kv.second;
        else
            out += std::to_string(kv.second.size()) + " bytes";
        out += "\n";
    }
    // An empty tree still prints a line, so a failure message shows that nothing was there.
    return out.empty() ? "  (empty)\n" : out;
}

// Little-endian value of `size` bytes at `at`; for example, bytes 0x34 0x12 with size 2 give
// 0x1234. The caller must keep at + size within the buffer.
static uint32_t Le(const Bytes& b, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

std::vector<size_t> BlockStarts(const Bytes& archive) {
    std::vector<size_t> starts;
    // The first 7 bytes are skipped, then the block at offset 7 is stepped over by its 2-byte size
    // at +5 without being recorded. Archives shorter than 20 bytes yield no offsets at all.
    size_t pos = 7;
    if (archive.size() < pos + 13) return starts;
    pos += Le(archive, pos + 5, 2);
    while (pos + 7 <= archive.size()) {
        starts.push_back(pos);
        uint32_t head = Le(archive, pos + 5, 2);
        uint32_t data =
            (Le(archive, pos + 3, 2) & 0x8000) && pos + 11 <= archive.size() ? Le(archive, pos + 7, 4) : 0;
        // A head size below 7 would not pass the fields just read and could stop progress, so the
        // walk ends there.
        if (head < 7) break;
        pos += head + data;
    }
    // The file's length closes the list, so cutting at the last entry keeps the whole archive.
    starts.push_back(archive.size());
    return starts;
}

// ------------------------------------------------------------ child runs
std::string Outcome::Text() const {
    // Timeout is checked first because Exited and Code keep their defaults when the child was
    // killed for it.
    if (TimedOut) return "timed out";
    if (Exited) return "exit code " + std::to_string(Code);
    return "killed by signal " + std::to_string(Signal) + " (" + strsignal(Signal) + ")";
}

// Polls until the child is reaped. With a pipe, it waits up to 5 ms for output; without one, it
// sleeps 1 ms. SIGINT is sent at most once when the trigger file appears, and SIGKILL when the
// time is up.
static Outcome WaitChild(pid_t pid, int seconds, int outFd, const std::string& interruptWhen) {
    Outcome o;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool interrupted = false;
    int status = 0;
    for (;;) {
        if (outFd >= 0) {
            struct pollfd p = {outFd, POLLIN, 0};
            // Draining the pipe while waiting keeps a chatty child from blocking on a full pipe
            // and never exiting.
            if (poll(&p, 1, 5) > 0) {
                char buf[4096];
                ssize_t n = read(outFd, buf, sizeof buf);
                if (n > 0)
                    o.Output.append(buf, (size_t)n);
                else {
                    // End of file or a read error closes the pipe; the loop then continues with
                    // plain sleeps.
                    close(outFd);
                    outFd = -1;
                }
            }
        } else {
            usleep(1000);
        }
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (!interrupted && !interruptWhen.empty() && access(interruptWhen.c_str(), F_OK) == 0) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds are compared, so with seconds = 60 the kill comes once the difference
        // reaches 61.
        if (now.tv_sec - start.tv_sec > seconds) {
            kill(pid, SIGKILL);
            // The killed child is reaped with a blocking wait so no zombie is left behind.
            waitpid(pid, &status, 0);
            o.TimedOut = true;
            break;
        }
    }
    if (outFd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(outFd, buf, sizeof buf)) > 0) o.Output.append(buf, (size_t)n);
        close(outFd);
    }
    if (!o.TimedOut) {
        o.Exited = WIFEXITED(status);
        o.Code = o.Exited ? WEXITSTATUS(status) : -1;
        o.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return o;
}

Outcome RunInChild(const std::function<int()>& body, int seconds) {
    // Stdio buffers are flushed before fork, so pending output is not written twice, once by each
    // copy.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        // _exit skips static destructors and atexit handlers in the child; otherwise the child's
        // copy of LogFile's remover would unlink the log before the parent reads it.
        _exit(body());
    }
    return WaitChild(pid, seconds, -1, "");
}

// The log of the child's run, written where the parent reads it back.
static std::string& LogFile() {
    // The name is made once per process. Because RunModule asks for it before forking, the parent
    // and the child use the same file.
    static std::string path;
    if (path.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vek-rel-log-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        int fd = mkstemp(buf.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        path = buf.data();
        // The remover is a static, so it is destroyed at process exit and unlinks the log. It is
        // declared only after the file exists, so it is registered once.
        static struct Remover {
            ~Remover() { unlink(LogFile().c_str()); }
        } remover;
    }
    return path;
}

static void WriteChildLog() {
    std::string text;
    for (const scripted::DialogRecord* d : scripted::DialogsNamed(DialogStart)) {
        auto it = d->ListHistory.find(IdLog);
        if (it == d->ListHistory.end()) continue;
        for (const std::string& line : it->second) text += line + "\n";
    }
    // Without O_CREAT the file must already exist, which LogFile ensures. The text replaces the
    // whole file on each write.
    int fd = open(LogFile().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

Outcome RunModule(const std::string& archive, const std::string& dest, const std::function<void()>& setup,
                  int seconds) {
    const std::string& log = LogFile();
    // Clears the previous run's lines, so a child that dies before writing leaves empty output
    // rather than stale text.
    truncate(log.c_str(), 0);
    Outcome o = RunInChild(
        [&]() -> int {
            if (chdir(dest.c_str()) != 0) return 99;
            fixtures::ResetShell();
            UiState.DialogWindow = nullptr;
            // After a fatal stop the user reads the log and presses Close,
            // as the terminal does when nobody is there to ask.
            static std::function<void()> closeAfterFatal = [] {
                // Checking RunState keeps the log from being written again on every later pump.
                if (UiState.Fatal && UiState.RunState != Leave) {
                    WriteChildLog();
                    UiState.RunState = Leave;
                }
                scripted::AtPump(scripted::PumpCount() + 1, closeAfterFatal);
            };
            scripted::AtPump(1, closeAfterFatal);
            SilentStart = 1;
            if (setup) setup();
            CopyText(ModulePath, archive.c_str());
            RunStartDialog();
            // The log is also written on a normal end, since the fatal-stop path alone would miss
            // it.
            WriteChildLog();
            if (CommentLength > 0) FreeBlock(CommentText);
            return ExitCode;
        },
        seconds);
    // The module's log lines become the output; RunInChild had no pipe, so Output was empty until
    // now.
    Bytes text = ReadAll(log);
    o.Output.assign(text.begin(), text.end());
    return o;
}

Outcome RunProgram(const ProgramRun& run) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Each side closes the end it does not use. The parent's close of the write end lets
        // WaitChild see end of file once the child's copies are gone.
        close(pipeFds[0]);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        // A failed chdir exits with 127, the same code as a failed exec.
        if (!run.Folder.empty() && chdir(run.Folder.c_str()) != 0) _exit(127);
        // putenv keeps the pointer it is given, so each entry is a strdup copy that lives until
        // exec.
        for (const std::string& e : run.Env) putenv(strdup(e.c_str()));
        if (run.FileSizeLimit >= 0) {
            // With SIGXFSZ ignored, exceeding RLIMIT_FSIZE makes write fail with EFBIG instead of
            // killing the program.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {(rlim_t)run.FileSizeLimit, (rlim_t)run.FileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        std::vector<char*> argv;
        for (const std::string& a : run.Args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so Args[0] must be a path to the program.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    return WaitChild(pid, run.Seconds, pipeFds[0], run.InterruptWhenExists);
}

std::string SmallModule(const char* binaryDir) {
    std::string p = std::string(binaryDir) + "/vek-sfx";
    struct stat st;
    // A program that is missing or larger than 120 KiB gives an empty result.
    if (stat(p.c_str(), &st) != 0 || st.st_size > 120 * 1024) return std::string();
    return p;
}

}  // namespace rel
