// Extraction: the record of one reading of the archive (the Extraction,
// passed by pointer to everything that works on it), the data streams
// between archive, decoder and output, output files with the overwrite
// policy, and the driver over the archive's entries.
#pragma once

#include "../base/base.h"
#include "../platform/system.h"
#include "../archive/archive.h"
#include "../unpack/unpack.h"  // WindowSize

enum { PasswordSize = 128, CopyBufferSize = 0x8000 };

// ------------------------------------------------------ context slots
struct ContextSlots {
    char Password[PasswordSize];
    FileRef ArchiveRef;
    FileRef OutputFile;
    char CurrentOutput[MaxPath];
    u8* Window;
    u8* ScratchBuffer;
    int ReplaceAllAnswered;
};

enum OutputModes { ToFile = 0, TestOnly = 1, ToMemory = 2 };

struct StreamStateRecord {
    u32 PackedLeft;
    s32 Remaining;
    u32 UnpackedCrc;
    u32 PackedCrc;
    FileRef InputRef;
    FileRef OutputRef;
    u32 OutputMode;
    int NoCrc;
    u32 CipherVersion;
    int DataContinues;
    const u8* LastPiece;
    u32 LastPieceLength;
    // Set while the driver passes over the rest of an entry whose data it did
    // not read: the packed-data check of that part has nothing to check.
    int PackedUnread;
    // Set when a volume part of this stream failed its packed-data check.
    int PackedCheckFailed;
    // ToMemory with a buffer (set after BeginStream): the unpacked bytes are
    // gathered there, up to MemorySize; MemoryUsed counts every byte handed
    // over, so a stream larger than the buffer shows as such.
    u8* MemoryOut;
    u32 MemorySize;
    u32 MemoryUsed;
};

enum { LongNameSize = MaxPath * 3 + 1, UsedVolumesSize = 256 * 100 / 8 };

// One reading of an archive: everything it keeps from its start to its end.
// Each run has its own (the driver's callers, the comment read), so that
// runs may follow each other or nest without resetting anything shared.
struct Extraction {
    ContextSlots Slots;
    StreamStateRecord Stream;
    ArchiveStateRecord Archive;
    // The decoder of the run's streams, kept from one to its solid continuation.
    Decoder Unpacker;
    // A name that no longer fits once converted is never cut: the entry is
    // refused, and its whole name kept here for the error line.
    char LongName[LongNameSize];
    int NameTooLong;
    // The volume names this run has used, by the part of the name that the
    // sequence changes (volume_switch.cpp).
    u8 UsedVolumes[UsedVolumesSize];
    // The platform's writer (one per process) was started for this run, and
    // how many outputs the run has finished (output.cpp).
    int WriterStarted;
    u32 OutputsFinished;
    // The run that was running when this one began (the host's fatal stop
    // cleans up every run it finds): put back at CloseContext.
    Extraction* Outer;
};

enum CloseOptions { ReleaseMemory = 1, CloseFiles = 2 };

// Starts a run in `x`: everything cleared, and `x` registered with the host
// as the running extraction (the fatal stop closes it through CloseContext).
void ResetContext(Extraction* x);
// Ends it: closes what `options` say, lets the destination go and gives the
// host back the run that was running before.
void CloseContext(Extraction* x, int options);
void ReleaseBuffers(Extraction* x);
// Frees the decoder's window and clears the slot; the decoder then clears the
// next window it is given whole, even one at the same address.
void ReleaseWindow(Extraction* x);

// ------------------------------------------------------ data streams
// Prepares x->Stream for one stream: `packedLength` packed bytes read from
// `input`, `remaining` unpacked bytes to produce, handed on as `mode` says
// (to `output` for ToFile), their CRC run unless `noCrc`.  A nonzero
// `cipherVersion` deciphers the packed bytes with the key of `password`.
// DataContinues is the caller's: it belongs to the entry's header.
void BeginStream(Extraction* x, FileRef input, u32 packedLength, s32 remaining, FileRef output, u32 mode,
                 int noCrc, u32 cipherVersion, const char* password);
