// Bit input over the packed data and canonical Huffman tables.
//
// The stream is read most significant bit first.  Reads are not bounds
// checked bit by bit: the decoder refills at fixed read positions (RefillAbove
// and its kin in unpack.h), from which the longest step that can follow stays
// inside the buffer.
#include "unpack.h"

s32 ReadFromMemory(void* context, u8* buffer, u32 count) {
    MemoryInput* in = (MemoryInput*)context;
    u32 n = count < in->Left ? count : in->Left;
    if (n > 0) __builtin_memcpy(buffer, in->Data, n);  // Data may be null when nothing is left
    in->Data += n;
    in->Left -= n;
    return (s32)n;
}

// A source that asks to stop counts as one that has nothing left; the
// decoder notices Stopped and ends before it writes anything more.
static u32 ReadInput(Decoder* d, u8* buffer, u32 count) {
    s32 got = d->Source->Read(d->Source->Context, buffer, count);
    if (got < 0) {
        d->Stopped = 1;
        return 0;
    }
    return (u32)got;
}

// Refills, table builds and the long-code fallback run once per 8 KiB, per
// block or per rare symbol: marked cold, so built for size.
__attribute__((cold)) void FillInput(Decoder* d, int first) {
    if (first) {
        u32 got = ReadInput(d, d->Input, InputSize);
        d->ValidBytes = (s32)got;
        d->BytePos = 0;
        d->DataEnd = (s32)got;
        return;
    }
    // Keep the last 32 bytes: the byte under BytePos and what a peek may
    // still look at.
    for (u32 i = 0; i < 32; i++) d->Input[i] = d->Input[InputSize - 32 + i];
    d->BytePos %= 32;
    u32 got = ReadInput(d, d->Input + 32, InputSize - 32);
    if (got > 0) {
        d->ValidBytes = (s32)got + 32;
        d->DataEnd = (s32)got + 32;
    } else {
        // The stale bytes after position 31 stay and are decoded as they are.
        d->ValidBytes = (s32)d->BytePos;
        if (d->DataEnd > -0x40000000) d->DataEnd -= InputSize - 32;
    }
}

// The code length of a left-justified 16-bit value: the smallest L of 1..14
// with v < Limits[L], else 15.  Limits never decreases, so a fixed tree of at
// most four comparisons finds it.
static u32 CodeLength(const u32* limits, u32 v) {
    if (v < limits[8]) {
        if (v < limits[4]) {
            if (v < limits[2]) return v < limits[1] ? 1 : 2;
            return v < limits[3] ? 3 : 4;
        }
        if (v < limits[6]) return v < limits[5] ? 5 : 6;
        return v < limits[7] ? 7 : 8;
    }
    if (v < limits[12]) {
        if (v < limits[10]) return v < limits[9] ? 9 : 10;
        return v < limits[11] ? 11 : 12;
    }
    if (v < limits[14]) return v < limits[13] ? 13 : 14;
    return 15;
}

u32 SymbolOfValue(const DecodeTable* table, u32 v, u32* length) {
    v &= 0xFFFE;
    u32 len = CodeLength(table->Limits, v);
    u32 pos = table->Starts[len] + ((v - table->Limits[len - 1]) >> (16 - len));
    // A position that no symbol of this build fills (an incomplete or
    // over-full code, damaged data) falls back to position 0, and an empty
    // table gives symbol 0, so that no earlier table shows through.
    *length = len;
    if (pos >= table->UsedCount) {
        if (table->UsedCount == 0) return 0;
        pos = 0;
    }
    return table->Symbols[pos];
}

// For codes of at most QuickBits bits the first QuickBits bits decide
// everything: the limits up to that length are multiples of 2^(16 - length)
// (or 0xFFFF, above every value), so the length and the position are the
// same for every value that shares those bits.  The prefixes of one length
// run from the limit before it to its own, each symbol filling 2^(QuickBits
// - length) of them in a row: the table fills by runs, which matters where
// an archive of many small files builds tables for every block.
__attribute__((cold)) static void FillQuickTable(DecodeTable* table) {
    u16* quick = table->Quick;
    u32 prefix = 0;
    for (u32 len = 1; len <= QuickBits; len++) {
        u32 end = (table->Limits[len] + (1u << (16 - QuickBits)) - 1) >> (16 - QuickBits);
        u32 step = 1u << (QuickBits - len);
        for (u32 pos = table->Starts[len]; prefix < end; pos++) {
            // As SymbolOfValue: a position no symbol fills gives the first symbol.
            u32 symbol = pos < table->UsedCount ? table->Symbols[pos] : table->UsedCount ? table->Symbols[0] : 0;
            u16 entry = (u16)((len << 12) | symbol);
            if (step >= 4) {
                // Runs of four or more start at multiples of four: whole words.
                uint64_t four = entry * 0x0001000100010001ull;
                for (u32 k = 0; k < step; k += 4) __builtin_memcpy(quick + prefix + k, &four, 8);
            } else {
                for (u32 k = 0; k < step; k++) quick[prefix + k] = entry;
            }
            prefix += step;
        }
    }
    for (; prefix < (1u << QuickBits); prefix++) quick[prefix] = 0;
}

__attribute__((cold)) void BuildDecodeTable(const u8* lengths, DecodeTable* table, u32 count) {
    u32 lengthCount[16];
    u32 next[16];
    for (u32 i = 0; i < 16; i++) lengthCount[i] = 0;
    for (u32 i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
    lengthCount[0] = 0;

    table->Limits[0] = 0;
    table->Starts[0] = 0;
    next[0] = 0;
    u32 n = 0;
    for (u32 len = 1; len < 16; len++) {
        n = 2 * (n + lengthCount[len]);
        u32 limit = n << (15 - len);
        table->Limits[len] = limit > 0xFFFF ? 0xFFFF : limit;
        table->Starts[len] = table->Starts[len - 1] + lengthCount[len - 1];
        next[len] = table->Starts[len];
    }
    for (u32 i = 0; i < count; i++) {
        u32 len = lengths[i] & 15;
        if (len != 0) table->Symbols[next[len]++] = i;
    }
    table->SymbolCount = count;
    table->UsedCount = next[15];
    if (table->Quick) FillQuickTable(table);
}

__attribute__((cold)) u32 DecodeLongSymbol(Decoder* d, const DecodeTable* table, u32 v) {
    u32 len;
    u32 symbol = SymbolOfValue(table, v, &len);
    SkipBits(d, len);
    return symbol;
}
