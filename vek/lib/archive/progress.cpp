#include "lib/archive/progress.h"

#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "base/base.h"

namespace vek {

namespace {

// Columns a character takes on a terminal: 2 for the wide East Asian
// ranges and emoji, 0 for combining accents, else 1.
int CharColumns(u32 c) {
    if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

struct Shown {
    std::string text;
    int columns;
};

// The name as characters that are safe to print, each with its columns.
std::vector<Shown> Characters(const std::string& name) {
    std::vector<Shown> out;
    for (size_t i = 0; i < name.size();) {
        u32 c;
        u32 n = DecodeUtf8(name.data() + i, u32(name.size() - i), &c);
        if (n == 0 || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            out.push_back({"?", 1});
            i += n ? n : 1;
        } else {
            out.push_back({name.substr(i, n), CharColumns(c)});
            i += n;
        }
    }
    return out;
}

}  // namespace

std::string ProgressLine(int percent, size_t index, size_t count, const std::string& name, int columns) {
    const int room = columns - 1;
    if (room <= 0) return "";
    char head[64];
    snprintf(head, sizeof head, "%3d%% [%zu/%zu] ", percent, index + 1, count);
    std::string line = head;
    if (int(line.size()) > room) {
        // Too narrow for the count: the percentage alone, as far as it fits.
        snprintf(head, sizeof head, "%3d%%", percent);
        return std::string(head).substr(0, size_t(room));
    }
    std::vector<Shown> chars = Characters(name);
    int width = 0;
    for (const Shown& c : chars) width += c.columns;
    int left = room - int(line.size());
    if (width <= left) {
        for (const Shown& c : chars) line += c.text;
    } else if (left > 3) {
        // "..." and as much of the end of the name as fits.
        size_t from = chars.size();
        int used = 3;
        while (from > 0 && used + chars[from - 1].columns <= left) used += chars[--from].columns;
        line += "...";
        for (size_t i = from; i < chars.size(); ++i) line += chars[i].text;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

int TerminalColumns() {
    struct winsize size;
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = getenv("COLUMNS");
    if (columns && atoi(columns) > 0) return atoi(columns);
    return 80;
}

Progress::Progress(const Options& options)
    : on_(!options.quiet && (options.progressAlways || isatty(2))), terminal_(on_ && isatty(2)) {}

void Progress::Draw(uint64_t done) {
    if (!on_) return;
    int percent = total_ ? int(done * 100 / total_) : 100;
    if (terminal_) {
        // The width is asked at every update: the window may have changed.
        fprintf(stderr, "\r\033[K%s",
                ProgressLine(percent, index_, count_, name_, TerminalColumns()).c_str());
    } else {
        fprintf(stderr, "%s\n", ProgressLine(percent, index_, count_, name_, TerminalColumns()).c_str());
    }
    fflush(stderr);
    shown_ = true;
}

}  // namespace vek
