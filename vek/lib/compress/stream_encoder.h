// StreamEncoder, the encoding side of the version 2.0 method: it turns LZ
// tokens and multimedia bytes into the packed stream that the module's
// decoder reads.
//
// StreamEncoder mirrors the decoder's state exactly (window, recent
// distances, previous match, saved code lengths, block kind, channels and the
// predictor), and keeps it across files so that a solid stream continues
// where the previous file ended.
//
// Typical use, one file after the other:
//
//   vek::StreamEncoder enc;
//   enc.BeginFile(/*solid=*/false);
//   enc.EncodeLzBlock(tokens, count);          // any number of blocks
//   std::vector<uint8_t> packed = enc.EndFile(/*moreSolidFilesFollow=*/true,
//                                             /*padToMultipleOf16=*/encrypt);
//   if (encrypt) vek::EncipherStream(packed, password);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/compress/bit_writer.h"
#include "lib/compress/method.h"
#include "lib/compress/predictor.h"

namespace vek {

struct EncoderState {
    std::vector<uint8_t> Window = std::vector<uint8_t>(kWindowSize, 0);
    uint32_t WritePos = 0;
    uint32_t RecentDistances[4] = {0, 0, 0, 0};
    uint32_t RecentIndex = 0;
    uint32_t PrevLength = 0;
    uint32_t PrevDistance = 0;
    bool AudioMode = false;
    unsigned ChannelCount = 1;
    unsigned CurrentChannel = 0;
    uint8_t SavedLengths[kSavedLengthCount] = {};
    // Code lengths of the tables in force, as the decoder holds them.
    uint8_t MainLengths[kMainSymbols] = {};
    uint8_t DistLengths[kDistSymbols] = {};
    uint8_t RepLenLengths[kRepLenSymbols] = {};
    uint8_t AudioLengths[4][kAudioSymbols] = {};
    PredictorChannel Channels[4] = {};
    int32_t CrossDelta = 0;
    bool HaveTables = false;  // a table header has been written in this stream
};

// ---------------------------------------------------------- the encoder
class StreamEncoder {
public:
    StreamEncoder();

    // Starts the packed data of a new file.  Not solid: full reset of the
    // state; the file's data starts with a table header.  Solid: the state of
    // the previous file carries on (window, history, tables, predictor), and
    // no header is read at the start (the first block opens with the
    // new-tables symbol of the tables in force).  A solid file needs a
    // previous file in the same encoder.
    void BeginFile(bool solid);

    // One LZ block: a table header (absolute or delta-coded, whichever is
    // smaller) and the tokens.  Each match is written in its cheapest legal
    // form (repeat of the last match, recent distance, short match, new
    // match) so that the decoded length is exactly the token's length,
    // bonuses at distances >= 0x101 / 0x2000 / 0x40000 included; matches too
    // long for one code are split, and matches that no code can express
    // (e.g. 2 bytes at distance 0x3000) are written as literals.  A block may
    // be of any size.  An empty block writes nothing.  Throws
    // std::invalid_argument for a match with length 1 or a distance of 0 or
    // above kMaxDistance, before anything is written.
    void EncodeLzBlock(const Token* tokens, size_t n);

    // The same in two steps, so that one block (one set of tables) can span
    // several files of a solid stream: BeginLzBlock chooses the tables for
    // all n tokens and writes the header; ContinueLzBlock then writes the
    // next tokens of the block, in any number of calls, with the files'
    // ends (EndFile, BeginFile(true)) between them.  A file that starts
    // inside a block reads no header.  Every token of a block must be
    // written before the next block begins.
    void BeginLzBlock(const Token* tokens, size_t n);
    void ContinueLzBlock(size_t n);

    // One LZ block of literals only, at close to the speed of a copy: for
    // data in which no match is searched (it does not compress).
    void EncodeLiterals(const uint8_t* data, size_t n);

    // One multimedia block of 1..4 interleaved channels: each byte is coded
    // as the delta against the prediction of its channel.  The channel
    // rotation continues from the previous multimedia block unless its
    // position is not below `channels`, in which case it restarts at 0.  An
    // empty block writes nothing.  Throws std::invalid_argument for a channel
    // count outside 1..4.
    void EncodeAudioBlock(const uint8_t* data, size_t n, int channels);

    // Ends the file and returns its packed bytes (the last byte padded with
    // zero bits).  `moreSolidFilesFollow`: the next file continues this
    // stream.  `padToMultipleOf16`: the bytes will be padded with zeros to
    // whole 16-byte blocks (encryption); the decoder may then decode one
    // trailing symbol from those zeros, so when more files follow and that
    // symbol would be the new-tables symbol, real trailing tables (the tables
    // in force) are written so that the zero bits are never read as tables.
    // The padding itself is done by EncipherStream.
    std::vector<uint8_t> EndFile(bool moreSolidFilesFollow, bool padToMultipleOf16 = false);

    // The packed bytes of the current file that are final so far, so that
    // a large file need not be held whole: they leave the encoder, and
    // EndFile returns the bytes after them.
    std::vector<uint8_t> TakeFinishedBytes() { return out_.TakeWhole(); }

    // Unpacked bytes of the current file so far.  The entry's OriginalLength
    // must be exactly this: the decoder stops after that many bytes and reads
    // nothing more of the file but the trailing symbol.
    uint64_t FileBytes() const { return fileBytes_; }

    // Quick: the forms of a block's matches are chosen once, by a flat
    // cost, and its tables made from that choice (the default chooses
    // twice, the second time by the first choice's code lengths).
    void SetQuick(bool quick) { quick_ = quick; }

    // The mirrored decoder state (read-only; for tests and diagnostics).
    const EncoderState& State() const { return st_; }

private:
    // One coded item: a main-table (or multimedia) symbol and what follows it.
    struct Sym {
    uint16_t Main;
    uint8_t
        Kind;  // 0: symbol only; 1: recent (Sub = repeat-length slot); 2: short; 3: new (Sub = distance slot)
    uint8_t Sub;
    uint8_t Bits1;  // extra bits right after the symbol (recent: after the slot)
    uint8_t Bits2;  // distance extra bits of a new match
    uint32_t Extra1;
    uint32_t Extra2;
};
    void Reset();
    void StartBlockHeader();
    void WriteTableHeader(bool audio, unsigned channels, const uint8_t* lengths, unsigned count);
    void EmitSymbols(const Sym* syms, size_t count);
    // `symbolsAfter` (when given, n entries): the count of symbols chosen
    // up to and including each token.
    std::vector<Sym> ChooseLzSymbols(const Token* tokens, size_t n, const uint8_t* costMain,
                                     const uint8_t* costDist, const uint8_t* costRep,
                                     const std::vector<uint8_t>& blockOut, std::vector<uint32_t>* symbolsAfter);
    void WriteTrailingTables();

    EncoderState st_;
    BitWriter out_;
    // The LZ block begun: its symbols, and per token its symbols' end and
    // its bytes; `next` is the first token not yet written.
    struct OpenBlock {
        std::vector<Sym> syms;
        std::vector<uint32_t> symbolsAfter;
        std::vector<uint32_t> tokenBytes;
        size_t next = 0;
    } block_;
    std::vector<uint8_t> blockOut_;  // the bytes of the block begun
    bool quick_ = false;
    uint64_t fileBytes_ = 0;
    uint64_t windowDirty_ = 0;  // window bytes written since it was last cleared
    bool inFile_ = false;
    bool fileSolid_ = false;
    bool everStarted_ = false;
};

}  // namespace vek
