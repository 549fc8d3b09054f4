// Upgrades as a user makes them: v1 installed by its self-extractor, then v2
// run over it with the module as shipped.  A v2 that is damaged, cut,
// interrupted, short of space or given the wrong password leaves every file
// of v1 as it was, byte for byte, and nothing of its own behind; a good v2
// gives v2 exactly, also right after a run that was killed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "lib/archive/create.h"
#include "support/fixtures.h"
#include "support/module_under_test.h"
#include "support/reliability_support.h"

namespace {

using fixtures::Bytes;
using fixtures::Noise;
using fixtures::TempFolder;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ShippedModule() { return modtest::ModuleUnderTest(VEK_MODULE_BINARY); }

vek::InputEntry File(const std::string& name, const std::string& content, unsigned mode = 0644) {
    vek::InputEntry e = fixtures::MemoryFile(name, content);
    e.attributes = 0100000 | mode;
    return e;
}

vek::InputEntry Folder(const std::string& name) {
    vek::InputEntry e = fixtures::MemoryFolder(name);
    e.attributes = 040755;
    return e;
}

// v1: a small application.  v2 changes every file, adds a folder and a large
// entry in the middle, so that an interrupt can land inside it.
std::vector<vek::InputEntry> V1() {
    return {Folder("app"),
            Folder("app\\lib"),
            File("app\\version", "1\n"),
            File("app\\lib\\one.so", Noise(5000, 1)),
            File("app\\lib\\two.so", Noise(7000, 2)),
            File("app\\readonly.cfg", "v1 settings\n"),
            File("app\\linked.dat", "v1 linked\n"),
            File("app\\data.bin", Noise(20000, 3))};
}

std::vector<vek::InputEntry> V2() {
    return {Folder("app"),
            Folder("app\\lib"),
            File("app\\version", "2\n"),
            File("app\\lib\\one.so", Noise(6000, 11)),
            File("app\\data.bin", Noise(12 << 20, 13)),
            File("app\\lib\\two.so", Noise(8000, 12)),
            Folder("app\\plugins"),
            File("app\\plugins\\p.so", Noise(3000, 14)),
            File("app\\readonly.cfg", "v2 settings\n"),
            File("app\\linked.dat", "v2 linked\n"),
            File("app\\new.txt", "new in v2\n")};
}

rel::Tree Expected(const std::vector<vek::InputEntry>& entries) {
    rel::Tree tree;
    for (const vek::InputEntry& e : entries) {
        std::string name = e.storedName;
        for (char& c : name)
            if (c == '\\') c = '/';
        tree[name] = e.isFolder ? "<dir>" : std::string(e.data.begin(), e.data.end());
    }
    return tree;
}

// Names a run of the module makes beside their final places.
bool IsStaged(const std::string& name) { return name.find(".vek~") != std::string::npos; }

std::vector<std::string> StagedNames(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : fixtures::ListTree(folder))
        if (IsStaged(name)) found.push_back(name);
    return found;
}

// A place to install into, the installers beside it.
struct Install {
    TempFolder root;
    std::string dest = root / "opt/app-home";
    std::string outside = root / "keep.dat";

    std::string Installer(const std::string& name, const std::vector<vek::InputEntry>& entries,
                          const std::string& script = "", const std::string& password = "",
                          int level = 0) {
        vek::Options options;
        options.level = level;
        options.password = password;
        options.hasComment = true;
        options.comment = "Path=" + dest + "\r\n" + script;
        options.sfxModule = ShippedModule();
        options.threads = 1;
        std::string path = root / name;
        fixtures::MakeArchive(path, entries, options);
        return path;
    }

    rel::Outcome Run(const std::string& installer, std::vector<std::string> env = {},
                     std::vector<std::string> args = {"-s"}, int64_t sizeLimit = -1) {
        rel::ProgramRun run;
        run.Args = {installer};
        run.Args.insert(run.Args.end(), args.begin(), args.end());
        run.Folder = root.Path();
        run.Env = env;
        run.FileSizeLimit = sizeLimit;
        return rel::RunProgram(run);
    }

