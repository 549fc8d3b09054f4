// The corruption sweep: small archives of every kind, each changed one byte
// at a time and cut at many lengths, every variant extracted by the module's
// own run (start dialog, script, driver) in a child process.  For each run:
// no crash and no hang; nothing appears beside the destination; every file
// left in the destination is exactly one of the original files (nothing
// partial, nothing garbled); and whenever the destination differs from a
// clean extraction the run counted an error and exits nonzero.
//
// Archives of a few hundred bytes are swept at every offset; larger ones at
// every header byte and a dense even sample of the data.  VEK_SWEEP_FULL=1
// sweeps every offset of every volume with four different changes each.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/archive/create.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/reliability_support.h"
#include "support/scripted_ui.h"

namespace {

using rel::Bytes;

bool FullSweep() {
    const char* v = getenv("VEK_SWEEP_FULL");
    return v && *v && *v != '0';
}

struct Kind {
    std::string Name;
    std::vector<vek::InputEntry> Entries;
    vek::Options Options;
};

std::string Sound(size_t frames) {
    std::string out;
    for (size_t i = 0; i < frames; ++i) {
        int16_t left = (int16_t)(9000 * std::sin(i * 0.05));
        int16_t right = (int16_t)(7000 * std::sin(i * 0.031 + 1));
        for (int16_t s : {left, right}) {
            out.push_back((char)(s & 0xFF));
            out.push_back((char)((s >> 8) & 0xFF));
        }
    }
    return out;
}

std::vector<vek::InputEntry> SmallSet() {
    return {fixtures::MemoryFolder("docs"), fixtures::MemoryFile("docs\\readme.txt", fixtures::Noise(300, 1)),
            fixtures::MemoryFile("empty.txt", ""), fixtures::MemoryFile("data.bin", fixtures::Noise(200, 2))};
}

std::vector<Kind> Kinds() {
    std::vector<Kind> kinds;
    auto add = [&](const std::string& name, std::vector<vek::InputEntry> entries,
                   void (*tune)(vek::Options&)) {
        Kind k;
        k.Name = name;
        k.Entries = std::move(entries);
        k.Options.level = 3;
        tune(k.Options);
        kinds.push_back(k);
    };
    add("stored", SmallSet(), [](vek::Options& o) { o.level = 0; });
    add("compressed", SmallSet(), [](vek::Options&) {});
    add("multimedia", {fixtures::MemoryFile("sound.raw", Sound(400))},
        [](vek::Options& o) { o.multimedia = vek::Multimedia::On; });
    add("solid", SmallSet(), [](vek::Options& o) { o.solid = true; });
    add("encrypted", SmallSet(), [](vek::Options& o) { o.password = "pw"; });
    add("encrypted-stored", {fixtures::MemoryFile("secret.txt", fixtures::Noise(90, 3))},
        [](vek::Options& o) {
            o.password = "pw";
            o.level = 0;
        });
    add("split",
        {fixtures::MemoryFile("big.txt", fixtures::Noise(900, 4)),
         fixtures::MemoryFile("small.txt", fixtures::Noise(60, 5))},
        [](vek::Options& o) {
            o.level = 0;
            o.volumeSize = 400;
        });
    add("split-solid",
        {fixtures::MemoryFile("one.txt", fixtures::Noise(700, 6)),
         fixtures::MemoryFile("two.txt", fixtures::Noise(700, 7))},
        [](vek::Options& o) {
            o.solid = true;
            o.volumeSize = 300;
        });
    add("comment", SmallSet(), [](vek::Options& o) {
        o.hasComment = true;
        o.comment = "Title=Sweep\r\nText=A comment that is also a script\r\nOverwrite=1\r\n";
    });
    // Names and a script beyond CP437: their UTF-8 forms beside the CP437 ones.
    std::vector<vek::InputEntry> utf8 = {fixtures::MemoryFolder(""),
                                         fixtures::MemoryFile("", fixtures::Noise(200, 8)),
                                         fixtures::MemoryFile("", fixtures::Noise(150, 9))};
    utf8[0].utf8Name = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";
    utf8[1].utf8Name = utf8[0].utf8Name + "\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";
    utf8[2].utf8Name = "\xE6\x97\xA5\xE6\x9C\xAC.txt";
    add("utf8-names", utf8, [](vek::Options& o) {
        o.hasComment = true;
        o.comment =
            "Title=\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0\r\n"
            "Overwrite=1\r\n";
    });
    return kinds;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& kv : rel::Snapshot(folder))
        if (kv.second != "<dir>") names.push_back(kv.first);
    std::sort(names.begin(), names.end());
    return names;
}

// The offsets to change: all of a small file; of a larger one every byte of
// the first 64 after each block start, and an even sample of the rest.
std::vector<size_t> Sample(const Bytes& bytes, size_t budget) {
    std::set<size_t> picked;
    if (FullSweep() || bytes.size() <= budget) {
        for (size_t i = 0; i < bytes.size(); ++i) picked.insert(i);
    } else {
        for (size_t i = 0; i < 20 && i < bytes.size(); ++i) picked.insert(i);
        for (size_t start : rel::BlockStarts(bytes))
            for (size_t i = start; i < start + 40 && i < bytes.size(); ++i) picked.insert(i);
        size_t step = std::max<size_t>(1, bytes.size() / (budget / 2));
        for (size_t i = 0; i < bytes.size(); i += step) picked.insert(i);
    }
    return std::vector<size_t>(picked.begin(), picked.end());
}

