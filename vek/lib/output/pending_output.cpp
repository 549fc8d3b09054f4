#include "lib/output/pending_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace vek {

namespace {

// Temporary files that an interrupting signal must remove.  The handler may
// run on any thread at any moment, so the list only grows, each node being
// complete before it is published, and a node leaves by clearing its flag.
struct TempNode {
    std::atomic<bool> live{true};
    TempNode* next = nullptr;
    char path[1];  // allocated longer
};
std::atomic<TempNode*> tempList{nullptr};

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RemoveTemporariesAndDie(int sig) {
    for (TempNode* n = tempList.load(); n; n = n->next)
        if (n->live.load()) unlink(n->path);
    // The handler was installed to run once: the signal raised again now
    // ends the process as it would have without us.
    raise(sig);
}

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kCleanupSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = RemoveTemporariesAndDie;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    // A file size limit makes write fail with EFBIG instead of killing the
    // process before it could remove its temporary file.
    signal(SIGXFSZ, SIG_IGN);
}

TempNode* Publish(const std::string& path) {
    void* memory = calloc(1, sizeof(TempNode) + path.size());
    if (!memory) return nullptr;
    TempNode* node = new (memory) TempNode;
    memcpy(node->path, path.c_str(), path.size() + 1);
    TempNode* head = tempList.load();
    do node->next = head;
    while (!tempList.compare_exchange_weak(head, node));
    return node;
}

void Unpublish(const std::string& path) {
    for (TempNode* n = tempList.load(); n; n = n->next)
        if (n->live.load() && path == n->path) n->live.store(false);
}

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Base(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

mode_t CurrentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Holds the cleanup signals back while a new temporary name is not yet where
// the cleanup finds it (or, for a scratch file, not yet gone).
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld() {
        sigset_t block;
        sigemptyset(&block);
        for (int sig : kCleanupSignals) sigaddset(&block, sig);
        pthread_sigmask(SIG_BLOCK, &block, &saved_);
    }
    ~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// Creates a file from a mkostemp pattern; *name receives its name.
int MakeTempFile(const std::string& pattern, std::vector<char>* name) {
    name->assign(pattern.begin(), pattern.end());
    name->push_back(0);
    return mkostemp(name->data(), O_CLOEXEC);
}

}  // namespace

std::string FolderOf(const std::string& path) { return Folder(path); }

int OpenScratchFile(const std::string& folder, std::string* error) {
    std::vector<char> name;
    int fd, saved_errno;
    {
        // The name lives only between these two calls; the cleanup signals
        // wait until it is gone.
        CleanupSignalsHeld held;
        fd = MakeTempFile(folder + "/.vek-scratch-XXXXXX", &name);
        saved_errno = errno;
        if (fd >= 0) unlink(name.data());
    }
    if (fd < 0) *error = "cannot create a scratch file in " + folder + ": " + strerror(saved_errno);
    return fd;
}

bool ResolveOutputTarget(const std::string& path, std::string* target, bool* exists, mode_t* mode,
                         std::string* error) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = "cannot write " + path + ": " + strerror(errno);
                return false;
            }
            *target = at;
            *exists = false;
            *mode = 0;
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            char link[PATH_MAX];
            ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
            if (n <= 0) {
                *error = "cannot follow the link " + at + ": " + strerror(errno);
                return false;
            }
            link[n] = 0;
            at = link[0] == '/' ? std::string(link) : Folder(at) + "/" + link;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = path + (at == path ? "" : " (through its link, " + at + ")") + " is " +
                     KindOf(st.st_mode) + "; an archive replaces only a regular file";
            return false;
        }
        *target = at;
        *exists = true;
        *mode = st.st_mode & 0777;
        return true;
    }
    *error = "cannot follow the links of " + path + ": too many levels";
    return false;
}

PendingOutputs::PendingOutputs() { InstallHandlers(); }

PendingOutputs::~PendingOutputs() { Discard(); }

FILE* PendingOutputs::Begin(const std::string& path, std::string* error) {
    if (!Close(error)) return nullptr;
    if (path == "-") {
        *error = "cannot write the archive to standard output; name a file (./- for a file named -)";
        return nullptr;
    }
    std::string target;
    bool exists = false;
    mode_t mode = 0;
    if (!ResolveOutputTarget(path, &target, &exists, &mode, error)) return nullptr;
    for (const Pending& p : pending_)
        if (p.target == target) {
            *error = "two volumes would both be written to " + target;
            return nullptr;
        }
    // Hidden, beside the target, so that the rename stays on one filesystem.
    std::vector<char> name;
    int fd, saved_errno;
    TempNode* node;
    {
        // The new name goes into the cleanup's list before a signal can come.
        CleanupSignalsHeld held;
        fd = MakeTempFile(Folder(target) + "/." + Base(target) + ".vek-XXXXXX", &name);
        saved_errno = errno;
        node = fd >= 0 ? Publish(name.data()) : nullptr;
    }
    if (fd < 0) {
        *error = "cannot create " + path + ": " + strerror(saved_errno);
        return nullptr;
    }
    if (!node) {
        close(fd);
        unlink(name.data());
        *error = "not enough memory";
        return nullptr;
    }
    // A replaced file keeps its permissions; a new one gets what the umask
    // allows.
    if (!exists) mode = 0666 & ~CurrentUmask();
    pending_.push_back({name.data(), target, mode});
    current_ = fdopen(fd, "wb");
    if (!current_) {
        close(fd);
        *error = "cannot create " + path + ": " + strerror(errno);
        Discard();
        return nullptr;
    }
    return current_;
}

bool PendingOutputs::Close(std::string* error) {
    if (!current_) return true;
    bool ok = fflush(current_) == 0 && !ferror(current_);
    int reason = errno;
    if (fclose(current_) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    current_ = nullptr;
    if (!ok) *error = "cannot write " + pending_.back().target + ": " + strerror(reason);
    return ok;
}

bool PendingOutputs::Commit(std::string* error) {
    if (!Close(error)) return false;
    for (size_t i = 0; i < pending_.size(); ++i) {
        Pending& p = pending_[i];
        mode_t mode = p.mode;
        if (i == 0 && executable_) mode |= (mode & 0444) >> 2 & ~CurrentUmask();
        chmod(p.temporary.c_str(), mode);
        if (rename(p.temporary.c_str(), p.target.c_str()) != 0) {
            *error = "cannot put " + p.target + " in place: " + strerror(errno);
            return false;
        }
        Unpublish(p.temporary);
        p.temporary.clear();
    }
    pending_.clear();
    return true;
}

void PendingOutputs::Discard() {
    if (current_) fclose(current_);
    current_ = nullptr;
    for (const Pending& p : pending_) {
        if (p.temporary.empty()) continue;
        unlink(p.temporary.c_str());
        Unpublish(p.temporary);
    }
    pending_.clear();
}

}  // namespace vek