    // v1 installed, then made as users' installs are: a read-only file, a
    // file with a second name outside the installation.
    void InstallV1() {
        rel::Outcome o = Run(Installer("v1.run", V1()));
        ASSERT_TRUE(o.Exited && o.Code == 0) << o.Text() << "\n" << o.Output;
        ASSERT_EQ(chmod((dest + "/app/readonly.cfg").c_str(), 0444), 0);
        ASSERT_EQ(link((dest + "/app/linked.dat").c_str(), outside.c_str()), 0);
    }

    rel::Tree Now() const { return rel::Snapshot(dest); }
};

// What stands after a run that must change nothing.
void ExpectUnchanged(const Install& in, const rel::Tree& before, const rel::Outcome& o) {
    EXPECT_EQ(in.Now(), before) << o.Text() << "\n" << o.Output;
    EXPECT_TRUE(StagedNames(in.root.Path()).empty()) << "left behind: " << StagedNames(in.root.Path())[0];
    EXPECT_EQ(fixtures::Mode(in.dest + "/app/readonly.cfg"), 0444u);
    EXPECT_EQ(fixtures::ReadFile(in.outside), "v1 linked\n");
}

// The offset of the named entry's header in a self-extractor, and of its data.
size_t HeaderOf(const Bytes& file, const std::string& name) {
    std::string bytes(file.begin(), file.end());
    size_t at = bytes.rfind(name);
    if (at == std::string::npos || at < 32) throw std::runtime_error("no entry " + name);
    return at - 32;
}

// ------------------------------------------------------------ damage
TEST(Upgrade, DamagedOrCutV2LeavesV1AsItWas) {
    ASSERT_TRUE(modtest::WhyModuleCannotRun(ShippedModule()).empty()) << modtest::WhyModuleCannotRun(ShippedModule());
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        int code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a byte of data", [](Bytes& f) { f[HeaderOf(f, "app\\lib\\two.so") + 32 + 14 + 100] ^= 0x55; }, ExitErrors,
         "CRC failed in app/lib/two.so"},
        {"a header's CRC field",
         [](Bytes& f) { f[HeaderOf(f, "app\\new.txt") + 16] ^= 0x01; }, ExitErrors, "CRC failed in app/new.txt"},
        {"cut between two entries", [](Bytes& f) { f.resize(HeaderOf(f, "app\\new.txt")); }, ExitErrors,
         "Unexpected end of archive"},
        {"cut before the end mark", [](Bytes& f) { f.resize(f.size() - 7); }, ExitErrors,
         "Unexpected end of archive"},
        {"cut inside the large entry", [](Bytes& f) { f.resize(HeaderOf(f, "app\\data.bin") + 100000); },
         ExitErrors, "Unexpected end of archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install in;
        in.InstallV1();
        rel::Tree before = in.Now();
        std::string v2 = in.Installer("v2.run", V2());
        Bytes file = fixtures::ReadBytes(v2);
        c.damage(file);
        fixtures::WriteFile(v2, file);
        rel::Outcome o = in.Run(v2);
        EXPECT_TRUE(o.Exited && o.Code == c.code) << o.Text() << "\n" << o.Output;
        EXPECT_TRUE(Contains(o.Output, c.says)) << o.Output;
        ExpectUnchanged(in, before, o);
        // The good v2 afterwards gives v2 exactly.
        rel::Outcome good = in.Run(in.Installer("v2.run", V2()));
        EXPECT_TRUE(good.Exited && good.Code == 0) << good.Text() << "\n" << good.Output;
        EXPECT_EQ(in.Now(), Expected(V2()));
        EXPECT_EQ(fixtures::ReadFile(in.outside), "v1 linked\n") << "the other name of a hard link changed";
    }
}

TEST(Upgrade, WrongPasswordLeavesV1AsItWas) {
    Install in;
    in.InstallV1();
    rel::Tree before = in.Now();
    std::string v2 = in.Installer("v2.run", V2(), "", "right", 3);
    rel::Outcome o = in.Run(v2, {"VEK_PASSWORD=wrong"});
    EXPECT_TRUE(o.Exited && o.Code == ExitCancelled) << o.Text() << "\n" << o.Output;
    ExpectUnchanged(in, before, o);
    rel::Outcome good = in.Run(v2, {"VEK_PASSWORD=right"});
    EXPECT_TRUE(good.Exited && good.Code == 0) << good.Output;
    EXPECT_EQ(in.Now(), Expected(V2()));
}

