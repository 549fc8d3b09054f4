/*
 * Reads the whole file in binary mode in 64 KiB chunks into a cleared *text; a read error is
 * reported through errno, which is kept across fclose.
 */
#include "cli/text_file.h"

#include <errno.h>
#include <stdio.h>

namespace vekcli {

bool ReadTextFile(const std::string& path, std::string* text) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    text->clear();
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    bool ok = !ferror(f);
    int error = errno;
    fclose(f);
    // errno names the reason for the caller.
    if (!ok) errno = error != 0 ? error : EIO;
    return ok;
}

}  // namespace vekcli
