#include "support/module_under_test.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace modtest {

std::string ModuleUnderTest(const std::string& built) {
    const char* chosen = getenv("VEK_TEST_MODULE");
    return chosen && *chosen ? std::string(chosen) : built;
}

std::string WhyModuleCannotRun(const std::string& module) {
    struct stat st;
    if (stat(module.c_str(), &st) != 0) return "there is no module at " + module;
    // Without an archive behind it the module ends at once with a fatal
    // stop; 126 and 127 are the child's own codes for a program that could
    // not be started.
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(module.c_str(), module.c_str(), "-s", (char*)nullptr);
        _exit(errno == ENOEXEC ? 126 : 127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
        return "this machine cannot run " + module +
               " (for the arm64 module: qemu-aarch64 registered with binfmt_misc, scripts/setup-arm64.sh)";
    return "";
}

namespace {

// A module named by VEK_TEST_MODULE that cannot run here skips every test
// of the program, saying why; under CI (or with VEK_REQUIRE_MODULE set) the
// tests run and fail instead.
class ModuleRunsHere : public ::testing::Environment {
public:
    void SetUp() override {
        const char* chosen = getenv("VEK_TEST_MODULE");
        if (!chosen || !*chosen || getenv("CI") || getenv("VEK_REQUIRE_MODULE")) return;
        std::string why = WhyModuleCannotRun(chosen);
        // Printed for ctest, which reports the run as skipped on this line.
        if (!why.empty()) GTEST_SKIP() << "the module under test cannot run on this machine: " << why;
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ModuleRunsHere);

}  // namespace
}  // namespace modtest
