#include "cli/module_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vekcli {

std::string ExecutableFolder() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    buffer[n] = 0;
    std::string path(buffer);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

namespace {

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Where the modules are installed, relative to the folder of vek (bin/).
#ifndef VEK_MODULE_FOLDER_FROM_BIN
#define VEK_MODULE_FOLDER_FROM_BIN "../lib/vek"
#endif

std::string InstalledModuleFolder() {
    return std::filesystem::path(ExecutableFolder() + "/" VEK_MODULE_FOLDER_FROM_BIN)
        .lexically_normal()
        .string();
}

// The installed module first; in a build tree the module lies beside vek
// or one folder up.
std::string FindModule(const std::string& name) {
    std::string folder = ExecutableFolder();
    for (const std::string& candidate :
         {InstalledModuleFolder() + "/" + name, folder + "/" + name, folder + "/../" + name})
        if (IsFile(candidate)) return candidate;
    return "";
}

std::string ModuleFolders() { return InstalledModuleFolder() + " or beside " + ExecutableFolder(); }

// The file of a module named in --sfx=NAME, or null when NAME is a path.
const char* ModuleFileOf(const std::string& name) {
    if (name == "win32") return "vek-sfx.exe";
    if (name == "win32-admin") return "vek-sfx-admin.exe";
    if (name == "linux-arm64") return "vek-sfx-arm64";
    return nullptr;
}

}  // namespace vekcli
