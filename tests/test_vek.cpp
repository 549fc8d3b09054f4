// The archiver: its building blocks against the module's own reading of the
// same things (volume names, CP437), the match finder's parse, archives made
// by the library and checked by the built `vek` tool (which decodes every
// entry with the module's decoder and checks every CRC), and the command
// line's results and refusals.
#include <dirent.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "extract/extract.h"
#include "lib/archive/create.h"
#include "lib/compress/match_finder.h"
#include "lib/format/bytes.h"
#include "lib/format/cp437.h"
#include "lib/format/crc.h"
#include "lib/format/volume_names.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ fixtures

using TempDir = fixtures::TempFolder;

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (uint8_t& b : out) b = uint8_t(rng());
    return out;
}

// Prose-like data with repeats at every distance scale.
Bytes Compressible(size_t n, unsigned seed) {
    static const char* words[] = {"archive ", "volume ", "header ",  "the ",   "of ", "stream ",
                                  "window ",  "match ",  "literal ", "table ", "\n",  "entry "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % 12];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

// Data shaped like programs and libraries: stretches with no repeats
// (bytes below 0x80, so not noise) and copies of earlier stretches, some
// with their last byte changed.  The searches of the fast levels step over
// the stretches, and the copies make them find matches that begin far
// behind where they look.
Bytes BinaryLike(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const size_t length = 50 + rng() % (rng() % 2 ? 600 : 20000);
        if (out.size() < 1000 || rng() % 3 == 0) {
            for (size_t i = 0; i < length; ++i) out.push_back(uint8_t(rng() % 128));
        } else {
            const size_t from = rng() % out.size();
            for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
            if (rng() % 2) out.back() ^= 1;
        }
    }
    out.resize(n);
    return out;
}

// 16-bit stereo PCM: two sine waves with a little noise.
Bytes Pcm16Stereo(size_t frames) {
    std::mt19937 rng(7);
    Bytes out;
    for (size_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            double v = 9000 * std::sin(double(i) * (ch ? 0.031 : 0.017)) + double(rng() % 64);
            int16_t s = int16_t(v);
            out.push_back(uint8_t(s));
            out.push_back(uint8_t(uint16_t(s) >> 8));
        }
    }
    return out;
}

struct RunResult {
    int code;
    std::string out, err;
};

std::string VekBinary() { return std::string(VEK_BINARY_DIR) + "/vek/vek"; }

