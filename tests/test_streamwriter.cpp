// Round trips from the stream encoder through the module's decoder: every
// match form and its length bonuses, window wrap, multimedia blocks, delta
// table headers, solid continuation, encryption with zero padding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/compress/bit_writer.h"
#include "lib/compress/cipher.h"
#include "lib/compress/huffman.h"
#include "lib/compress/match_finder.h"
#include "lib/compress/slots.h"
#include "lib/compress/stream_encoder.h"

#include "archive/archive.h"
#include "crypt/crypt.h"
#include "extract/extract.h"
#include "support/fixtures.h"
#include "support/module_reset.h"
#include "support/scripted_ui.h"
#include "unpack/unpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

void WriteFile(const std::string& path, const Bytes& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

Bytes ReadFile(const std::string& path) {
    Bytes data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return data;
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return data;
}

// Decodes one stream of `size` bytes through ReadPackedData / DecodeStream /
// WriteUnpackedData, the way the extraction driver does.  The window is kept
// between calls, so solid streams continue.
class Decoder {
public:
    Decoder() : window_(WindowSize, 0xAB) {
        BuildCrcTable();
        scripted::Reset();
    }
    Bytes Decode(const Bytes& packed, uint32_t size, bool solid, const char* password = nullptr) {
        const std::string in = temp_ / "in", out = temp_ / "out";
        WriteFile(in, packed);
        FileRef inRef = OpenForReading(in.c_str());
        FileRef outRef = OpenWithMode(out.c_str(), "w+b");
        EXPECT_NE(inRef, 0u);
        EXPECT_NE(outRef, 0u);
        TestRecord.Slots.ArchiveRef = inRef;
        TestRecord.Archive.File.BlockFlags = 0;
        TestRecord.Stream = StreamStateRecord{};
        TestRecord.Stream.PackedLeft = static_cast<u32>(packed.size());
        TestRecord.Stream.Remaining = static_cast<s32>(size);
        TestRecord.Stream.UnpackedCrc = 0xFFFFFFFF;
        TestRecord.Stream.InputRef = inRef;
        TestRecord.Stream.OutputRef = outRef;
        TestRecord.Stream.OutputMode = ToFile;
        if (password) {
            TestRecord.Stream.CipherVersion = 20;
            SetupKey(password);
        }
        DecodeStream(&TestRecord, window_.data(), solid ? 1 : 0);
        SettleOutputs();  // everything handed to the writer is in the file
        StopOutputWriter(&TestRecord);
        CloseFile(inRef);
        CloseFile(outRef);
        TestRecord.Slots.ArchiveRef = 0;
        Bytes result = ReadFile(out);
        remove(in.c_str());
        remove(out.c_str());
        return result;
    }

private:
    Bytes window_;
    fixtures::TempFolder temp_;
};

Bytes RandomBytes(size_t n, uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % alphabet);
    return b;
}

// The bytes a token list stands for, applied to `history` (the output so far).
Bytes Apply(Bytes history, const std::vector<vek::Token>& tokens) {
    const size_t start = history.size();
    for (const auto& t : tokens) {
        if (t.length == 0) {
            history.push_back(t.literal);
            continue;
        }
        for (uint32_t i = 0; i < t.length; i++) {
            const size_t pos = history.size();
            history.push_back(pos >= t.distance ? history[pos - t.distance] : 0);
        }
    }
    return Bytes(history.begin() + start, history.end());
}

std::vector<vek::Token> Literals(const Bytes& data) {
    std::vector<vek::Token> t;
    for (uint8_t b : data) t.push_back({0, 0, b});
    return t;
}

Bytes EncodeOne(const std::vector<vek::Token>& tokens, bool pad = false) {
    vek::StreamEncoder enc;
    enc.BeginFile(false);
    enc.EncodeLzBlock(tokens.data(), tokens.size());
    return enc.EndFile(false, pad);
}

