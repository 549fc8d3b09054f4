// The progress line while an archive is written: on a terminal it is
// redrawn in place and never wider than the terminal, so that an update
// never wraps onto a new line.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include "lib/archive/create.h"

namespace vek {

// The line for `percent` done, entry `index` (from 0) of `count`, named
// `name`, in at most `columns` - 1 terminal columns (the last column is
// left free: writing there makes some terminals wrap).  Control characters
// of the name are shown as '?'; a long name keeps its end after "...".
std::string ProgressLine(int percent, size_t index, size_t count, const std::string& name, int columns);

// The columns of the terminal on standard error: its window size, else
// $COLUMNS, else 80.
int TerminalColumns();

class Progress {
public:
    explicit Progress(const Options& options);
    ~Progress() { Clear(); }
    // The entry `index` starts.
    void Show(const std::string& name, size_t index, size_t count, uint64_t done, uint64_t total) {
        name_ = name;
        index_ = index;
        count_ = count;
        total_ = total;
        Draw(done);
        last_ = std::chrono::steady_clock::now();
    }
    // Part of a long entry is done: redrawn a few times a second at most
    // (once a second when each update is a line of its own).
    void Move(uint64_t done) {
        if (!on_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(terminal_ ? 200 : 1000)) return;
        last_ = now;
        Draw(done);
    }
    bool On() const { return on_; }
    void Clear() {
        if (shown_ && terminal_) fprintf(stderr, "\r\033[K");
        fflush(stderr);
        shown_ = false;
    }

private:
    void Draw(uint64_t done);

    bool on_;
    bool terminal_;
    bool shown_ = false;
    std::string name_;
    size_t index_ = 0, count_ = 0;
    uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace vek