// Runs the built tool; `env` is put in front of the command line.
RunResult RunVek(const std::string& args, const std::string& env = "") {
    TempDir io;
    std::string command = env + " '" + VekBinary() + "' " + args + " >'" + (io / "out") + "' 2>'" +
                          (io / "err") + "' </dev/null";
    int status = system(command.c_str());
    RunResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Bytes out = ReadFile(io / "out"), err = ReadFile(io / "err");
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The file headers of one volume as the module's reader sees them.
struct SeenHeader {
    FileHeader header;
    std::string name;
};
struct SeenArchive {
    int kind = 0;
    MainHeader main{};
    std::vector<SeenHeader> files;
};

SeenArchive ReadHeaders(const std::string& path) {
    SeenArchive seen;
    BuildCrcTable();
    ArchiveStateRecord archive{};
    FileRef ref = OpenForReading(path.c_str());
    if (!ref) return seen;
    seen.kind = LocateArchive(&archive, ref);
    seen.main = archive.Main;
    if (seen.kind) {
        SeekFile(ref, s32(archive.Main.HeadLength) - 13, OriginCurrent);
        while (ReadNextFileHeader(&archive, ref, 0) > 0) {
            seen.files.push_back({archive.File, archive.FileName});
            SeekFile(ref, archive.NextBlock, OriginBegin);
        }
    }
    CloseFile(ref);
    return seen;
}

vek::InputEntry File(const std::string& name, const Bytes& data) {
    vek::InputEntry e;
    e.storedName = name;
    e.data = data;
    e.attributes = 0100644;
    return e;
}

vek::InputEntry Folder(const std::string& name) {
    vek::InputEntry e;
    e.storedName = name;
    e.isFolder = true;
    e.attributes = 040755;
    return e;
}

std::vector<vek::InputEntry> MixedEntries() {
    return {Folder("docs"),
            File("docs\\prose.txt", Compressible(200000, 1)),
            File("docs\\empty.txt", {}),
            File("noise.bin", RandomBytes(5000, 2)),
            File("docs\\again.txt", Compressible(70000, 1)),  // repeats prose.txt's start
            File("tiny", Text("x"))};
}

// ------------------------------------------------------------ names and text

TEST(VolumeNames, FollowTheModulesSequence) {
    const char* starts[] = {"setup.exe", "x.vek",    "pack",     "pack.",    "pack.x",
                            "pack.v09",  "pack.v98", "pack.999", "PACK.EXE", "dir.d/pack"};
    for (const char* start : starts) {
        std::string ours = start;
        char path[MaxPath];
        CopyText(path, start);
        for (int step = 0; step < 3; ++step) {
            ours = vek::NextVolumeName(ours);
            NextVolumeName(path);
            EXPECT_EQ(ours, std::string(path)) << start << " step " << step;
        }
    }
    EXPECT_EQ(vek::NextVolumeName("setup.exe"), "setup.v00");
    EXPECT_EQ(vek::NextVolumeName("a/x.v99"), "a/x.w00");
    // The letter after the dot cannot run past the last character code.
    EXPECT_EQ(vek::NextVolumeName("x.\xFF" "99"), "");
}

TEST(Cp437, EveryUpperCharacterSurvivesTheModulesConversionBack) {
    for (int c = 0x80; c < 0x100; ++c) {
        char oem = char(c), utf8[8];
        OemToAnsi(&oem, 1, utf8, sizeof utf8);
        size_t replaced = 1;
        EXPECT_EQ(vek::Utf8ToCp437(utf8, &replaced), std::string(1, oem)) << c;
        EXPECT_EQ(replaced, 0u);
    }
    size_t replaced = 0;
    // The euro sign and a CJK character have no CP437 form; 0xFF is no UTF-8.
    EXPECT_EQ(vek::Utf8ToCp437("a\xE2\x82\xAC"
                               "b\xE4\xB8\xAD\xFF",
                               &replaced),
              "a_b__");
    EXPECT_EQ(replaced, 3u);
}

// ------------------------------------------------------------ match finder

Bytes Rebuild(const std::vector<vek::Token>& items) {
    Bytes out;
    for (const vek::Token& item : items) {
        if (!item.length) {
            out.push_back(item.literal);
            continue;
        }
        for (uint32_t k = 0; k < item.length; ++k) out.push_back(out[out.size() - item.distance]);
    }
    return out;
}

// The binary-like inputs met a fault of the fast levels: a match found
// after steps over many positions began far behind them, and its end, cut
// at the longest length, fell on a position already in the hash table,
// which then offered itself as a match at distance 0 (level 1 on the first
// input, levels 2 and 3 on the second; `vek create -m 1` failed on a tar
// of system libraries with "match distance out of range").
TEST(MatchFinder, ParsesRebuildTheDataWithCodableMatchesAtEveryLevel) {
    Bytes far = RandomBytes(300000, 3);
    far.insert(far.end(), far.begin(), far.begin() + 1000);  // a match 300000 back
    const std::vector<Bytes> inputs = {Compressible(100000, 4), RandomBytes(20000, 5),
                                       Bytes(70000, 0),         far,
                                       Text("abababababab"),    Text("a"),
                                       BinaryLike(131072, 65),  BinaryLike(131072, 238)};
    for (int level = 1; level <= 5; ++level) {
        for (const Bytes& data : inputs) {
            SCOPED_TRACE("level " + std::to_string(level) + " input " + std::to_string(&data - &inputs[0]));
            vek::MatchFinder finder(level);
            std::vector<vek::Token> items;
            finder.Parse(data.data(), 0, data.size(), &items);
            size_t matched = 0, at = 0;
            for (const vek::Token& item : items) {
                if (!item.length) {
                    ++at;
                    continue;
                }
                ASSERT_GE(item.distance, 1u) << "at " << at;
                ASSERT_LE(item.distance, std::min<size_t>(at, vek::kMaxDistance)) << "at " << at;
                EXPECT_GE(item.length, vek::MinMatchLength(item.distance));
                EXPECT_LE(item.length, vek::MaxMatchLength(item.distance));
                matched += item.length;
                at += item.length;
            }
            ASSERT_EQ(Rebuild(items), data);
            if (data.size() == 70000) {
                EXPECT_LT(items.size(), 300u);  // zeros: long matches
            }
            if (&data == &inputs[3]) {
                EXPECT_GE(matched, 990u);  // the far repeat is found
            }
        }
    }
}

// A solid stream is parsed file by file, each piece with the ones before
// it as history: the matches found across the cuts must be real ones (a
// position near a cut, entered with fewer bytes after it than the others,
// once left the trees of level 5 out of order; these cuts of this text met
// it).
TEST(MatchFinder, PiecesOfOneStreamRebuildTheDataAtEveryLevel) {
    const std::string path = std::string(VEK_CORPUS_DIR) + "/alice29.txt";
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << "test file missing: " << path << " (tests/data/README.md)";
    const Bytes text = ReadFile(path);
    ASSERT_GT(text.size(), 90134u);
    // Solid units also give the parser the bytes after each piece, which
    // the trees may compare but no match may reach.
    for (bool ahead : {false, true}) {
        for (int level = 1; level <= 5; ++level) {
            SCOPED_TRACE(std::string("level ") + std::to_string(level) +
                         (ahead ? ", the bytes after each cut given" : ""));
            vek::MatchFinder finder(level);
            std::vector<vek::Token> items;
            size_t from = 0;
            for (size_t cut : {size_t(8344), size_t(62217), size_t(65591), size_t(90134), text.size()}) {
                const size_t first = items.size();
                finder.Parse(text.data(), from, cut, &items, ahead ? text.size() : 0);
                size_t covered = 0;
                for (size_t t = first; t < items.size(); ++t)
                    covered += items[t].length ? items[t].length : 1;
                ASSERT_EQ(covered, cut - from) << "the piece ending at " << cut;
                from = cut;
            }
            ASSERT_EQ(Rebuild(items), text);
        }
    }
}

TEST(MatchFinder, LengthLimitsFollowTheDistanceBonuses) {
    struct Case {
        uint32_t distance, min, max;
    } cases[] = {{1, 2, 258},      {256, 2, 258},     {257, 3, 258},     {0x1FFF, 3, 258},
                 {0x2000, 4, 259}, {0x3FFFF, 4, 259}, {0x40000, 5, 260}, {0xFFFFF, 5, 260}};
    for (const Case& c : cases) {
        EXPECT_EQ(vek::MinMatchLength(c.distance), c.min) << c.distance;
        EXPECT_EQ(vek::MaxMatchLength(c.distance), c.max) << c.distance;
    }
}

// ------------------------------------------------------------ library round trips

struct RoundTrip {
    const char* label;
    vek::Options options;
    std::string env;  // for `vek test`
};

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> trips;
    for (int level = 0; level <= 5; ++level) {
        vek::Options o;
        o.level = level;
        trips.push_back({"level", o, ""});
    }
    vek::Options solid;
    solid.solid = true;
    trips.push_back({"solid", solid, ""});
    vek::Options encrypted;
    encrypted.password = "pass word 17 long";
    trips.push_back({"encrypted", encrypted, "VEK_PASSWORD='pass word 17 long'"});
    vek::Options solidEncrypted = solid;
    solidEncrypted.password = "k";
    trips.push_back({"solid encrypted", solidEncrypted, "VEK_PASSWORD=k"});
    vek::Options volumes;
    volumes.volumeSize = 40000;
    volumes.solid = true;
    trips.push_back({"solid volumes", volumes, ""});
    vek::Options storedVolumes;
    storedVolumes.level = 0;
    storedVolumes.volumeSize = 3000;
    storedVolumes.password = "v";
    trips.push_back({"stored encrypted volumes", storedVolumes, "VEK_PASSWORD=v"});
    vek::Options comment;
    comment.hasComment = true;
    comment.comment = "Title=Caf\xC3\xA9\nText=line\n";
    trips.push_back({"comment", comment, ""});
    return trips;
}

