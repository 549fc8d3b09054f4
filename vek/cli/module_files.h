// Where the self-extracting modules that --sfx names are found.
#pragma once

#include <string>

namespace vekcli {

// The folder the vek executable is in.
std::string ExecutableFolder();

// The module file `name`: where it is installed (lib/vek beside the bin/
// folder of vek), else beside the vek executable (in a build tree, or one
// folder up); empty when there is none.
std::string FindModule(const std::string& name);

// Where FindModule looks, for messages.
std::string ModuleFolders();

// The file of a module named in --sfx=NAME, or null when NAME is a path.
const char* ModuleFileOf(const std::string& name);

}  // namespace vekcli
