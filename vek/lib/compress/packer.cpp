#include "lib/compress/packer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/compress/compact_tokens.h"
#include "lib/compress/compressor.h"
#include "lib/compress/data_probe.h"
#include "lib/compress/item_reader.h"
#include "lib/compress/lz_blocks.h"
#include "lib/compress/match_finder.h"
#include "lib/compress/stream_encoder.h"
#include "lib/format/crc.h"

namespace vek {

namespace {

// The unit of work: files are read and matched in pieces of this size (a
// multiple of the automatic mode's segment), and small files are grouped
// into units of about this size.  Every unit is matched on its own, with
// the window's worth of data before it entered first, so the work splits
// the same way whatever the number of threads.
const size_t kUnitBytes = 0x400000;

struct Piece {
    size_t item = 0;
    bool first = true, last = true;  // the first / last piece of the item's data
    size_t begin = 0, end = 0;       // the piece's data in the unit's buffer
    // Results: actions for the stream encoder, or a whole file packed.
    std::vector<Action> actions;
    bool whole = false;
    bool compressed = false;
    Bytes packed;
    // The item is stored as it is (its sample looked like noise): its data
    // is not in the buffer, and not in any stream.  `packed` holds it
    // unless the item is large enough to be read from its source again.
    bool stored = false;
};

struct Unit {
    Bytes buffer;  // history (the window before the unit), then the pieces' data
    size_t history = 0;
    std::vector<Piece> pieces;
    std::vector<size_t> cuts;  // the lengths of the unit's LZ blocks (SpanningBlocks)
    bool done = false;
    std::exception_ptr error;
};

struct WorkerState {
    StreamEncoder encoder;
};

// Finds the matches of a unit (or packs its whole files).
void MatchUnit(Unit& unit, const PackSettings& settings, WorkerState& worker) {
    if (settings.level == 0) return;
    // A unit of stored files and empty ones needs no match finder.
    bool data = false;
    for (const Piece& piece : unit.pieces) data |= piece.end > piece.begin;
    if (!data) return;
    const uint8_t* buffer = unit.buffer.data();
    if (settings.solid) {
        MatchFinder finder(settings.level, unit.buffer.size());
        finder.Insert(buffer, 0, unit.history);
        for (Piece& piece : unit.pieces)
            if (piece.end > piece.begin)
                PlanRange(finder, buffer, piece.begin, piece.end, settings.level, settings.multimedia,
                          &piece.actions, true, unit.buffer.size());
        return;
    }
    for (Piece& piece : unit.pieces) {
        if (piece.end == piece.begin) continue;
        if (piece.first && piece.last) {
            piece.whole = true;
            piece.compressed = CompressWith(worker.encoder, buffer + piece.begin, piece.end - piece.begin,
                                            settings.level, settings.multimedia, &piece.packed);
        } else {
            // A piece of a large file: its unit holds nothing else.
            MatchFinder finder(settings.level, unit.buffer.size());
            finder.Insert(buffer, 0, unit.history);
            PlanRange(finder, buffer, piece.begin, piece.end, settings.level, settings.multimedia,
                      &piece.actions, true);
        }
    }
}

// Codes the actions of a unit's pieces, in order, into LZ blocks that run
// on across the ends of the pieces: in a solid stream one set of tables
// then serves many small files, instead of a header for each.  A
// multimedia action ends the run of tokens before it.  The tokens stay
// compact: only those of the next block are laid out as Tokens.
class SpanningBlocks {
public:
    // `cuts`: the length of every block of the unit, in order, as Cuts
    // gives them (none: found as the blocks come).
    SpanningBlocks(const Unit& unit, bool quick, const std::vector<size_t>* cuts = nullptr)
        : unit_(unit), quick_(quick), cuts_(cuts) {}

    // Where the blocks of the unit are cut: the work of choosing them is
    // done where the unit is matched, on its thread, and the coding in
    // order only follows it.
    static std::vector<size_t> Cuts(const Unit& unit, bool quick) {
        SpanningBlocks planner(unit, quick);
        std::vector<size_t> cuts;
        for (size_t p = 0; p < unit.pieces.size(); ++p)
            for (size_t a = 0; a < unit.pieces[p].actions.size(); ++a) planner.Walk(p, a, nullptr, &cuts);
        return cuts;
    }

