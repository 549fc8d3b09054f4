// Foundation of the module: fixed-width types, the CRC-32, and the text and
// path helpers.  Everything here is plain functions over plain data that
// depend on nothing else (the file layer and the system's text are beside
// the platform: platform/system.h); nothing throws and nothing allocates
// behind the caller's back.
#pragma once

#include <stdarg.h>

#include "types.h"

// ---------------------------------------------------------------- CRC-32
// Reflected polynomial 0xEDB88320.  The table is shared with the cipher's key
// setup, which reads whole entries and their low bytes.
extern u32 CrcTable[256];
void BuildCrcTable();
// No initial value and no final complement: both belong to the caller.
u32 UpdateCrc(u32 reg, const void* data, u32 count);
// Nonzero: UpdateCrc uses the tables even where the processor has a faster
// way (the same register either way; for tests and comparisons).  Zero: the
// processor is asked again.
void CrcTablesOnly(int only);

// ------------------------------------------------------ text and paths
void FillBytes(void* dst, u8 value, u32 count);
void CopyBytes(void* dst, const void* src, u32 count);
const u8* FindByteInRange(const u8* data, u8 value, u32 count);
u32 TextLength(const char* text);
char* FindLastChar(const char* text, char c);
char* CopyText(char* dst, const char* src);  // returns the terminator
char* CopyTextLimited(char* dst, const char* src, u32 n);
// Copies at most `size` - 1 characters of `src` and always ends the copy: a
// text cut to fit its buffer (a size of 0 writes nothing).
void CopyTextCut(char* dst, const char* src, u32 size);
char* AppendText(char* dst, const char* src);
int ComparePrefix(const char* a, const char* b, u32 n);  // 0 or -1
// The system's formatter: %s, %d, %u, %c, %x and %% (with optional width,
// '-' and '0').  `FormatText` assumes room for the result, as its callers
// guarantee; the limited forms cut the output at `size` - 1 characters.
u32 FormatText(char* dst, const char* format, ...);
u32 FormatTextLimited(char* dst, u32 size, const char* format, ...);
u32 FormatTextV(char* dst, u32 size, const char* format, va_list args);

int IsPathSeparator(char c);
int IsDriveColon(char c);
int IsDigit(char c);
char* NamePart(char* path);
const char* NamePart(const char* path);
void SetExtension(char* path, const char* ext);

// Converts `count` bytes of UTF-8 (names and the comment beyond the OEM
// page) into the system's text at `dst` (`dstSize` bytes, NUL-terminated);
// the length, or 0 when it does not fit.
u32 Utf8ToText(const char* src, u32 count, char* dst, u32 dstSize);
// Reads one UTF-8 character from `text`, of which `left` bytes may be read:
// its length, with its code point in *codePoint, or 0 when the bytes are not
// one whole character in its shortest form (surrogates and values past
// U+10FFFF are not characters).
u32 DecodeUtf8(const char* text, u32 left, u32* codePoint);
// Whether a character must be shown escaped, never as itself, wherever text
// from an archive or a script is shown: the C0 and C1 controls and DEL, and
// the characters that reorder or hide text (bidirectional marks, embeddings,
// overrides and isolates, zero-width characters, the line and paragraph
// separators), with which a name such as "invoice<U+202E>gpj.exe" would
// read as something it is not.
int IsHiddenCharacter(u32 codePoint);