TEST(StreamWriter, BitWriterIsMsbFirstAndCanonicalCodesFollowTheDecoderOrder) {
    vek::BitWriter w;
    w.Put(1, 1);
    w.Put(0x5, 3);
    w.Put(0x3FF, 10);
    EXPECT_EQ(w.BitCount(), 14u);
    EXPECT_EQ(w.Take(), (Bytes{0xDF, 0xFC}));

    const uint8_t lengths[] = {2, 0, 1, 3, 3, 0};
    uint32_t codes[6];
    vek::CanonicalCodes(lengths, 6, codes);
    EXPECT_EQ(codes[2], 0u);  // 0
    EXPECT_EQ(codes[0], 2u);  // 10
    EXPECT_EQ(codes[3], 6u);  // 110
    EXPECT_EQ(codes[4], 7u);  // 111
    EXPECT_EQ(vek::ZeroCodeSymbol(lengths, 6), 2);
}

TEST(StreamWriter, CodeLengthsAreLimitedAndNeverOverfull) {
    // Fibonacci frequencies make a plain Huffman code 30 levels deep.
    std::vector<uint32_t> freqs(40);
    uint32_t a = 1, b = 1;
    for (auto& f : freqs) {
        f = a;
        uint32_t c = a + b;
        a = b;
        b = c > 2000000000u ? 2000000000u : c;
    }
    freqs[7] = 0;
    std::vector<uint8_t> lengths(40);
    EXPECT_EQ(vek::BuildCodeLengths(freqs.data(), 40, 15, lengths.data()), 39u);
    double kraft = 0;
    for (size_t i = 0; i < 40; i++) {
        EXPECT_LE(lengths[i], 15);
        EXPECT_EQ(lengths[i] == 0, i == 7);
        if (lengths[i]) kraft += 1.0 / (1u << lengths[i]);
    }
    EXPECT_LE(kraft, 1.0);

    const uint32_t one[4] = {0, 0, 9, 0}, none[4] = {};
    uint8_t l[4];
    EXPECT_EQ(vek::BuildCodeLengths(one, 4, 15, l), 1u);
    EXPECT_EQ(l[2], 1);
    EXPECT_EQ(vek::BuildCodeLengths(none, 4, 15, l), 0u);
    EXPECT_EQ(vek::ZeroCodeSymbol(l, 4), -1);
}

TEST(StreamWriter, LiteralsAndEmptyStreamsRoundTrip) {
    Decoder dec;
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(1000), size_t(70000)}) {
        SCOPED_TRACE(n);
        Bytes data = RandomBytes(n, 7 + static_cast<uint32_t>(n), n > 1000 ? 40 : 256);
        EXPECT_EQ(dec.Decode(EncodeOne(Literals(data)), static_cast<uint32_t>(n), false), data);
    }
    // A single distinct byte: one-symbol main table.
    Bytes same(300, 'x');
    EXPECT_EQ(dec.Decode(EncodeOne(Literals(same)), 300, false), same);
}

