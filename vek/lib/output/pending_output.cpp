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
#include <random>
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
            // The kernel's rule for links in shared folders, which a link
            // resolved here would sidestep: a link in a sticky folder, or one
            // anybody may write to, is followed only when it belongs to us or
            // to the folder's owner.
            struct stat folder;
            std::string where = Folder(at);
            if (stat(where.c_str(), &folder) == 0 && (folder.st_mode & (S_ISVTX | S_IWOTH)) &&
                st.st_uid != geteuid() && st.st_uid != folder.st_uid) {
                *error = "will not write " + path + " through " + (at == path ? "it" : at) +
                         ": a symbolic link of another user (uid " + std::to_string(st.st_uid) +
                         ") in the shared folder " + where;
                return false;
            }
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
    // The folder is held from here to the rename, and the name in it is
    // checked again through it: the rename replaces exactly the file that
    // was checked, in exactly that folder, and never goes through a link.
    Pending p;
    p.target = target;
    p.leaf = Base(target);
    p.folder = open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (p.folder < 0) {
        *error = "cannot create " + path + ": " + strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstatat(p.folder, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            Release(p);
            *error = "cannot write " + path + ": " + target + " changed while it was looked at";
            return nullptr;
        }
        p.existed = true;
        // Held while the archive is written: a file removed meanwhile keeps
        // its inode number, so that a new file cannot take it.  (Without a
        // descriptor to spare, the numbers alone are compared.)
        p.held = openat(p.folder, p.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (p.held >= 0 && (fstat(p.held, &st) != 0 || !S_ISREG(st.st_mode))) {
            Release(p);
            *error = "cannot write " + path + ": " + target + " changed while it was looked at";
            return nullptr;
        }
        p.device = st.st_dev;
        p.inode = st.st_ino;
        mode = st.st_mode & 0777;
    } else if (errno == ENOENT) {
        p.existed = false;
        // A new file gets what the umask allows.
        mode = 0666 & ~CurrentUmask();
    } else {
        *error = "cannot write " + path + ": " + strerror(errno);
        Release(p);
        return nullptr;
    }
    p.mode = mode;
    // Hidden, beside the target, so that the rename stays on one filesystem.
    int fd = -1, saved_errno = EEXIST;
    TempNode* node = nullptr;
    std::random_device random;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 100 && fd < 0 && saved_errno == EEXIST; ++tries) {
        std::string leaf = "." + p.leaf + ".vek-";
        for (int i = 0; i < 8; ++i) leaf += kLetters[random() % (sizeof kLetters - 1)];
        // The new name goes into the cleanup's list before a signal can come.
        CleanupSignalsHeld held;
        fd = openat(p.folder, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        saved_errno = errno;
        if (fd >= 0) {
            p.temporaryLeaf = leaf;
            p.temporary = Folder(target) + "/" + leaf;
            node = Publish(p.temporary);
        }
    }
    struct stat made;
    if (fd >= 0 && fstat(fd, &made) == 0) {
        p.temporaryDevice = made.st_dev;
        p.temporaryInode = made.st_ino;
        p.temporaryHeld = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) {
        Release(p);
        *error = "cannot create " + path + ": " + strerror(saved_errno);
        return nullptr;
    }
    if (!node) {
        close(fd);
        unlinkat(p.folder, p.temporaryLeaf.c_str(), 0);
        Release(p);
        *error = "not enough memory";
        return nullptr;
    }
    pending_.push_back(p);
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
        // The temporary file must still be the one written, and the name it
        // replaces what it was when it was checked: else nothing is moved.
        struct stat st;
        bool ours = fstatat(p.folder, p.temporaryLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode) && st.st_dev == p.temporaryDevice && st.st_ino == p.temporaryInode;
        if (ours) {
            int fd = p.temporaryHeld >= 0
                         ? p.temporaryHeld
                         : openat(p.folder, p.temporaryLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            ours = fd >= 0 && fchmod(fd, mode) == 0;
            if (fd >= 0 && fd != p.temporaryHeld) close(fd);
        }
        if (!ours) {
            *error = "cannot put " + p.target + " in place: its temporary file " + p.temporary +
                     " was changed by someone else";
            return false;
        }
        struct stat now;
        bool same;
        if (fstatat(p.folder, p.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
            same = p.existed && S_ISREG(now.st_mode) && now.st_dev == p.device && now.st_ino == p.inode;
        else
            same = !p.existed && errno == ENOENT;
        if (!same) {
            *error = "cannot put " + p.target +
                     " in place: it changed while the archive was written (left as it is)";
            return false;
        }
        int moved = -1;
#ifdef RENAME_NOREPLACE
        // A new name stays new: nothing that appeared there since is replaced.
        if (!p.existed) {
            moved = renameat2(p.folder, p.temporaryLeaf.c_str(), p.folder, p.leaf.c_str(), RENAME_NOREPLACE);
            if (moved != 0 && errno != EINVAL && errno != ENOSYS) {
                *error = "cannot put " + p.target + " in place: " + strerror(errno);
                return false;
            }
        }
#endif
        if (moved != 0 && renameat(p.folder, p.temporaryLeaf.c_str(), p.folder, p.leaf.c_str()) != 0) {
            *error = "cannot put " + p.target + " in place: " + strerror(errno);
            return false;
        }
        Unpublish(p.temporary);
        p.temporary.clear();
        Release(p);
    }
    pending_.clear();
    return true;
}

void PendingOutputs::Discard() {
    if (current_) fclose(current_);
    current_ = nullptr;
    for (Pending& p : pending_) {
        if (!p.temporary.empty()) {
            unlinkat(p.folder, p.temporaryLeaf.c_str(), 0);
            Unpublish(p.temporary);
        }
        Release(p);
    }
    pending_.clear();
}

void PendingOutputs::Release(Pending& p) {
    for (int* fd : {&p.folder, &p.held, &p.temporaryHeld}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace vek