u32 ReadPackedData(Extraction* x, u8* buffer, u32 count);
u32 WriteUnpackedData(Extraction* x, const u8* data, u32 count);
u32 WriteOrStop(Extraction* x, FileRef ref, const u8* data, u32 count);
void CopyStored(Extraction* x);
// Decodes the data of the stream prepared in x->Stream with the version 2.0
// method into `window`, continuing the previous stream when `solid` is set.
// The caller has checked that the entry needs that method.
void DecodeStream(Extraction* x, u8* window, int solid);

// The volume switch in the middle of an entry's data: 1 when the next
// volume is open and its continuing part is the stream's input.
int SwitchToNextVolume(Extraction* x);

// ------------------------------------------------------ the archive comment
// Read at start-up from the module's own file, checked, unpacked when it is
// compressed, and handed over as a NUL-terminated copy.
extern char* CapturedText;
extern s32 CapturedLength;
// Where the UTF-8 form of the comment delivered last starts (after its OEM
// text and a NUL), 0 when it has none.  One that is not sound UTF-8 makes
// the comment broken: nothing is delivered.
extern s32 CapturedUtf8At;
// The delivered comment as the system's text, in a new block: its UTF-8 form
// where it has one that the system's text holds, else the OEM text
// converted.  Null when no memory is left; *converted gets the length.
char* CommentAsText(const char* text, s32 length, s32 utf8At, u32* converted);
// With `keepOpen`, the file stays open for the extraction that follows
// (TakeStartupArchive), so that it is opened and searched once per run.
void ReadStartupComment(const char* path, char** text, s32* length, int keepOpen = 0);
// The file the comment read kept open, when it is `path`, with where its
// archive begins in `*start`; else 0, and a file kept is closed.
FileRef TakeStartupArchive(const char* path, s32* start);
// Gives a file taken so back, open, with where its archive begins, for the
// next reading of `path` (the walk of the headers before writing hands it
// on to the extraction).
void KeepStartupArchive(FileRef ref, const char* path, s32 start);
void ReadArchiveComment(Extraction* x);
void KeepComment(const u8* data, s32 count);

// ------------------------------------------------------ output files
enum OutcomeCode { OutcomeNotCreated = 0, OutcomeSkipped = 1, OutcomeCancelled = 2 };

FileRef CreateOutput(Extraction* x, char* path, int* outcome, u32 newSize, u32 newTime);
// The replace question for a `path` that exists, under the overwrite policy:
// 1 to replace it (or to make a new name the user gave instead, written back
// into `path`), 0 to leave it, with `*outcome` set as CreateOutput sets it.
int ConfirmReplace(Extraction* x, char* path, int* outcome, u32 newSize, u32 newTime);
// The data of the current output (x->Slots.OutputFile, named in
// x->Slots.CurrentOutput), written here or handed to the platform's writer
// thread; a failure stops the run with an error line naming the file.
void WriteOutput(Extraction* x, FileRef ref, const u8* data, u32 count);
// Ends the current output at `path`: its time, attributes and closing, or,
// when it `failed`, its removal.
void FinishOutput(Extraction* x, const char* path, int failed, u32 time, u32 attributes, s32 unixMode);
// Waits until every output handed to the writer is finished; its failure
// stops the run.
void SettleOutputs();
// Ends the writer (the context's clean-up): what was handed over is
// finished, or, after a failure, removed.
void StopOutputWriter(Extraction* x);
void CreateParentFolders(char* path);
int MakeFolderWithAttributes(const char* path, u32 attributes, s32 unixMode);
void StripLeadingParts(char* dst, const char* name);
// 1 when `path` (already stripped) still leads out of the destination: an
// absolute path or a ".." component anywhere.
int LeadsOutside(const char* path);

