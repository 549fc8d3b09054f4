// Properties that inputs kept by the fuzz targets once broke, checked on
// those inputs.  The inputs themselves live under fuzz/corpus and are also
// replayed through their targets; here each is read the way its target reads
// it and the property is checked directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "unpack/unpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadCorpus(const std::string& target, const std::string& name) {
    const std::string path = std::string(VEK_SOURCE_DIR) + "/fuzz/corpus/" + target + "/" + name;
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return bytes;
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

int Collect(void* context, const u8* data, u32 count) {
    Bytes* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + count);
    return 0;
}

// Everything a fuzz_decode input gives: its first stream (non-solid) and,
// when byte 0 asks for it, a second, solid one after it; the outputs of both
// one after the other.  The same reading of the input as the target's.
Bytes DecodeLikeTheTarget(const Bytes& input) {
    static Bytes window(WindowSize);
    Bytes data = input;
    if (data.size() < 6) data.resize(6, 0);
    const bool solid = data[0] & 1;
    s32 size = static_cast<s32>((data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFF);
    const u32 body = static_cast<u32>(data.size()) - 6;
    const u32 split = static_cast<u32>(data[4] | data[5] << 8);
    if (static_cast<u32>(size) > 64 * body + 4096) size = static_cast<s32>(64 * body + 4096);
    const u32 first = solid && split < body ? split : body;
    Bytes out;
    ByteSink sink = {Collect, &out};
    MemoryInput in = {data.data() + 6, first};
    ByteSource source = {ReadFromMemory, &in};
    s32 remaining = size;
    static Decoder decoder;
    UnpackData(&decoder, window.data(), 0, &remaining, &source, &sink);
    if (solid) {
        MemoryInput rest = {data.data() + 6 + first, body - first};
        ByteSource restSource = {ReadFromMemory, &rest};
        remaining = size;
        UnpackData(&decoder, window.data(), 1, &remaining, &restSource, &sink);
    }
    return out;
}

// A non-solid stream starts from nothing that an earlier stream left: the
// same damaged input gives the same bytes whether it comes first or after
// another one (which once left stale bytes behind that the second read).
TEST(FuzzFindings, DecodingDoesNotDependOnTheStreamBefore) {
    BuildCrcTable();
    const Bytes first = ReadCorpus("fuzz_decode", "order-dependent-1-first");
    const Bytes second = ReadCorpus("fuzz_decode", "order-dependent-2-second");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const Bytes alone = DecodeLikeTheTarget(second);
    DecodeLikeTheTarget(first);
    EXPECT_EQ(DecodeLikeTheTarget(second), alone);
    // And the other way round: the first input after itself and after the
    // second.
    const Bytes firstAgain = DecodeLikeTheTarget(first);
    DecodeLikeTheTarget(second);
    EXPECT_EQ(DecodeLikeTheTarget(first), firstAgain);
}

// The same on random damaged input: each input gives the same bytes after
// two different random predecessors (whose leftovers differ: bytes past the
// data, partly built tables).
TEST(FuzzFindings, RandomDamagedStreamsDoNotDependOnTheStreamBefore) {
    BuildCrcTable();
    std::mt19937 rng(18);
    auto randomInput = [&rng]() {
        Bytes in(6 + rng() % 400);
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        return in;
    };
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        const Bytes input = randomInput();
        DecodeLikeTheTarget(randomInput());
        const Bytes once = DecodeLikeTheTarget(input);
        DecodeLikeTheTarget(randomInput());
        EXPECT_EQ(DecodeLikeTheTarget(input), once);
    }
}

}  // namespace