TEST(LibraryRoundTrip, EveryKindOfArchiveDecodesWithTheModule) {
    for (const RoundTrip& trip : RoundTrips()) {
        SCOPED_TRACE(std::string(trip.label) + " level " + std::to_string(trip.options.level));
        TempDir dir;
        std::string archive = dir / "a.vek", error;
        ASSERT_EQ(vek::CreateArchiveFromEntries(archive, MixedEntries(), trip.options, &error), 0) << error;
        RunResult r = RunVek("test " + Quoted(archive), trip.env);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("All 5 files OK"), std::string::npos) << r.out;

        SeenArchive seen = ReadHeaders(archive);
        ASSERT_NE(seen.kind, 0);
        const bool split = trip.options.volumeSize != 0;
        EXPECT_EQ((seen.main.BlockFlags & MainVolume) != 0, split);
        EXPECT_EQ((seen.main.BlockFlags & MainSolid) != 0, trip.options.solid);
        EXPECT_EQ((seen.main.BlockFlags & MainComment) != 0, trip.options.hasComment);
        for (const SeenHeader& h : seen.files) {
            EXPECT_EQ(h.header.NeededVersion, 20);
            const bool folder = (h.header.BlockFlags & WindowBits) == WindowBits;
            EXPECT_EQ((h.header.BlockFlags & FileEncrypted) != 0, !folder && !trip.options.password.empty())
                << h.name;
            if (h.name == "docs\\prose.txt") {
                EXPECT_EQ(h.header.Method, trip.options.level ? '0' + trip.options.level : '0');
            }
            if (h.name == "noise.bin") {
                // Random data is stored, outside the stream of a solid archive.
                EXPECT_EQ(h.header.Method, '0');
                EXPECT_EQ(h.header.BlockFlags & FileSolid, 0);
            }
        }
    }
}

TEST(LibraryRoundTrip, NoiseGoesStoredOrAsLiteralsAndTheStreamGoesOn) {
    // A file of noise between two texts of a solid stream, and a text with
    // a stretch of noise inside.
    Bytes mixed = Compressible(300000, 21);
    const Bytes noise = RandomBytes(300000, 22);
    mixed.insert(mixed.begin() + 150000, noise.begin(), noise.end());
    const std::vector<vek::InputEntry> entries = {File("a.txt", Compressible(100000, 23)),
                                                  File("noise.bin", RandomBytes(200000, 24)),
                                                  File("b.txt", Compressible(100000, 25)), File("mixed", mixed)};
    for (int level : {1, 2, 3, 5}) {
        SCOPED_TRACE(level);
        TempDir dir;
        vek::Options o;
        o.level = level;
        o.solid = true;
        std::string error;
        ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "a.vek", entries, o, &error), 0) << error;
        SeenArchive seen = ReadHeaders(dir / "a.vek");
        ASSERT_EQ(seen.files.size(), 4u);
        EXPECT_EQ(seen.files[1].header.Method, '0');
        EXPECT_EQ(uint32_t(seen.files[1].header.PackedLength), 200000u);
        EXPECT_NE(seen.files[2].header.BlockFlags & FileSolid, 0);
        EXPECT_NE(seen.files[3].header.BlockFlags & FileSolid, 0);
        // The noise inside costs about its own size, the text around it little.
        EXPECT_LT(uint32_t(seen.files[3].header.PackedLength), 300000u + 100000u);
        RunResult r = RunVek("test " + Quoted(dir / "a.vek"));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
    }
}

TEST(LibraryRoundTrip, CompressionShrinksAndHigherLevelsDoNotGrow) {
    std::vector<vek::InputEntry> entries = {File("prose.txt", Compressible(400000, 9))};
    size_t previous = SIZE_MAX;
    for (int level = 1; level <= 5; ++level) {
        TempDir dir;
        vek::Options o;
        o.level = level;
        std::string error;
        ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "a.vek", entries, o, &error), 0) << error;
        size_t size = ReadFile(dir / "a.vek").size();
        EXPECT_LT(size, 400000u / 3) << level;
        if (level >= 3) {
            EXPECT_LE(size, previous + previous / 50) << level;
        }
        previous = size;
    }
}

TEST(LibraryRoundTrip, SolidFilesMatchIntoEarlierFiles) {
    // Bytes of seven bits: no file shrinks much on its own, nor looks like
    // noise (which would be stored).
    Bytes shared = RandomBytes(60000, 11);
    for (uint8_t& b : shared) b &= 0x7F;
    std::vector<vek::InputEntry> entries = {File("one", shared), File("two", shared)};
    TempDir dir;
    vek::Options o;
    o.solid = true;
    std::string error;
    ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "a.vek", entries, o, &error), 0) << error;
    SeenArchive seen = ReadHeaders(dir / "a.vek");
    ASSERT_EQ(seen.files.size(), 2u);
    EXPECT_EQ(seen.files[0].header.BlockFlags & FileSolid, 0);
    EXPECT_NE(seen.files[1].header.BlockFlags & FileSolid, 0);
    EXPECT_LT(uint32_t(seen.files[1].header.PackedLength), 2000u);
    EXPECT_EQ(RunVek("test " + Quoted(dir / "a.vek")).code, 0);
}

