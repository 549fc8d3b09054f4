#include "lib/archive/sfx_module.h"

#include <stdio.h>

#include <algorithm>

#include "lib/archive/failure.h"
#include "lib/archive/source.h"
#include "lib/format/headers.h"

namespace vek {

namespace {

// The module searches its own file for the archive in one read of 0x1FFF0
// bytes after the first seven; the marker and the main header type behind
// it must lie inside that read.
const size_t kModuleSearchLimit = 0x1FFE0;

Bytes ReadWholeFile(const std::string& path, uint64_t limit) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) throw Failure("cannot open " + path);
    Bytes data;
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        data.insert(data.end(), buffer, buffer + n);
        if (data.size() >= limit) {
            fclose(f);
            throw Failure(path + ": files of 2 GiB or more cannot be archived");
        }
    }
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) throw Failure("cannot read " + path);
    return data;
}

}  // namespace

Bytes ReadSfxModule(const std::string& path) {
    Bytes prefix;
    prefix = ReadWholeFile(path, kTwoGiB);
    if (prefix.empty()) throw Failure("the module " + path + " is empty");
    // The module finds its archive by the first marker followed by a
    // main header type; one inside the module itself would be found
    // instead of the archive.
    for (size_t i = 0; i + 9 < prefix.size(); ++i)
        if (std::equal(kMarker, kMarker + sizeof kMarker, prefix.begin() + ptrdiff_t(i)) &&
            prefix[i + 9] == kTypeMain)
            throw Failure("the module " + path +
                          " holds an archive marker (is it a self-extractor already?)");
    // A self-extractor made with it could never find its archive.
    if (prefix.size() > kModuleSearchLimit)
        throw Failure("the module " + path + " is " + std::to_string(prefix.size()) +
                      " bytes; a self-extractor finds its archive only within its first " +
                      std::to_string(kModuleSearchLimit) + " bytes");
    return prefix;
}

}  // namespace vek
