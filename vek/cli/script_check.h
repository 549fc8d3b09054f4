// The setup script that `vek create --comment` stores, checked as the
// modules will read it: a key that no module knows (a misspelling above
// all) or a value out of range is reported with its line.
#pragma once

#include <string>
#include <vector>

namespace vekcli {

// One line each: "line N: what is wrong".  Empty when the script is sound.
std::vector<std::string> CheckSetupScript(const std::string& text);

// What a self-extractor with this script will do, one line each, in the
// order the run does it.
std::vector<std::string> DescribeSetupScript(const std::string& text);

}  // namespace vekcli