// The work is split into units of a few MiB that threads take in any order:
// large files go in pieces, small ones in groups, and solid units reach back
// into the unit before.  The archive must not depend on the thread count,
// and it must decode, solid or not, with a file that does not compress.
TEST(LibraryRoundTrip, TheSameArchiveForAnyNumberOfThreads) {
    Bytes large = Compressible((4 << 20) + 300000, 21);
    // A repeat across the cut between the two pieces, within the window.
    std::copy(large.begin() + (3 << 20), large.begin() + (3 << 20) + 200000, large.begin() + (4 << 20) + 100);
    std::vector<vek::InputEntry> entries = {File("small", Compressible(5000, 22)), File("large", large),
                                            Folder("f"), File("f\\noise", RandomBytes((4 << 20) + 1000, 23)),
                                            File("f\\empty", Bytes())};
    for (int i = 0; i < 12; ++i)
        entries.push_back(File("f\\s" + std::to_string(i), Compressible(100000, 30 + i)));
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "file by file");
        TempDir dir;
        Bytes first;
        for (int threads : {1, 2}) {
            vek::Options o;
            o.level = 1;
            o.solid = solid;
            o.threads = threads;
            std::string error, archive = dir / ("a" + std::to_string(threads) + ".vek");
            ASSERT_EQ(vek::CreateArchiveFromEntries(archive, entries, o, &error), 0) << error;
            Bytes bytes = ReadFile(archive);
            if (threads == 1) {
                first = bytes;
                RunResult r = RunVek("test " + Quoted(archive));
                EXPECT_EQ(r.code, 0) << r.out << r.err;
                EXPECT_LT(bytes.size(), (9u << 20) - (2u << 20));
            } else {
                EXPECT_TRUE(bytes == first) << threads << " threads";
            }
        }
    }
}

// Every file in `folder` (hidden ones too) with its bytes, by name.
std::map<std::string, Bytes> FolderFiles(const std::string& folder) {
    std::map<std::string, Bytes> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") files[name] = ReadFile(folder + "/" + name);
        }
        closedir(d);
    }
    return files;
}

// An entry's packed data past Options::spillAbove waits in a scratch file
// beside the output, a large stored file is read again from its source as
// it is written, and encrypted data is enciphered in pieces: with a
// threshold low enough for every entry to leave memory, the archive must be
// byte for byte the one made in memory, and decode.  Files over 4 MiB go in
// pieces; `noise` does not compress, so it is stored after all.
TEST(LibraryRoundTrip, EntriesThatLeaveMemoryGiveTheSameArchive) {
    Bytes large = Compressible((4 << 20) + 200000, 41);
    Bytes noise = RandomBytes((4 << 20) + 3000, 42);
    struct Case {
        const char* label;
        int level;
        bool solid;
        std::string password;
        uint64_t volumeSize;
        bool withNoise;
    };
    const Case cases[] = {
        {"stored", 0, false, "", 0, true},
        {"stored, encrypted, in volumes", 0, false, "pw", 1500000, true},
        {"compressed", 3, false, "", 0, true},
        {"compressed, encrypted, in volumes", 1, false, "pw 2", 300000, false},
        {"solid, encrypted, in volumes", 1, true, "pw 3", 250000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<vek::InputEntry> entries = {File("large", large), Folder("f"),
                                                File("f\\small", Compressible(90000, 43)), File("f\\empty", Bytes())};
        if (c.withNoise) entries.push_back(File("noise", noise));
        TempDir dir;
        std::map<std::string, Bytes> made[2];
        for (int spill = 0; spill < 2; ++spill) {
            const std::string folder = dir / (spill ? "spilled" : "memory");
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            vek::Options o;
            o.level = c.level;
            o.solid = c.solid;
            o.password = c.password;
            o.volumeSize = c.volumeSize;
            o.spillAbove = spill ? 40000 : SIZE_MAX;
            std::string error;
            ASSERT_EQ(vek::CreateArchiveFromEntries(folder + "/a.exe", entries, o, &error), 0) << error;
            made[spill] = FolderFiles(folder);  // no scratch file is left among the volumes
        }
        EXPECT_EQ(made[0].size() > 1, c.volumeSize != 0);
        EXPECT_TRUE(made[0] == made[1]);
        const std::string env = c.password.empty() ? "" : "VEK_PASSWORD='" + c.password + "'";
        RunResult r = RunVek("test " + Quoted(dir / "spilled/a.exe"), env);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        r = RunVek("extract -q -C " + Quoted(dir / "out") + " " + Quoted(dir / "spilled/a.exe"), env);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(ReadFile(dir / "out/large") == large);
        if (c.withNoise) {
            EXPECT_TRUE(ReadFile(dir / "out/noise") == noise);
        }
    }
    // A failure after an entry has left memory leaves nothing behind.
    TempDir dir;
    vek::Options o;
    o.level = 1;
    o.spillAbove = 1000;
    o.volumeSize = 200;  // too small for the header of the long name
    std::string error;
    EXPECT_NE(vek::CreateArchiveFromEntries(dir / "a.vek", {File(std::string(250, 'n'), Compressible(300000, 44))}, o, &error), 0);
    EXPECT_NE(error.find("too small"), std::string::npos) << error;
    EXPECT_TRUE(FolderFiles(dir.Path()).empty());
}

// A slice of a file: `length` bytes from a quarter of the way in (all of a
// shorter file).
Bytes Slice(const Bytes& whole, size_t length) {
    if (whole.size() <= length) return whole;
    const size_t from = std::min(whole.size() / 4, whole.size() - length);
    return Bytes(whole.begin() + ptrdiff_t(from), whole.begin() + ptrdiff_t(from + length));
}

// The path of a shared library this test program runs with (the C++
// library where it can be told), found among the loaded objects.
std::string LoadedLibrary() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            std::string& path = *static_cast<std::string*>(out);
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find(".so") == std::string::npos) return 0;
            if (path.empty() || name.find("libstdc++") != std::string::npos) path = name;
            return 0;
        },
        &found);
    return found;
}

// Binary inputs as real payloads hold them: a program (the archiver as
// built), a shared library, an image and a document that are compressed
// already, and the binary-like data that met the fast levels' fault.
std::vector<vek::InputEntry> BinaryEntries() {
    std::vector<vek::InputEntry> entries;
    entries.push_back(File("vek.bin", Slice(ReadFile(VekBinary()), 256 << 10)));
    const std::string library = LoadedLibrary();
    if (!library.empty()) entries.push_back(File("library.so", Slice(ReadFile(library), 256 << 10)));
    for (const char* name : {"fireworks.jpeg", "paper-100k.pdf"})
        entries.push_back(File(name, ReadFile(std::string(VEK_CORPUS_DIR) + "/" + name)));
    entries.push_back(File("binary-like-1", BinaryLike(131072, 65)));
    entries.push_back(File("binary-like-2", BinaryLike(131072, 238)));
    return entries;
}