// A fresh install that fails leaves no destination at all.
TEST(Upgrade, FailedFirstInstallLeavesNoDestination) {
    Install in;
    std::string v2 = in.Installer("v2.run", V2());
    Bytes file = fixtures::ReadBytes(v2);
    file[HeaderOf(file, "app\\new.txt") + 32 + 11 + 2] ^= 0x20;
    fixtures::WriteFile(v2, file);
    rel::Outcome o = in.Run(v2);
    EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text() << "\n" << o.Output;
    EXPECT_FALSE(fixtures::Exists(in.root / "opt")) << "a folder of the failed run is left";
    EXPECT_TRUE(StagedNames(in.root.Path()).empty());
}

// Existing files kept by the script's Overwrite=2: only what is new comes in.
TEST(Upgrade, FilesKeptByTheOverwriteRuleStayAndNewOnesComeIn) {
    Install in;
    in.InstallV1();
    rel::Tree expected = in.Now();
    for (auto& [name, content] : Expected(V2()))
        if (!expected.count(name)) expected[name] = content;
    rel::Outcome o = in.Run(in.Installer("v2.run", V2(), "Overwrite=2\r\n"));
    EXPECT_TRUE(o.Exited && o.Code == 0) << o.Text() << "\n" << o.Output;
    EXPECT_EQ(in.Now(), expected);
    EXPECT_TRUE(StagedNames(in.root.Path()).empty());
}

// Delete lines act after everything is in place, and only where the run put
// nothing; a folder goes with what it holds; a name that is not there says so.
TEST(Upgrade, DeleteLinesActAtTheEndOnFilesAndFolders) {
    Install in;
    in.InstallV1();
    ASSERT_EQ(mkdir((in.dest + "/app/old").c_str(), 0755), 0);
    fixtures::WriteFile(in.dest + "/app/old/x", "x");
    rel::Outcome o = in.Run(in.Installer(
        "v2.run", V2(), "Delete=app/old\r\nDelete=app/data.bin\r\nDelete=app/lib/gone.so\r\nDelete=app/missing\r\n"));
    EXPECT_TRUE(o.Exited && o.Code == 0) << o.Text() << "\n" << o.Output;
    EXPECT_EQ(in.Now(), Expected(V2())) << "the old folder stays, or the file of v2 was deleted";

    // In a run that fails, nothing is deleted either.
    rel::Tree before = in.Now();
    ASSERT_EQ(mkdir((in.dest + "/app/old").c_str(), 0755), 0);
    before["app/old"] = "<dir>";
    std::string bad = in.Installer("v3.run", V2(), "Delete=app/old\r\nDelete=app/version\r\n");
    Bytes file = fixtures::ReadBytes(bad);
    file.resize(file.size() - 3);
    fixtures::WriteFile(bad, file);
    o = in.Run(bad);
    EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Output;
    EXPECT_EQ(in.Now(), before);
}