// Symbolic links: whether the current entry is one (made on a Unix-like
// system with a link's mode); whether a link at `linkPath` with `target` may be
// made (any target, the link itself inside the destination); and the link itself, made at
// `path` in one step from the `length` bytes of its target decoded into
// memory.  A name that exists there goes through the replace question
// (`*outcome` as CreateOutput sets it).  Returns 1 when the link was made;
// a refused target or a failure is logged.
int IsLinkEntry(const Extraction* x);
int LinkMayBeMade(const char* linkPath, const char* target);
int MakeLinkEntry(Extraction* x, char* path, const u8* target, u32 length, int* outcome);

// ------------------------------------------------------ the driver
// Extracts the archive found in the file `path` into the current folder,
// in a record of its own.
// Each driver entry returns how the run ended (ExitCodes: ExitSuccess, or
// ExitCancelled when a question was refused); errors are counted in the
// log.  The driver never sets the process's exit code: the host does.
int ExtractArchive(const char* path);
// The walk before writing: every header of the archive in the file `path`
// (that file only, no further volume), no data read, nothing logged; the
// entries to be written counted into `totals`.  1 when the archive was found
// and its chain is whole; else `totals` says whether it was cut short.
struct WalkTotals {
    u32 Files;  // file entries (a split file once)
    u64 Bytes;  // their unpacked sizes
    int Found;  // an archive is there
    int Cut;    // its chain ended because the file did
    int Broken; // its chain ended before the end of the archive (cut or damaged)
};
int WalkBeforeWriting(const char* path, WalkTotals* totals);

// The driver's modes: extract; test (decode every file entry and check it,
// create nothing); list (read the headers only, pass over every entry's
// data).  Testing and listing log no "Extracting" lines: their callers learn
// each entry's outcome through the callback.
// The walk before writing lists the one file it is given, no further volume.
enum DriverModes { DriveExtract = 0, DriveTest = 1, DriveList = 2, DriveWalk = 3 };

// Why an entry failed; an entry may fail in several ways at once.
enum EntryFaults {
    FaultCrc = 0x01,         // its data does not match its CRC
    FaultPassword = 0x02,    // an encrypted entry failed its CRC: a wrong password, or damage
    FaultHeader = 0x04,      // its header failed its check (the entry was used all the same)
    FaultMethod = 0x08,      // it needs a version or method this module does not decode
    FaultIncomplete = 0x10,  // its data ended before its last volume
    FaultNoPassword = 0x20,  // encrypted, and no password was given (testing)
    FaultNotCreated = 0x40,  // its output could not be created
    FaultPackedCrc = 0x80,   // one of its volume parts failed its packed-data check
    FaultName = 0x100,       // its UTF-8 name is broken: not extracted
};

struct FileHeader;
struct EntryResult {
    const char* Name;          // as reported: the system's text, cleaned of leading parts
    const FileHeader* Header;  // the header of the part the driver ended the entry in
    int Folder;                // a folder entry
    int Checked;               // its data was produced and compared with its CRC
    u32 Faults;                // EntryFaults; 0 for an entry that is fine
};
typedef void (*EntryCallback)(void* context, const EntryResult* result);

struct DriverOptions {
    int Mode;               // DriverModes
    const char* Password;   // used for encrypted entries when not empty; else asked (extracting)
    EntryCallback OnEntry;  // may be null.  Extracting and testing: once per entry handled
                            // (not for the rest of an entry that began in a volume not read,
                            // nor after a cancel); listing: once per file header, each volume
                            // part of a split entry on its own (FileFromPrevious set on all
                            // parts but the first)
    void* Context;
};
// The driver over the caller's record `x` (cleared at the start; its state
// may be read in the callback and after the run).
int RunDriver(Extraction* x, const char* path, const DriverOptions* options);
// RunDriver for a host that uses the module as a library: a fatal stop ends
// the run rather than the process (RunCatchingFatalStop), its exit code
// (ExitFatal, or ExitCancelled) the result.
int RunDriverCaught(Extraction* x, const char* path, const DriverOptions* options);