// Every level, solid and not, on one and two threads, over binary inputs:
// each archive is extracted by the module and every file compared byte for
// byte; two threads make the same archive as one.
TEST(LibraryRoundTrip, BinaryInputsComeBackFromEveryLevelSolidOrNotOnAnyThreads) {
    const std::vector<vek::InputEntry> entries = BinaryEntries();
    for (const vek::InputEntry& e : entries)
        ASSERT_GT(e.data.size(), 60000u) << e.storedName << " is missing";
    for (int level = 0; level <= 5; ++level) {
        for (bool solid : {false, true}) {
            Bytes first;
            for (int threads : {1, 2}) {
                SCOPED_TRACE("level " + std::to_string(level) + (solid ? " solid" : "") + ", " +
                             std::to_string(threads) + " threads");
                TempDir dir;
                vek::Options o;
                o.level = level;
                o.solid = solid;
                o.threads = threads;
                o.quiet = true;
                std::string error;
                ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "a.vek", entries, o, &error), 0) << error;
                const Bytes archive = ReadFile(dir / "a.vek");
                if (threads == 1) {
                    first = archive;
                } else {
                    EXPECT_TRUE(archive == first) << "not the archive of one thread";
                    continue;
                }
                fixtures::ResetShell();
                TempDir dest;
                dest.Enter();
                ExtractArchive((dir / "a.vek").c_str());
                EXPECT_EQ(fixtures::ErrorLines(), std::vector<std::string>{});
                for (const vek::InputEntry& e : entries)
                    EXPECT_TRUE(ReadFile(dest / e.storedName) == e.data) << e.storedName;
            }
        }
    }
}

TEST(LibraryRoundTrip, MultimediaBlocksWinOnSoundAndStillDecode) {
    std::vector<vek::InputEntry> entries = {File("tone.wav", Pcm16Stereo(60000))};
    size_t sizes[3];
    const vek::Multimedia modes[3] = {vek::Multimedia::Off, vek::Multimedia::Auto, vek::Multimedia::On};
    for (int i = 0; i < 3; ++i) {
        TempDir dir;
        vek::Options o;
        o.multimedia = modes[i];
        std::string error;
        ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "a.vek", entries, o, &error), 0) << error;
        sizes[i] = ReadFile(dir / "a.vek").size();
        RunResult r = RunVek("test " + Quoted(dir / "a.vek"));
        EXPECT_EQ(r.code, 0) << i << r.out << r.err;
    }
    EXPECT_LT(sizes[1], sizes[0] * 9 / 10);  // auto picks the predictor
    EXPECT_LE(sizes[1], sizes[2] + sizes[2] / 50);
}

TEST(LibraryRoundTrip, AutomaticMultimediaDecidesPerSegment) {
    // A megabyte of sound, then text: the predictor for the first segment,
    // LZ blocks (matching back into the sound's bytes) after it.
    Bytes mixed = Pcm16Stereo(0x40000);
    Bytes text = Compressible(150000, 5);
    mixed.insert(mixed.end(), text.begin(), text.end());
    size_t sizes[2];
    const vek::Multimedia modes[2] = {vek::Multimedia::Off, vek::Multimedia::Auto};
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        vek::Options o;
        o.level = 1;
        o.multimedia = modes[i];
        std::string error;
        ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "a.vek", {File("mixed", mixed)}, o, &error), 0);
        sizes[i] = ReadFile(dir / "a.vek").size();
        RunResult r = RunVek("test " + Quoted(dir / "a.vek"));
        EXPECT_EQ(r.code, 0) << i << r.out << r.err;
    }
    EXPECT_LT(sizes[1], sizes[0] * 9 / 10);
}

TEST(LibraryRoundTrip, VolumesStayWithinTheSizeAndCarryPackedChecks) {
    TempDir dir;
    vek::Options o;
    o.level = 0;
    o.volumeSize = 4096;
    std::string error;
    std::vector<vek::InputEntry> entries = {File("big", RandomBytes(10000, 12)), File("small", Text("s"))};
    ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "set.exe", entries, o, &error), 0) << error;
    std::vector<std::string> names = {"set.exe", "set.v00", "set.v01"};
    Bytes all = entries[0].data;
    size_t offset = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_LE(ReadFile(dir / name).size(), 4096u);
        SeenArchive seen = ReadHeaders(dir / name);
        ASSERT_EQ(seen.kind, KindVolume);
        ASSERT_FALSE(seen.files.empty());
        const FileHeader& h = seen.files[0].header;
        if (h.BlockFlags & FileToNext) {  // a continuing part: the CRC of its own bytes
            EXPECT_EQ(uint32_t(h.ContentCrc), vek::Crc32(all.data() + offset, h.PackedLength));
        }
        offset += h.PackedLength;
    }
    EXPECT_EQ(offset, all.size());
    EXPECT_EQ(RunVek("test " + Quoted(dir / "set.exe")).code, 0);
    // A damaged part fails the test, and so does a missing volume.
    Bytes v00 = ReadFile(dir / "set.v00");
    v00[v00.size() - 100] ^= 1;
    WriteFile(dir / "set.v00", v00);
    EXPECT_EQ(RunVek("test " + Quoted(dir / "set.exe")).code, 1);
    remove((dir / "set.v01").c_str());
    EXPECT_EQ(RunVek("test " + Quoted(dir / "set.exe")).code, 1);
}

TEST(LibraryRoundTrip, CommentIsStoredOrCompressedWhicheverIsSmaller) {
    struct Case {
        std::string text;
        char method;
    } cases[] = {{"Silent=1\n", '0'}, {std::string(3000, 'a') + "Title=x\n", '3'}};
    for (const Case& c : cases) {
        TempDir dir;
        vek::Options o;
        o.hasComment = true;
        o.comment = c.text;
        std::string error;
        ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "a.vek", {File("f", Text("f"))}, o, &error), 0);
        Bytes bytes = ReadFile(dir / "a.vek");
        // The comment block sits inside the main header, right after its 13 bytes.
        ASSERT_GT(bytes.size(), 7u + 13 + 13);
        EXPECT_EQ(bytes[7 + 13 + 2], 0x75);
        EXPECT_EQ(bytes[7 + 13 + 10], uint8_t(c.method));
        EXPECT_EQ(vek::Get16(&bytes[7 + 5]), 13 + vek::Get16(&bytes[7 + 13 + 5]));
        RunResult r = RunVek("list " + Quoted(dir / "a.vek"));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.text.substr(c.text.size() - 8)), std::string::npos) << r.out;
    }
}