// Every match form, with the lengths around each bonus threshold.
TEST(StreamWriter, EveryMatchFormDecodesToTheTokenLength) {
    Decoder dec;
    struct Case {
        const char* what;
        uint32_t distance;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {"short distances", 1, {2, 3, 4, 5, 260, 261, 600}},
        {"short slot edges", 4, {2, 2, 7}},
        {"short slot 7", 256, {2, 3, 2, 200}},
        {"recent bonus", 257, {2, 3, 4, 3, 258, 259}},
        {"below 0x2000", 0x1FFF, {2, 3, 3, 4, 258}},
        {"at 0x2000", 0x2000, {2, 3, 4, 5, 4, 259, 260}},
        {"below 0x40000", 0x3FFFF, {3, 4, 5}},
        {"at 0x40000", 0x40000, {2, 4, 5, 6, 5, 260, 520, 1000}},
        {"whole window", 0x100000, {5, 2, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Enough history that the distance reaches real data, then the matches
        // separated by literals so that each length is coded on its own.
        std::vector<vek::Token> tokens;
        Bytes noise = RandomBytes(c.distance + 10, c.distance);
        for (uint8_t b : noise) tokens.push_back({0, 0, b});
        for (uint32_t len : c.lengths) {
            tokens.push_back({len, c.distance, 0});
            tokens.push_back({0, 0, 0x55});
            tokens.push_back({len, c.distance, 0});  // same again: the repeat code
        }
        Bytes expected = Apply({}, tokens);
        EXPECT_EQ(dec.Decode(EncodeOne(tokens), static_cast<uint32_t>(expected.size()), false), expected);
    }
}

TEST(StreamWriter, RecentDistancesAndMatchesBeforeTheStreamStart) {
    Decoder dec;
    std::mt19937 rng(42);
    std::vector<vek::Token> tokens;
    const uint32_t dists[] = {1, 3, 300, 9000, 300000, 17, 3, 300};
    for (int i = 0; i < 4000; i++) {
        if (rng() % 3 == 0) {
            tokens.push_back({0, 0, static_cast<uint8_t>(rng())});
        } else {
            uint32_t d = dists[rng() % 8];
            tokens.push_back({uint32_t(2 + rng() % 40), d, 0});
        }
    }
    Bytes expected = Apply({}, tokens);
    EXPECT_EQ(dec.Decode(EncodeOne(tokens), static_cast<uint32_t>(expected.size()), false), expected);
}

TEST(StreamWriter, DataLongerThanTheWindowWrapsAround) {
    Decoder dec;
    vek::StreamEncoder enc;
    enc.BeginFile(false);
    Bytes all;
    std::mt19937 rng(5);
    // 2.5 MiB in blocks: literals and long-range matches across the wrap.
    for (int block = 0; block < 5; block++) {
        std::vector<vek::Token> tokens;
        Bytes noise = RandomBytes(4000, block);
        for (int i = 0; i < 4000; i++) {
            tokens.push_back({0, 0, noise[i]});
            tokens.push_back({uint32_t(100 + rng() % 150), uint32_t(1 + rng() % 0xFFFFF), 0});
        }
        Bytes part = Apply(all, tokens);
        all.insert(all.end(), part.begin(), part.end());
        enc.EncodeLzBlock(tokens.data(), tokens.size());
    }
    ASSERT_GT(all.size(), 2u * WindowSize);
    Bytes packed = enc.EndFile(false);
    EXPECT_EQ(dec.Decode(packed, static_cast<uint32_t>(all.size()), false), all);
}

// A multimedia signal: a slow wave per channel plus noise.
Bytes Wave(size_t n, int channels, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        int ch = static_cast<int>(i % channels);
        double t = static_cast<double>(i / channels);
        b[i] = static_cast<uint8_t>(128 + 90 * std::sin(t / (7.0 + ch)) + rng() % 5);
    }
    return b;
}

TEST(StreamWriter, MultimediaBlocksOfOneToFourChannels) {
    Decoder dec;
    for (int channels = 1; channels <= 4; channels++) {
        SCOPED_TRACE(channels);
        Bytes data = Wave(5000 + channels, channels, channels);
        vek::StreamEncoder enc;
        enc.BeginFile(false);
        enc.EncodeAudioBlock(data.data(), data.size(), channels);
        Bytes packed = enc.EndFile(false);
        EXPECT_LT(packed.size(), data.size() * 3 / 4);  // the predictor pays off
        EXPECT_EQ(dec.Decode(packed, static_cast<uint32_t>(data.size()), false), data);
    }
}

// Blocks of both kinds in one stream: the channel rotation carries on or
// restarts, lengths are delta coded against the block before, and the
// predictor state survives the LZ blocks between.
TEST(StreamWriter, MixedBlocksWithDeltaTables) {
    Decoder dec;
    vek::StreamEncoder enc;
    enc.BeginFile(false);
    Bytes all;
    auto audio = [&](size_t n, int ch, uint32_t seed) {
        Bytes d = Wave(n, ch, seed);
        enc.EncodeAudioBlock(d.data(), d.size(), ch);
        all.insert(all.end(), d.begin(), d.end());
    };
    auto lz = [&](size_t n, uint32_t seed) {
        std::vector<vek::Token> t = Literals(RandomBytes(n, seed, 20));
        t.push_back({50, 7, 0});
        Bytes part = Apply(all, t);
        enc.EncodeLzBlock(t.data(), t.size());
        all.insert(all.end(), part.begin(), part.end());
    };
    audio(1001, 3, 1);  // leaves the rotation at channel 2
    audio(999, 4, 2);   // carries on at channel 2
    audio(500, 2, 3);   // channel 3 is out of range: restarts at 0
    lz(3000, 4);
    lz(3000, 4);  // same statistics: delta coding is the cheaper header
    audio(777, 1, 5);
    lz(100, 6);
    Bytes packed = enc.EndFile(false);
    EXPECT_EQ(dec.Decode(packed, static_cast<uint32_t>(all.size()), false), all);
}

// Solid files: the state carries across, the trailing new-tables symbol is
// respected, and encryption pads with zeros that the decoder may read.
TEST(StreamWriter, SolidFilesContinueTheStream) {
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        Decoder dec;
        vek::StreamEncoder enc;
        Bytes history;
        for (int file = 0; file < 6; file++) {
            SCOPED_TRACE(file);
            enc.BeginFile(file > 0);
            Bytes data;
            if (file == 2) {
                // empty file in the middle
            } else if (file % 2 == 1) {
                data = Wave(3000 + file, 2, file);
                enc.EncodeAudioBlock(data.data(), data.size(), 2);
            } else {
                std::vector<vek::Token> t = Literals(RandomBytes(2000, file, 30));
                t.push_back({100, 2500, 0});  // reaches into the previous file
                data = Apply(history, t);
                enc.EncodeLzBlock(t.data(), t.size());
            }
            history.insert(history.end(), data.begin(), data.end());
            Bytes packed = enc.EndFile(file < 5, encrypt);
            if (encrypt) vek::EncipherStream(packed, "secret pass");
            EXPECT_EQ(dec.Decode(packed, static_cast<uint32_t>(data.size()), file > 0,
                                 encrypt ? "secret pass" : nullptr),
                      data);
        }
    }
}