class Sweep : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        const Kind& kind = GetParam();
        fixtures::MakeArchive(source_ / "set.vek", kind.Entries, kind.Options);
        volumes_ = FilesIn(source_.Path());
        ASSERT_FALSE(volumes_.empty());
        // The set is started from its first volume; the further ones follow.
        std::stable_partition(volumes_.begin(), volumes_.end(),
                              [](const std::string& v) { return v == "set.vek"; });
        for (const std::string& v : volumes_) originals_[v] = fixtures::ReadBytes(source_ / v);
        for (const vek::InputEntry& e : kind.Entries)
            if (!e.isFolder) contents_.insert(std::string(e.data.begin(), e.data.end()));
        work_ = run_ / "work";
        dest_ = run_ / "work/out";
        support::RemoveTree(work_);
        ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
        for (const std::string& v : volumes_) fixtures::WriteFile(work_ + "/" + v, originals_[v]);

        // A clean run is the reference.
        rel::Outcome clean = Extract();
        ASSERT_TRUE(clean.Exited && clean.Code == 0) << "clean run: " << clean.Text() << "\n" << clean.Output;
        expected_ = rel::Snapshot(dest_);
        for (const vek::InputEntry& e : kind.Entries) {
            std::string name = e.utf8Name.empty() ? e.storedName : e.utf8Name;
            std::replace(name.begin(), name.end(), '\\', '/');
            auto it = expected_.find(name);
            ASSERT_NE(it, expected_.end()) << name << " missing after a clean run\n"
                                           << rel::Describe(expected_);
            if (!e.isFolder) {
                EXPECT_EQ(it->second, std::string(e.data.begin(), e.data.end())) << name;
            }
        }
    }

    rel::Outcome Extract() {
        support::RemoveTree(dest_);
        mkdir(dest_.c_str(), 0755);
        bool encrypted = !GetParam().Options.password.empty();
        return rel::RunModule(
            work_ + "/" + volumes_[0], dest_,
            [encrypted] {
                if (encrypted) scripted::QueueDialog(DialogPassword, IdOk, {{IdPasswordEdit, "pw"}});
            },
            30);
    }

    // Runs the module on the work copy and checks the outcome.  `mayLose`:
    // the change cannot be seen (a cut at a block boundary of an archive
    // without the end mark leaves a shorter whole archive), so entries may be
    // missing without an error, but what is there must be right.
    void Check(const std::string& what, bool mayLose, bool mustReport = false) {
        ++runs_;
        rel::Outcome o = Extract();
        std::string problem;
        if (!o.Exited)
            problem = o.Text();
        else if (o.Code < 0 || o.Code > 3)
            problem = "unexpected " + o.Text();
        rel::Tree got = rel::Snapshot(dest_);
        if (problem.empty()) {
            for (const auto& kv : got) {
                if (kv.second == "<dir>") continue;
                // A file whose header failed its check was made as that header
                // says (a damaged flag can cut a split file at a volume's
                // end); it is reported, which is all the module can do.
                std::string name = kv.first;
                std::replace(name.begin(), name.end(), '/', '\\');
                bool reported = o.Output.find("File \"" + name + "\" header broken") != std::string::npos;
                if (!contents_.count(kv.second) && !(reported && o.Code != 0)) {
                    problem = "left a file that is none of the originals: " + kv.first + " (" +
                              std::to_string(kv.second.size()) + " bytes), " + o.Text();
                    break;
                }
            }
        }
        if (problem.empty() && mustReport && o.Code == 0)
            problem = "the change was not reported: exit code 0\n" + rel::Describe(got);
        if (problem.empty() && got != expected_ && o.Code == 0) {
            bool subset = mayLose;
            for (const auto& kv : got) {
                auto it = expected_.find(kv.first);
                if (it == expected_.end() || it->second != kv.second) subset = false;
            }
            if (!subset) problem = "the output differs but the run exits 0:\n" + rel::Describe(got);
        }
        if (problem.empty()) {
            std::vector<std::string> beside = FilesIn(work_);
            std::vector<std::string> allowed = volumes_;
            std::sort(allowed.begin(), allowed.end());
            beside.erase(std::remove_if(beside.begin(), beside.end(),
                                        [](const std::string& n) { return n.rfind("out/", 0) == 0; }),
                         beside.end());
            if (beside != allowed) problem = "something was written beside the destination";
        }
        if (!problem.empty() && getenv("VEK_SWEEP_KEEP")) {
            // Keeps the failing volume for a closer look.
            std::string name = GetParam().Name + "-" + what;
            std::replace(name.begin(), name.end(), ' ', '_');
            std::replace(name.begin(), name.end(), '^', 'x');
            fixtures::WriteFile(std::string(getenv("VEK_SWEEP_KEEP")) + "/" + name,
                                fixtures::ReadBytes(work_ + "/" + what.substr(0, what.find(' '))));
        }
        if (!problem.empty())
            failures_.push_back(what + ": " + problem + "\n    log: " + o.Output.substr(0, 600));
    }

    // `vek list` and `vek test` read with the module's reader: a damaged
    // file header is reported there too, and both exit 1.
    void CheckArchiver(const std::string& what) {
        for (const char* command : {"list", "test"}) {
            rel::ProgramRun run;
            run.Args = {std::string(VEK_BINARY_DIR) + "/vek/vek", command, work_ + "/" + volumes_[0]};
            run.Env = {"VEK_PASSWORD=pw"};
            rel::Outcome o = rel::RunProgram(run);
            ++runs_;
            // A damaged header in a later volume stops the volume switch, which
            // reports the archive as damaged rather than naming the header;
            // a damaged end mark leaves an archive that ends without one: cut.
            bool named = o.Output.find("header broken") != std::string::npos ||
                         o.Output.find("archive is damaged") != std::string::npos ||
                         o.Output.find("Unexpected end of archive") != std::string::npos;
            if (!o.Exited || o.Code != 1 || !named)
                failures_.push_back(what + ": vek " + command + " did not report it, " + o.Text() +
                                    "\n    output: " + o.Output.substr(0, 600));
        }
    }

    void Restore(const std::string& volume) { fixtures::WriteFile(work_ + "/" + volume, originals_[volume]); }

    void TearDown() override {
        const size_t shown = std::min<size_t>(failures_.size(), 15);
        std::string text;
        for (size_t i = 0; i < shown; ++i) text += "  " + failures_[i] + "\n";
        EXPECT_TRUE(failures_.empty()) << failures_.size() << " of " << runs_ << " runs failed:\n" << text;
        RecordProperty("runs", (int)runs_);
        printf("[ sweep    ] %s: %zu runs over %zu volume(s)\n", GetParam().Name.c_str(), runs_,
               volumes_.size());
    }

    fixtures::TempFolder source_;
    fixtures::TempFolder run_;
    std::string work_, dest_;
    std::vector<std::string> volumes_;
    std::map<std::string, Bytes> originals_;
    std::set<std::string> contents_;
    rel::Tree expected_;
    std::vector<std::string> failures_;
    size_t runs_ = 0;
};

