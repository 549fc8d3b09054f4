#include "lib/format/volume_names.h"

#include <cstdint>
#include <vector>

#include "archive/archive.h"

namespace vek {

// The module's rule, on a copy with room for what a step adds (".vek", then
// two digits); an empty name when the sequence has run out.
std::string NextVolumeName(const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.resize(path.size() + 8, 0);
    StepVolumeName(name.data(), uint32_t(name.size()));
    return name.data();
}

}  // namespace vek
