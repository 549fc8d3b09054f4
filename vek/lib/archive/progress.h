// The progress line on the terminal while an archive is written.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "lib/archive/create.h"

namespace vek {

class Progress {
public:
    explicit Progress(const Options& options) : on_(!options.quiet && isatty(2)) {}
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
    // Part of a long entry is done: redrawn a few times a second at most.
    void Move(uint64_t done) {
        if (!on_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        Draw(done);
    }
    bool On() const { return on_; }
    void Clear() {
        if (shown_) fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    void Draw(uint64_t done) {
        if (!on_) return;
        const std::string& name = name_;
        const size_t index = index_, count = count_;
        const uint64_t total = total_;
        int percent = total ? int(done * 100 / total) : 100;
        std::string shown = name.size() > 50 ? "..." + name.substr(name.size() - 47) : name;
        fprintf(stderr, "\r\033[K%3d%% [%zu/%zu] %s", percent, index + 1, count, shown.c_str());
        fflush(stderr);
        shown_ = true;
    }

    bool on_;
    bool shown_ = false;
    std::string name_;
    size_t index_ = 0, count_ = 0;
    uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace vek