    // Codes action `a` of piece `p`; the actions before it have been coded.
    void Apply(StreamEncoder& encoder, const uint8_t* buffer, size_t p, size_t a) {
        const Action& action = unit_.pieces[p].actions[a];
        if (action.channels) {
            EncodeAudio(encoder, buffer + action.begin, action.end - action.begin, action.channels);
            return;
        }
        if (action.literal) {
            EncodeLiteralStretch(encoder, buffer + action.begin, action.end - action.begin);
            return;
        }
        Walk(p, a, &encoder, nullptr);
    }

private:
    // Goes through the tokens of action `a` of piece `p`: codes them into
    // `encoder`, or only notes the blocks' lengths in `cuts`.
    void Walk(size_t p, size_t a, StreamEncoder* encoder, std::vector<size_t>* cuts) {
        const Action& action = unit_.pieces[p].actions[a];
        if (action.channels || action.literal) return;
        if (at_ == runSize_) StartRun(p, a);
        for (size_t left = action.compact.Size(); left > 0;) {
            if (at_ == blockEnd_) {
                size_t length;
                if (cuts_) {
                    length = (*cuts_)[nextCut_++];
                    LayOut(length);
                } else if (quick_) {
                    // The fast levels' cuts need no tokens.
                    length = BlockLength(nullptr, runSize_ - at_, true);
                    if (encoder) LayOut(length);
                } else {
                    // A block is cut by looking at most kLongestBlock tokens
                    // ahead, but may take in a short rest after them.
                    LayOut(std::min(kLongestBlock, runSize_ - at_));
                    length = BlockLength(window_.data(), runSize_ - at_, false);
                    if (length > window_.size()) LayOut(length);
                }
                if (cuts) cuts->push_back(length);
                if (encoder) encoder->BeginLzBlock(window_.data(), length);
                blockEnd_ = at_ + length;
            }
            const size_t take = std::min(left, blockEnd_ - at_);
            if (encoder) encoder->ContinueLzBlock(take);
            at_ += take;
            left -= take;
        }
    }

    // A run: the tokens from action `a` of piece `p` up to the next
    // multimedia action or the end of the unit.
    void StartRun(size_t p, size_t a) {
        runSize_ = at_ = blockEnd_ = 0;
        window_.clear();
        windowStart_ = 0;
        readPiece_ = p;
        readAction_ = a;
        read_ = CompactTokens::Cursor();
        for (; p < unit_.pieces.size(); ++p, a = 0) {
            const std::vector<Action>& actions = unit_.pieces[p].actions;
            for (; a < actions.size(); ++a) {
                if (actions[a].channels || actions[a].literal) return;
                runSize_ += actions[a].compact.Size();
            }
        }
    }

    // Makes window_ hold the `count` tokens of the run from at_ on.
    void LayOut(size_t count) {
        window_.erase(window_.begin(), window_.begin() + ptrdiff_t(at_ - windowStart_));
        windowStart_ = at_;
        while (window_.size() < count) {
            // Pieces without actions (empty files) lie between.
            while (readAction_ == unit_.pieces[readPiece_].actions.size()) {
                ++readPiece_;
                readAction_ = 0;
            }
            const CompactTokens& tokens = unit_.pieces[readPiece_].actions[readAction_].compact;
            const size_t n = std::min(count - window_.size(), tokens.Size() - read_.token);
            tokens.Read(read_, n, &window_);
            if (read_.token == tokens.Size()) {
                read_ = CompactTokens::Cursor();
                ++readAction_;
            }
        }
    }

    const Unit& unit_;
    const bool quick_;
    const std::vector<size_t>* cuts_;
    size_t nextCut_ = 0;
    size_t runSize_ = 0;            // tokens in the run
    size_t at_ = 0, blockEnd_ = 0;  // in the run: the next token to code, the end of its block
    std::vector<Token> window_;     // the run's tokens from windowStart_ on
    size_t windowStart_ = 0;
    size_t readPiece_ = 0, readAction_ = 0;  // the next tokens to lay out
    CompactTokens::Cursor read_;
};

// The work on a unit that does not depend on the units before it: its
// matches, and where its blocks are cut.
void ProcessUnit(Unit& unit, const PackSettings& settings, WorkerState& worker) {
    MatchUnit(unit, settings, worker);
    if (settings.level > 0) unit.cuts = SpanningBlocks::Cuts(unit, QuickCoding(settings.level));
}

// Worker threads that process units as they are queued.
class Pool {
public:
    Pool(int threads, const PackSettings& settings) : settings_(settings) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    void Submit(Unit* unit) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(unit);
        }
        wake_.notify_one();
    }
    void WaitFor(Unit* unit) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [unit] { return unit->done; });
    }

