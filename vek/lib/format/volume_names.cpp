#include "lib/format/volume_names.h"

namespace vek {

namespace {

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
}

}  // namespace

std::string NextVolumeName(const std::string& path) {
    std::string name = path;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        name += ".vek";
        dot = name.size() - 4;
    } else if (dot + 1 == name.size() || EqualsNoCase(name.substr(dot + 1), "exe")) {
        name.resize(dot + 1);
        name += "vek";
    }
    auto at = [&](size_t i) { return i < name.size() ? name[i] : '\0'; };
    if (IsDigitChar(at(dot + 2)) && IsDigitChar(at(dot + 3))) {
        // Count up like an odometer; a carry into the character after the
        // dot takes the next character code, and a 9 there becomes 'A'.
        size_t i = dot + 3;
        for (;;) {
            name[i] = char(name[i] + 1);
            if (name[i] != '9' + 1) break;
            if (name[i - 1] == '.') {
                name[i] = 'A';
                break;
            }
            name[i] = '0';
            --i;
        }
    } else {
        // The extension has at least one character here (an empty one
        // became "vek" above): keep it and put "00" after it.
        name.resize(dot + 2);
        name += "00";
    }
    return name;
}

}  // namespace vek
