// The module binary that the tests of the real program run: the one the test
// program was built with, or the one named by VEK_TEST_MODULE.  The test
// configuration runs those tests a second time that way, against the module
// cross-built for 64-bit ARM (through the emulator the kernel hands it to).
#pragma once

#include <string>

namespace modtest {

// VEK_TEST_MODULE when set, else `built`.
std::string ModuleUnderTest(const std::string& built);

// Empty when `module` starts on this machine; else why it does not.
std::string WhyModuleCannotRun(const std::string& module);

}  // namespace modtest