private:
    void Work() {
        WorkerState state;
        for (;;) {
            Unit* unit;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                unit = queue_.front();
                queue_.pop_front();
            }
            try {
                ProcessUnit(*unit, settings_, state);
            } catch (...) {
                unit->error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                unit->done = true;
            }
            done_.notify_all();
        }
    }

    const PackSettings& settings_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Unit*> queue_;
    bool stop_ = false;
};

}  // namespace

void PackItems(const std::vector<PackItem>& items, const PackSettings& settings,
               const std::function<void(size_t, PackedEntry&)>& emit) {
    const bool solid = settings.solid && settings.level > 0;
    auto hasData = [&](size_t i) { return !items[i].isFolder && items[i].size > 0; };
    std::vector<bool> moreFollow(items.size(), false);
    for (size_t i = items.size(), later = 0; i-- > 0;) {
        moreFollow[i] = later != 0;
        if (hasData(i)) ++later;
    }
    BuildCrcTable();  // before any thread may use it

    // ---- reading: units in order
    ItemReader reader(items, settings.onNote);
    std::vector<uint32_t> crcs(items.size(), 0xFFFFFFFFu);
    std::vector<bool> storedItem(items.size(), false);
    size_t nextItem = 0;
    uint64_t nextOffset = 0;
    Bytes tail;  // the last window of data read (solid: of the stream; else of the file)
    auto readPiece = [&](Unit& unit, size_t index, size_t count) {
        Piece piece;
        piece.item = index;
        piece.first = nextOffset == 0;
        piece.begin = unit.buffer.size();
        unit.buffer.resize(unit.buffer.size() + count);
        reader.Read(index, nextOffset, unit.buffer.data() + piece.begin, count);
        piece.end = unit.buffer.size();
        const uint8_t* data = unit.buffer.data() + piece.begin;
        crcs[index] = CrcUpdate(crcs[index], data, count);
        // Whether a file is stored is decided from its first piece.
        if (piece.first && settings.level > 0)
            storedItem[index] = WillNotShrink(data, count, settings.multimedia);
        if (storedItem[index]) {
            piece.stored = true;
            if (items[index].size <= settings.spill.above) piece.packed.assign(data, data + count);
            unit.buffer.resize(piece.begin);
            piece.end = piece.begin;
        }
        nextOffset += count;
        piece.last = nextOffset == items[index].size;
        if (piece.last) {
            ++nextItem;
            nextOffset = 0;
        }
        unit.pieces.push_back(std::move(piece));
    };
    auto nextUnit = [&]() -> std::unique_ptr<Unit> {
        if (nextItem == items.size()) return nullptr;
        std::unique_ptr<Unit> unit(new Unit);
        const bool historyWanted = settings.level > 0 && (solid || nextOffset > 0);
        if (historyWanted) {
            unit->buffer = tail;
            unit->history = tail.size();
        }
        size_t data = 0;
        while (nextItem < items.size()) {
            const PackItem& item = items[nextItem];
            if (!hasData(nextItem)) {
                Piece piece;
                piece.item = nextItem++;
                piece.begin = piece.end = unit->buffer.size();
                unit->pieces.push_back(std::move(piece));
                continue;
            }
            if (item.size > kUnitBytes) {
                // A large file goes in pieces, each in a unit of its own.
                if (!unit->pieces.empty()) break;
                readPiece(*unit, nextItem, size_t(std::min<uint64_t>(kUnitBytes, item.size - nextOffset)));
                break;
            }
            if (data > 0 && data + item.size > kUnitBytes) break;
            if (!solid && unit->history > 0) break;
            readPiece(*unit, nextItem, size_t(item.size));
            data += size_t(item.size);
        }
        // The history of the next unit: the last window of what was read.
        if (settings.level > 0) {
            const Bytes& b = unit->buffer;
            const bool continues = solid || nextOffset > 0;
            if (!continues) {
                tail.clear();
            } else {
                Bytes next;
                size_t keep = std::min<size_t>(b.size(), kWindowSize);
                next.assign(b.end() - ptrdiff_t(keep), b.end());
                tail.swap(next);
            }
        }
        return unit;
    };

    // ---- the entropy coder of the stream, in order
    StreamEncoder streamEncoder;
    streamEncoder.SetQuick(QuickCoding(settings.level));
    bool streamStarted = false;
    PackedEntry entry;
    WorkerState inline_;
    auto storeFromSource = [&](size_t index) {
        // A large file stored: it is read again, in pieces, as it is
        // written out, and must come out with the CRC found now.
        const PackItem& item = items[index];
        std::shared_ptr<ItemReader> again = std::make_shared<ItemReader>(items);
        entry.data.UseSource(
            item.size,
            [again, index](uint64_t offset, uint8_t* out, size_t count) {
                again->Read(index, offset, out, count);
            },
            entry.crc, item.displayName);
        entry.method = '0';
    };
    uint64_t coded = 0;  // of the current item, for the progress
    auto consume = [&](Unit& unit) {
        const uint8_t* buffer = unit.buffer.data();
        SpanningBlocks blocks(unit, QuickCoding(settings.level), &unit.cuts);
        for (size_t p = 0; p < unit.pieces.size(); ++p) {
            Piece& piece = unit.pieces[p];
            const size_t index = piece.item;
            if (piece.first) {
                entry = PackedEntry();
                entry.data = PackedData(&settings.spill);
                coded = 0;
            }
            coded += piece.end - piece.begin;
            if (!piece.last && settings.onProgress) settings.onProgress(index, coded);
            entry.crc = ~crcs[index];
            entry.originalLength = uint32_t(items[index].size);
            if (!hasData(index)) {
                emit(index, entry);
                continue;
            }
            if (piece.stored) {
                entry.method = '0';
                if (items[index].size <= settings.spill.above)
                    entry.data.Append(std::move(piece.packed));
                else if (piece.last)
                    storeFromSource(index);
            } else if (settings.level == 0) {
                entry.method = '0';
                if (items[index].size <= settings.spill.above)
                    entry.data.Append(buffer + piece.begin, piece.end - piece.begin);
                else if (piece.last)
                    storeFromSource(index);
            } else if (solid) {
                if (piece.first) {
                    streamEncoder.BeginFile(streamStarted);
                    entry.solidContinuation = streamStarted;
                    streamStarted = true;
                }
                // The encoder's finished bytes leave it after every action.
                for (size_t a = 0; a < piece.actions.size(); ++a) {
                    blocks.Apply(streamEncoder, buffer, p, a);
                    entry.data.Append(streamEncoder.TakeFinishedBytes());
                }
                if (piece.last) {
                    entry.data.Append(streamEncoder.EndFile(moreFollow[index], settings.encrypted));
                    entry.method = uint8_t('0' + settings.level);
                }
            } else if (piece.whole) {
                if (piece.compressed) {
                    entry.data.Append(std::move(piece.packed));
                    entry.method = uint8_t('0' + settings.level);
                } else {
                    entry.data.Append(buffer + piece.begin, piece.end - piece.begin);
                    entry.method = '0';
                }
            } else {
                if (piece.first) streamEncoder.BeginFile(false);
                // The encoder's finished bytes leave it after every action.
                for (size_t a = 0; a < piece.actions.size(); ++a) {
                    blocks.Apply(streamEncoder, buffer, p, a);
                    entry.data.Append(streamEncoder.TakeFinishedBytes());
                }
                if (piece.last) {
                    entry.data.Append(streamEncoder.EndFile(false));
                    entry.method = uint8_t('0' + settings.level);
                    if (entry.data.Size() == 0 || entry.data.Size() >= items[index].size)
                        storeFromSource(index);
                }
            }
            if (piece.last) emit(index, entry);
        }
    };

    const int threads = std::max(1, settings.threads);
    std::deque<std::unique_ptr<Unit>> inFlight;
    if (threads == 1) {
        while (std::unique_ptr<Unit> unit = nextUnit()) {
            ProcessUnit(*unit, settings, inline_);
            consume(*unit);
        }
        return;
    }
    Pool pool(threads, settings);  // declared after inFlight: stops before the units go
    for (;;) {
        while (inFlight.size() < size_t(threads) + 1) {
            std::unique_ptr<Unit> unit = nextUnit();
            if (!unit) break;
            pool.Submit(unit.get());
            inFlight.push_back(std::move(unit));
        }
        if (inFlight.empty()) break;
        Unit& front = *inFlight.front();
        pool.WaitFor(&front);
        if (front.error) std::rethrow_exception(front.error);
        consume(front);
        inFlight.pop_front();
    }
}

}  // namespace vek