// One LZ block whose tables serve several solid files: the files after the
// first start inside the block and read no header; a file may also open a
// new block part way.
TEST(StreamWriter, OneBlockSpansSeveralSolidFiles) {
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        std::vector<std::vector<vek::Token>> files;
        for (int file = 0; file < 4; file++) {
            std::vector<vek::Token> t = Literals(RandomBytes(700 + 50 * file, 20 + file, 20));
            t.push_back({40, 600, 0});  // from the second file on, it reaches into the file before
            t.push_back({0, 0, 'x'});
            files.push_back(t);
        }
        std::vector<vek::Token> first, second;  // block 1: files 0, 1 and half of 2; block 2: the rest
        for (int file = 0; file < 4; file++)
            for (size_t i = 0; i < files[file].size(); i++)
                (file < 2 || (file == 2 && i < files[2].size() / 2) ? first : second).push_back(files[file][i]);

        Decoder dec;
        vek::StreamEncoder enc;
        Bytes history;
        enc.BeginFile(false);
        enc.BeginLzBlock(first.data(), first.size());
        for (int file = 0; file < 4; file++) {
            SCOPED_TRACE(file);
            if (file > 0) enc.BeginFile(true);
            if (file == 2) {
                const size_t half = files[2].size() / 2;
                enc.ContinueLzBlock(half);
                enc.BeginLzBlock(second.data(), second.size());
                enc.ContinueLzBlock(files[2].size() - half);
            } else {
                enc.ContinueLzBlock(files[file].size());
            }
            const Bytes data = Apply(history, files[file]);
            history.insert(history.end(), data.begin(), data.end());
            EXPECT_EQ(enc.FileBytes(), data.size());
            Bytes packed = enc.EndFile(file < 3, encrypt);
            if (encrypt) vek::EncipherStream(packed, "pw");
            EXPECT_EQ(dec.Decode(packed, static_cast<uint32_t>(data.size()), file > 0, encrypt ? "pw" : nullptr),
                      data);
        }
        // A block must be written whole before the next begins.
        vek::StreamEncoder partial;
        partial.BeginFile(false);
        partial.BeginLzBlock(first.data(), first.size());
        partial.ContinueLzBlock(10);
        EXPECT_THROW(partial.BeginLzBlock(second.data(), second.size()), std::logic_error);
        EXPECT_THROW(partial.ContinueLzBlock(first.size()), std::logic_error);
    }
}