// A comment whose data fails its check: both `list` and `test` say so and
// exit with 1, whether the comment is stored or compressed.
TEST(Cli, ABrokenCommentFailsListAndTest) {
    for (const std::string& text : {std::string("Silent=1\n"), std::string(3000, 'a') + "Title=x\n"}) {
        TempDir dir;
        vek::Options o;
        o.hasComment = true;
        o.comment = text;
        std::string error;
        ASSERT_EQ(vek::CreateArchiveFromEntries(dir / "a.vek", {File("f", Text("f")), File("g", Text("g"))},
                                                o, &error),
                  0);
        Bytes bytes = ReadFile(dir / "a.vek");
        bytes[7 + 13 + vek::Get16(&bytes[7 + 13 + 5]) - 1] ^= 0x20;  // the comment's last byte
        WriteFile(dir / "a.vek", bytes);
        for (const char* command : {"list ", "test "}) {
            RunResult r = RunVek(command + Quoted(dir / "a.vek"));
            EXPECT_EQ(r.code, 1) << command << r.out << r.err;
            EXPECT_NE((r.out + r.err).find("Archive comment broken"), std::string::npos)
                << command << r.out << r.err;
        }
    }
}

TEST(LibraryRoundTrip, RefusesWhatTheFormatCannotHold) {
    TempDir dir;
    std::string error;
    vek::Options o;
    vek::Options tooBigVolumes;
    tooBigVolumes.volumeSize = uint64_t(1) << 31;
    EXPECT_NE(vek::CreateArchiveFromEntries(dir / "a", {File("f", Text("f"))}, tooBigVolumes, &error), 0);
    EXPECT_NE(error.find("2 GiB"), std::string::npos) << error;
    vek::Options tiny;
    tiny.volumeSize = 30;
    EXPECT_NE(vek::CreateArchiveFromEntries(dir / "b", {File("f", Text("f"))}, tiny, &error), 0);
    EXPECT_NE(error.find("too small"), std::string::npos) << error;
    vek::Options longComment;
    longComment.hasComment = true;
    longComment.comment = std::string(70000, 'c');
    EXPECT_NE(vek::CreateArchiveFromEntries(dir / "c", {File("f", Text("f"))}, longComment, &error), 0);
    EXPECT_NE(vek::CreateArchiveFromEntries(dir / "d", {File(std::string(260, 'n'), {})}, o, &error), 0);
    // A name beyond CP437 is held twice: 64 CJK characters fill 64 + 1 + 192
    // bytes of the module's 259, 65 would need 261.
    std::string cjk;
    for (int i = 0; i < 65; ++i) cjk += "\xE4\xB8\xAD";
    vek::InputEntry fits = File("", {}), tooLong = File("", {});
    fits.utf8Name = cjk.substr(3);
    tooLong.utf8Name = cjk;
    EXPECT_EQ(vek::CreateArchiveFromEntries(dir / "f", {fits}, o, &error), 0) << error;
    EXPECT_NE(vek::CreateArchiveFromEntries(dir / "g", {tooLong}, o, &error), 0);
    EXPECT_NE(error.find("stored twice"), std::string::npos) << error;
    vek::Options moduleTooBig;
    moduleTooBig.volumeSize = 50;
    moduleTooBig.sfxModule = dir / "module";
    WriteFile(moduleTooBig.sfxModule, Bytes(100, 0x90));
    EXPECT_NE(vek::CreateArchiveFromEntries(dir / "e", {File("f", Text("f"))}, moduleTooBig, &error), 0);
    EXPECT_NE(error.find("too small"), std::string::npos) << error;
    // Nothing is left behind by a refused archive.
    EXPECT_NE(access((dir / "b").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "e").c_str(), F_OK), 0);
}

// ------------------------------------------------------------ the command line

