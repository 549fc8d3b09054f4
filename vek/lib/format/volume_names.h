// The names of the volumes of a set.
#pragma once

#include <string>

namespace vek {

// The name of the volume after `path`, formed exactly as the module forms
// it when it follows a set: x.exe and x.vek are followed by x.v00, then
// x.v01 .. x.v99, x.w00 and so on; empty when the sequence has run out.
std::string NextVolumeName(const std::string& path);

}  // namespace vek