// Zero padding that decodes to the new-tables symbol: the encoder must write
// real trailing tables, or the next solid file would read tables from zeros.
TEST(StreamWriter, PaddingThatWouldReadAsNewTablesGetsRealTrailingTables) {
    Decoder dec;
    vek::StreamEncoder enc;
    enc.BeginFile(false);
    // A last block of one new match: its main table holds 269 and 270, both
    // one bit long, so the zero bit decodes to 269.
    std::vector<vek::Token> tokens = Literals(RandomBytes(100, 1));
    enc.EncodeLzBlock(tokens.data(), tokens.size());
    const vek::Token match = {3, 2, 0};
    enc.EncodeLzBlock(&match, 1);
    tokens.push_back(match);
    Bytes data1 = Apply({}, tokens);
    ASSERT_EQ(vek::ZeroCodeSymbol(enc.State().MainLengths, vek::kMainSymbols), int(vek::kNewTablesLz));
    Bytes packed1 = enc.EndFile(true, true);
    vek::EncipherStream(packed1, "pw");
    EXPECT_EQ(dec.Decode(packed1, static_cast<uint32_t>(data1.size()), false, "pw"), data1);

    enc.BeginFile(true);
    Bytes data2 = RandomBytes(500, 9);
    enc.EncodeLiterals(data2.data(), data2.size());
    Bytes packed2 = enc.EndFile(false, true);
    vek::EncipherStream(packed2, "pw");
    EXPECT_EQ(dec.Decode(packed2, 500, true, "pw"), data2);
}

// A match may reach the whole window back: at distance 0x100000 it copies
// the bytes its own positions held one window earlier.  The match finder
// goes that far too, and no further.
TEST(StreamWriter, MatchesReachTheWholeWindowBack) {
    Decoder dec;
    const Bytes noise = RandomBytes(vek::kMaxDistance, 9);
    std::vector<vek::Token> tokens = Literals(noise);
    const uint32_t far = vek::kMaxDistance;
    // A new match (split, it is longer than one code), a repeat, and a
    // match at a recent distance after a literal.
    for (const vek::Token t :
         {vek::Token{300, far, 0}, vek::Token{300, far, 0}, vek::Token{0, 0, 7}, vek::Token{100, far, 0}})
        tokens.push_back(t);
    const Bytes expected = Apply({}, tokens);
    EXPECT_EQ(dec.Decode(EncodeOne(tokens), static_cast<uint32_t>(expected.size()), false), expected);

    Bytes data = noise;
    data.insert(data.end(), noise.begin(), noise.begin() + 1000);
    vek::MatchFinder finder(5);
    std::vector<vek::Token> items;
    finder.Parse(data.data(), 0, data.size(), &items);
    size_t farthest = 0, matched = 0;
    for (const vek::Token& t : items) {
        farthest = std::max<size_t>(farthest, t.distance);
        if (t.distance == far) matched += t.length;
    }
    EXPECT_EQ(farthest, far);
    EXPECT_GE(matched, 990u);
}

TEST(StreamWriter, RejectsTokensAndCallsItCannotRepresent) {
    vek::StreamEncoder enc;
    EXPECT_THROW(enc.BeginFile(true), std::logic_error);
    enc.BeginFile(false);
    const vek::Token bad[] = {{1, 1, 0}, {2, 0, 0}, {2, vek::kMaxDistance + 1, 0}};
    for (const auto& t : bad) EXPECT_THROW(enc.EncodeLzBlock(&t, 1), std::invalid_argument);
    const uint8_t b = 0;
    EXPECT_THROW(enc.EncodeAudioBlock(&b, 1, 5), std::invalid_argument);
    EXPECT_THROW(enc.BeginFile(false), std::logic_error);
}

TEST(StreamWriter, EncipherStreamPadsAndMatchesTheDecipherSide) {
    BuildCrcTable();
    Bytes data = RandomBytes(37, 3);
    Bytes sealed = data;
    vek::EncipherStream(sealed, "password");
    ASSERT_EQ(sealed.size(), 48u);
    SetupKey("password");
    for (size_t i = 0; i < sealed.size(); i += 16) DecipherBlock(sealed.data() + i);
    data.resize(48, 0);
    EXPECT_EQ(sealed, data);
}

}  // namespace