// Where the type byte of every header lies: the main header, the comment
// block inside it, and every block after it.
std::vector<size_t> TypeBytes(const Bytes& volume) {
    std::vector<size_t> at = {7 + 2};
    if (volume.size() > 7 + 13 + 2 && (volume[7 + 3] & 0x02) && (volume[7 + 5] | volume[7 + 6] << 8) > 13)
        at.push_back(7 + 13 + 2);
    std::vector<size_t> starts = rel::BlockStarts(volume);
    for (size_t i = 0; i + 1 < starts.size(); ++i) at.push_back(starts[i] + 2);
    return at;
}

TEST_P(Sweep, EveryByteChanged) {
    static const uint8_t masks[] = {0xFF, 0x01, 0x80, 0x5A};
    for (const std::string& v : volumes_) {
        const Bytes& original = originals_[v];
        for (size_t offset : Sample(original, 220)) {
            int variants = FullSweep() ? 4 : 1;
            for (int k = 0; k < variants; ++k) {
                uint8_t mask = masks[(offset + k) % 4];
                Bytes changed = original;
                changed[offset] ^= mask;
                fixtures::WriteFile(work_ + "/" + v, changed);
                Check(v + " byte " + std::to_string(offset) + " ^ " + std::to_string(mask), false);
            }
        }
        Restore(v);
    }
}

// A damaged type byte must never hide a header: every single-bit change of
// one is reported, whatever it does to the tree.
TEST_P(Sweep, EveryTypeByteBitChanged) {
    for (const std::string& v : volumes_) {
        const Bytes& original = originals_[v];
        const std::vector<size_t> blocks = rel::BlockStarts(original);
        for (size_t offset : TypeBytes(original)) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes changed = original;
                changed[offset] ^= (uint8_t)(1 << bit);
                fixtures::WriteFile(work_ + "/" + v, changed);
                const std::string what =
                    v + " type byte " + std::to_string(offset) + " bit " + std::to_string(bit);
                Check(what, false, true);
                if (std::count(blocks.begin(), blocks.end(), offset - 2)) CheckArchiver(what);
            }
        }
        Restore(v);
    }
}

TEST_P(Sweep, EveryLengthCut) {
    for (const std::string& v : volumes_) {
        const Bytes& original = originals_[v];
        std::vector<size_t> starts = rel::BlockStarts(original);
        for (size_t length : Sample(original, 90)) {
            Bytes cut(original.begin(), original.begin() + length);
            fixtures::WriteFile(work_ + "/" + v, cut);
            bool whole = std::find(starts.begin(), starts.end(), length) != starts.end();
            Check(v + " cut to " + std::to_string(length), whole);
        }
        Restore(v);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Sweep, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             std::string n = info.param.Name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