TEST(Cli, CreatesListsAndTestsAFolderTree) {
    TempDir dir;
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0700);
    WriteFile(dir / "tree/sub/prose.txt", Compressible(50000, 3));
    WriteFile(dir / "tree/caf\xC3\xA9 \xE2\x82\xAC.txt", Text("euro"));
    WriteFile(dir / "tree/run.sh", Text("#!/bin/sh\n"));
    chmod((dir / "tree/run.sh").c_str(), 0755);
    RunResult r = RunVek("create -q -m 5 " + Quoted(dir / "t.vek") + " " + Quoted(dir / "tree/"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("1 name goes beyond CP437"), std::string::npos) << r.err;  // the archiver says so

    SeenArchive seen = ReadHeaders(dir / "t.vek");
    std::vector<std::string> names;
    for (const SeenHeader& h : seen.files) {
        names.push_back(h.name);
        EXPECT_EQ(h.header.SourceSystem, 3);
    }
    const std::vector<std::string> expected = {"tree", "tree\\caf\x82 _.txt", "tree\\run.sh", "tree\\sub",
                                               "tree\\sub\\prose.txt"};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(seen.files.size(), 5u);
    EXPECT_EQ(seen.files[2].header.Attributes & 0777, 0755u);
    EXPECT_EQ(seen.files[3].header.BlockFlags & WindowBits, WindowBits);

    r = RunVek("list " + Quoted(dir / "t.vek"));
    EXPECT_EQ(r.code, 0);
    // The UTF-8 name, not the CP437 form the headers above hold first.
    EXPECT_NE(r.out.find("tree/caf\xC3\xA9 \xE2\x82\xAC.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rwxr-xr-x"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 files, 2 folders"), std::string::npos) << r.out;
    r = RunVek("test " + Quoted(dir / "t.vek"));
    EXPECT_EQ(r.code, 0) << r.out;
}

// Every option at once over files of the corpus: solid, encrypted, split into
// small volumes, with a comment and a module in front.  Two runs over the same
// tree give the same bytes, and the set tests intact.
TEST(Cli, EveryOptionTogetherIsDeterministicAndTestsIntact) {
    TempDir dir;
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/empty").c_str(), 0755);
    for (const char* name : {"alice29.txt", "Noise.wav", "fireworks.jpeg", "kppkn.gtb"}) {
        const std::string path = std::string(VEK_CORPUS_DIR) + "/" + name;
        ASSERT_EQ(access(path.c_str(), R_OK), 0)
            << "test file missing: " << path << " (tests/data/README.md)";
        WriteFile(dir / ("tree/" + std::string(name)), ReadFile(path));
    }
    WriteFile(dir / "tree/empty.txt", {});
    WriteFile(dir / "script.txt", Text("Title=Corpus\r\nText=Every option\r\n"));
    WriteFile(dir / "module", Bytes(5000, 0xCC));
    for (const char* out : {"a", "b"}) {
        mkdir((dir / out).c_str(), 0755);
        RunResult r = RunVek("create -q --password-env --solid --volume-size 100k --comment " +
                                 Quoted(dir / "script.txt") + " --sfx=" + Quoted(dir / "module") + " " +
                                 Quoted(dir / (std::string(out) + "/setup.exe")) + " " + Quoted(dir / "tree"),
                             "VEK_PASSWORD=corpus");
        ASSERT_EQ(r.code, 0) << r.err;
    }
    std::vector<std::string> volumes = {"setup.exe"};
    for (std::string name = "setup.v00"; access((dir / ("a/" + name)).c_str(), F_OK) == 0;
         name = vek::NextVolumeName(name))
        volumes.push_back(name);
    EXPECT_GE(volumes.size(), 3u);
    for (const std::string& v : volumes)
        EXPECT_TRUE(ReadFile(dir / ("a/" + v)) == ReadFile(dir / ("b/" + v))) << v;
    RunResult r = RunVek("test " + Quoted(dir / "a/setup.exe"), "VEK_PASSWORD=corpus");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(RunVek("test " + Quoted(dir / "a/setup.exe"), "VEK_PASSWORD=other").code, 1);
}

TEST(Cli, PasswordsComeFromAFileOrTheEnvironmentNeverFromArguments) {
    TempDir dir;
    WriteFile(dir / "f", Compressible(5000, 1));
    WriteFile(dir / "pw", Text("s3cret\n"));
    RunResult r = RunVek("create -q --password-file " + Quoted(dir / "pw") + " " + Quoted(dir / "e.vek") +
                         " " + Quoted(dir / "f"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(RunVek("test " + Quoted(dir / "e.vek")).code, 1);
    EXPECT_EQ(RunVek("test " + Quoted(dir / "e.vek"), "VEK_PASSWORD=wrong").code, 1);
    EXPECT_EQ(RunVek("test " + Quoted(dir / "e.vek"), "VEK_PASSWORD=s3cret").code, 0);
    r = RunVek("test --password-file " + Quoted(dir / "pw") + " " + Quoted(dir / "e.vek"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    r = RunVek("create --password s3cret " + Quoted(dir / "x.vek") + " " + Quoted(dir / "f"));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("never taken as arguments"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    // No terminal: the prompt cannot ask and nothing is written.
    r = RunVek("create --password-prompt " + Quoted(dir / "y.vek") + " " + Quoted(dir / "f"), "setsid -w");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(access((dir / "y.vek").c_str(), F_OK), 0);
}

TEST(Cli, SelfExtractorPutsTheModuleInFront) {
    TempDir dir;
    Bytes module(5000, 0xCC);
    WriteFile(dir / "module", module);
    WriteFile(dir / "f", Text("payload"));
    RunResult r = RunVek("create -q --sfx=" + Quoted(dir / "module") + " " + Quoted(dir / "setup.run") + " " +
                         Quoted(dir / "f"));
    ASSERT_EQ(r.code, 0) << r.err;
    Bytes out = ReadFile(dir / "setup.run");
    ASSERT_GT(out.size(), module.size());
    EXPECT_TRUE(std::equal(module.begin(), module.end(), out.begin()));
    struct stat st;
    ASSERT_EQ(stat((dir / "setup.run").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0100, 0u);
    EXPECT_EQ(ReadHeaders(dir / "setup.run").kind, KindAfterLeading);
    EXPECT_EQ(RunVek("test " + Quoted(dir / "setup.run")).code, 0);
    // A module that already holds an archive would find that one instead.
    r = RunVek("create -q --sfx=" + Quoted(dir / "setup.run") + " " + Quoted(dir / "again.run") + " " +
               Quoted(dir / "f"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("marker"), std::string::npos) << r.err;

    // The module searches only so far for its archive: a module as large as
    // that still works, a larger one is refused and nothing is written.
    const size_t searchLimit = 0x1FFE0;
    WriteFile(dir / "largest", Bytes(searchLimit, 0xCC));
    r = RunVek("create -q --sfx=" + Quoted(dir / "largest") + " " + Quoted(dir / "large.run") + " " +
               Quoted(dir / "f"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadHeaders(dir / "large.run").kind, KindAfterLeading);
    WriteFile(dir / "too-large", Bytes(searchLimit + 1, 0xCC));
    r = RunVek("create -q --sfx=" + Quoted(dir / "too-large") + " " + Quoted(dir / "big.run") + " " +
               Quoted(dir / "f"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("finds its archive only within"), std::string::npos) << r.err;
    EXPECT_NE(access((dir / "big.run").c_str(), F_OK), 0);
}

// --sfx=NAME takes the module of that name where it is installed (lib/vek
// beside vek's bin/ folder), else beside the vek program; `vek help create`
// lists the names.
TEST(Cli, NamedModulesLieBesideVek) {
    TempDir dir;
    mkdir((dir / "bin").c_str(), 0755);
    WriteFile(dir / "bin/vek", ReadFile(VekBinary()));
    chmod((dir / "bin/vek").c_str(), 0755);
    WriteFile(dir / "f", Text("payload"));
    const Bytes arm(3000, 0xA6), windows(4000, 0x3D);
    WriteFile(dir / "bin/vek-sfx-arm64", arm);
    WriteFile(dir / "bin/vek-sfx.exe", windows);
    for (const auto& named : {std::make_pair("linux-arm64", &arm), std::make_pair("win32", &windows)}) {
        std::string out = dir / (std::string(named.first) + ".run");
        std::string line = "'" + (dir / "bin/vek") + "' create -q --sfx=" + named.first + " " + Quoted(out) + " " +
                           Quoted(dir / "f");
        ASSERT_EQ(system(line.c_str()), 0) << named.first;
        Bytes made = ReadFile(out);
        ASSERT_GT(made.size(), named.second->size());
        EXPECT_TRUE(std::equal(named.second->begin(), named.second->end(), made.begin())) << named.first;
    }
    // The installed module comes before one left beside vek.
    const Bytes installed(3500, 0x5B);
    mkdir((dir / "lib").c_str(), 0755);
    mkdir((dir / "lib/vek").c_str(), 0755);
    WriteFile(dir / "lib/vek/vek-sfx.exe", installed);
    std::string made = dir / "installed.run";
    std::string line =
        "'" + (dir / "bin/vek") + "' create -q --sfx=win32 " + Quoted(made) + " " + Quoted(dir / "f");
    ASSERT_EQ(system(line.c_str()), 0);
    Bytes bytes = ReadFile(made);
    EXPECT_TRUE(std::equal(installed.begin(), installed.end(), bytes.begin()));
    unlink((dir / "bin/vek-sfx-arm64").c_str());
    line = "'" + (dir / "bin/vek") + "' create -q --sfx=linux-arm64 " + Quoted(dir / "x.run") + " " +
           Quoted(dir / "f") + " 2>" + Quoted(dir / "err");
    int status = system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    Bytes errBytes = ReadFile(dir / "err");
    std::string err(errBytes.begin(), errBytes.end());
    EXPECT_NE(err.find("vek-sfx-arm64"), std::string::npos) << err;

    RunResult help = RunVek("help create");
    for (const char* name : {"linux-arm64", "win32", "vek-sfx-arm64", "vek-sfx.exe"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
}

TEST(Cli, ClearRefusalsAndExitCodes) {
    TempDir dir;
    WriteFile(dir / "f", Text("f"));
    // A sparse file of 2 GiB takes no room but must be refused.
    WriteFile(dir / "huge", {});
    ASSERT_EQ(truncate((dir / "huge").c_str(), off_t(1) << 31), 0);
    struct Case {
        std::string args;
        int code;
        const char* message;
    } cases[] = {
        {"", 2, "no command"},
        {"frobnicate", 2, "unknown command"},
        {"create " + Quoted(dir / "a.vek"), 2, "at least one PATH"},
        {"create -m 7 " + Quoted(dir / "a.vek") + " " + Quoted(dir / "f"), 2, "0 to 5"},
        {"create --multimedia loud " + Quoted(dir / "a.vek") + " " + Quoted(dir / "f"), 2, "auto, on or off"},
        {"create --volume-size 12q " + Quoted(dir / "a.vek") + " " + Quoted(dir / "f"), 2, "--volume-size"},
        {"create " + Quoted(dir / "a.vek") + " " + Quoted(dir / "missing"), 1, "cannot find"},
        {"create " + Quoted(dir / "a.vek") + " " + Quoted(dir / "huge"), 1, "2 GiB"},
        {"list " + Quoted(dir / "f"), 1, "not a Vek archive"},
        {"test " + Quoted(dir / "missing"), 1, "cannot open"},
        {"list " + Quoted(dir / "missing"), 1, "missing (No such file or directory)"},
    };
    for (const Case& c : cases) {
        RunResult r = RunVek(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_NE(access((dir / "a.vek").c_str(), F_OK), 0);
    RunResult help = RunVek("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("vek create"), std::string::npos);
}

TEST(Cli, VolumeSizeSuffixesSplitIntoNamedVolumes) {
    TempDir dir;
    WriteFile(dir / "r", RandomBytes(5000, 21));
    RunResult r = RunVek("create -q -m0 --volume-size 2k " + Quoted(dir / "x.vek") + " " + Quoted(dir / "r"));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* name : {"x.vek", "x.v00", "x.v01"}) {
        Bytes v = ReadFile(dir / name);
        EXPECT_GT(v.size(), 0u) << name;
        EXPECT_LE(v.size(), 2048u) << name;
    }
    r = RunVek("list " + Quoted(dir / "x.vek"));
    EXPECT_NE(r.out.find("(3 volumes)"), std::string::npos) << r.out;
    EXPECT_EQ(RunVek("test " + Quoted(dir / "x.vek")).code, 0);
}

// One solid stream unless --no-solid; -m 0 stores, and says so only when
// --solid was asked for.
TEST(Cli, SolidUnlessAskedOtherwise) {
    TempDir dir;
    mkdir((dir / "tree").c_str(), 0755);
    WriteFile(dir / "tree/a.txt", Compressible(20000, 31));
    WriteFile(dir / "tree/b.txt", Compressible(20000, 31));
    const struct {
        const char* options;
        bool solid;
        bool note;
    } cases[] = {{"", true, false},     {"--solid", true, false}, {"--no-solid", false, false},
                 {"-m0", false, false}, {"-m0 --solid", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::string archive = dir / "x.vek";
        unlink(archive.c_str());
        RunResult r = RunVek(std::string("create -q ") + c.options + " " + Quoted(archive) + " " +
                             Quoted(dir / "tree"));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("not solid") != std::string::npos, c.note) << r.err;
        SeenArchive seen = ReadHeaders(archive);
        ASSERT_EQ(seen.files.size(), 3u);
        EXPECT_EQ((seen.main.BlockFlags & MainSolid) != 0, c.solid);
        EXPECT_EQ((seen.files[2].header.BlockFlags & FileSolid) != 0, c.solid);
        EXPECT_EQ(RunVek("test " + Quoted(archive)).code, 0);
    }
}

}  // namespace