// ------------------------------------------------------------ space
// A run that cannot fit stops before it writes, saying how much it needs;
// with the check turned off, the full disk stops it, and v1 stays.
TEST(Upgrade, TooLittleSpaceIsToldFirstAndAFullDiskChangesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    Install in;
    in.InstallV1();
    ASSERT_EQ(mkdir((in.root / "small").c_str(), 0755), 0);
    if (mount("vektest", (in.root / "small").c_str(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "no tmpfs may be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{in.root / "small"};
    // v1 on the small file system.
    std::string small = in.root / "small/app-home";
    vek::Options options;
    options.level = 0;
    options.hasComment = true;
    options.comment = "Path=" + small + "\r\n";
    options.sfxModule = ShippedModule();
    fixtures::MakeArchive(in.root / "s1.run", V1(), options);
    rel::Outcome o = in.Run(in.root / "s1.run");
    ASSERT_TRUE(o.Exited && o.Code == 0) << o.Output;
    rel::Tree before = rel::Snapshot(small);
    fixtures::MakeArchive(in.root / "s2.run", V2(), options);

    o = in.Run(in.root / "s2.run");
    EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text() << "\n" << o.Output;
    EXPECT_TRUE(Contains(o.Output, "Not enough free space: needs 12.")) << o.Output;
    EXPECT_TRUE(Contains(o.Output, " MB free")) << o.Output;
    EXPECT_EQ(rel::Snapshot(small), before);

    o = in.Run(in.root / "s2.run", {}, {"--nodiskspace", "-s"});
    EXPECT_TRUE(o.Exited && o.Code == ExitFatal) << o.Text() << "\n" << o.Output;
    EXPECT_TRUE(Contains(o.Output, "No space left on device")) << o.Output;
    EXPECT_EQ(rel::Snapshot(small), before);
    EXPECT_TRUE(StagedNames(small).empty());
}

// ------------------------------------------------------------ interrupts
// Starts `installer -s`, stops it once the run has staged `when` (a staged
// name appears, or a staged file reaches a MiB), sends `signal`, and waits.
rel::Outcome InterruptWhen(const Install& in, const std::string& installer, int signal, bool deep) {
    fflush(nullptr);
    std::string log = in.root / "run.log";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (nice(10) == -1) _exit(127);
        execl(installer.c_str(), installer.c_str(), "-s", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool caught = false, done = false;
    for (int waited = 0; waited < 60000000 && !done; waited += 200) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
            break;
        }
        if (!caught) {
            for (const std::string& name : StagedNames(in.dest)) {
                struct stat st;
                bool big = stat((in.dest + "/" + name).c_str(), &st) == 0 && st.st_size >= (1 << 20);
                if (!deep || big) caught = true;
            }
            if (caught) {
                kill(pid, SIGSTOP);
                waitpid(pid, &status, WUNTRACED);
                kill(pid, signal);
                kill(pid, SIGCONT);
            }
        }
        usleep(200);
    }
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    rel::Outcome o;
    o.Exited = WIFEXITED(status);
    o.Code = o.Exited ? WEXITSTATUS(status) : -1;
    o.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    o.TimedOut = !done;
    o.Output = fixtures::ReadFile(log);
    if (!caught) o.Output += "\n(the run ended before it could be interrupted)";
    return o;
}

TEST(Upgrade, InterruptedV2LeavesV1AndTheNextRunCleansUp) {
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (deep ? ", inside the large entry" : ", at its start"));
            // A run that ended before it could be caught (a fast machine, or
            // one whose writer got far between two looks) proves nothing: it
            // is tried again on a fresh v1.
            std::unique_ptr<Install> fresh;
            rel::Outcome o;
            rel::Tree before;
            std::string v2;
            for (int attempt = 0; attempt < 4; ++attempt) {
                fresh.reset(new Install);
                fresh->InstallV1();
                before = fresh->Now();
                v2 = fresh->Installer("v2.run", V2());
                o = InterruptWhen(*fresh, v2, signal, deep);
                if (!Contains(o.Output, "could be interrupted")) break;
            }
            Install& in = *fresh;
            ASSERT_FALSE(Contains(o.Output, "could be interrupted")) << o.Output;
            if (signal == SIGKILL) {
                EXPECT_EQ(o.Signal, SIGKILL) << o.Text();
                // Killed: its staged names stay, but nothing of v1 changed.
                rel::Tree now = in.Now();
                for (auto it = now.begin(); it != now.end();)
                    it = IsStaged(it->first) ? now.erase(it) : std::next(it);
                EXPECT_EQ(now, before);
            } else {
                EXPECT_TRUE(o.Exited && o.Code == ExitCancelled) << o.Text() << "\n" << o.Output;
                ExpectUnchanged(in, before, o);
            }
            rel::Outcome good = in.Run(v2);
            EXPECT_TRUE(good.Exited && good.Code == 0) << good.Text() << "\n" << good.Output;
            EXPECT_EQ(in.Now(), Expected(V2())) << "a killed run's names were left behind";
        }
    }
}

}  // namespace
