// The extraction driver: walks the file headers of the archive and, for each
// entry, creates a folder, writes a file, only decodes the data (to keep a
// solid stream whole) or passes over it; then checks the CRC, stamps the
// time and attributes, and deletes outputs that failed.  It follows entries
// into further volumes, goes back to the first volume when it was started on
// a later one of a solid set, and asks once for a password.  The same walk
// tests an archive (every file decoded and checked, nothing created) or lists
// it (headers only), telling its caller the outcome of each entry.
#include "archive/archive.h"
#include "extract/extract.h"
#include "host/host.h"
#include "platform/platform.h"
#include "unpack/unpack.h"

namespace {

// How often the first-volume search may reopen the archive before the driver
// carries on with the volume already open (a damaged first volume may again
// start with a continued entry).
enum { MaxRestarts = 4 };

// Entries that announce this size or more are outside what the module
// decodes: positions and sizes are 32-bit and the unpacked count is signed.
const u32 LargestEntry = 0x7FFFFFFFu;

enum Flow { NextHeader, Restart, CloseArchive, Finish };

struct DriverRun {
    Extraction* X;  // the caller's record of this run
    const DriverOptions* Options;
    int FirstHeader;
    int Restarts;
    char Output[MaxPath];
    char EntryName[MaxPath];  // the entry as reported; its later messages use it
    int Reported;             // the current entry was reported: its outcome is told
    u32 Faults;               // EntryFaults of the current entry
    s32 EntryStart;           // where the current entry's header begins
    int PasswordProven;       // an encrypted entry has passed its check
    int PasswordAsked;        // the password has been asked for again
    int Status;               // ExitCodes: how the run ended, for the shell to act on
    int TookStartup;          // the volume open is the one the start-up kept open
};

// Tells the caller what became of the current entry.
void TellEntry(DriverRun& run, int folder, int checked) {
    Extraction* x = run.X;
    if (x->Archive.FileBroken) run.Faults |= FaultHeader;
    if (x->Archive.NameBroken) run.Faults |= FaultName;
    if (!run.Options->OnEntry) return;
    EntryResult result;
    result.Name = run.EntryName;
    result.Header = &x->Archive.File;
    result.Folder = folder;
    result.Checked = checked;
    result.Faults = run.Faults;
    run.Options->OnEntry(run.Options->Context, &result);
}

int Has(const Extraction* x, u16 flag) { return (x->Archive.File.BlockFlags & flag) != 0; }

// Where '/' is the path separator, names are used and shown with it.
void ShowSlashes(char* name) {
    if (!PlatSlashInPaths) return;
    for (char* p = name; *p != 0; ++p)
        if (*p == '\\') *p = '/';
}

// Names come in the OEM code page with '\' separators, those beyond it
// with a UTF-8 form too, which wins; the output path is the system's text,
// cleaned of drive and leading dot parts.  A name may grow in the
// conversion; one that no longer fits is never cut (two entries could
// become one file): the entry is refused, and its whole name is kept in
// x->LongName for the error line.
void ConvertName(Extraction* x) {
    char* name = x->Archive.FileName;
    const char* utf8 = name + x->Archive.Utf8NameAt;
    u32 length =
        x->Archive.Utf8NameAt ? Utf8ToText(utf8, TextLength(utf8), x->LongName, sizeof x->LongName) : 0;
    if (length == 0) length = OemToAnsi(name, TextLength(name), x->LongName, sizeof x->LongName);
    x->Archive.Utf8NameAt = 0;  // FileName holds the converted name now
    x->NameTooLong = x->Archive.NameCut || length >= MaxPath;
    StripLeadingParts(name, x->LongName);
    ShowSlashes(name);
    ShowSlashes(x->LongName);
}

// Logs the refusal of an entry whose name does not fit.
void RefuseLongName(DriverRun& run) {
    Extraction* x = run.X;
    LogError(LoadText(TextCannotCreate), x->LongName);
    run.Faults |= FaultNotCreated;
}

void CloseArchiveFile(Extraction* x) {
    CloseOrStop(x->Slots.ArchiveRef);
    x->Slots.ArchiveRef = 0;
}

// Started on a later volume of a solid set: reopen the set from its first
// volume, named .vek or .exe, when such a file exists.  Returns Restart when
// the caller is to open the volume named now in ArchivePath.
Flow SearchFirstVolume(DriverRun& run) {
    Extraction* x = run.X;
    char* path = x->Archive.ArchivePath;
    char* dot = FindLastChar(path, '.');
    if (dot && CompareNoCase(dot, ".vek") == 0) return NextHeader;
    char current[MaxPath];
    CopyText(current, path);
    if (TextLength(path) + 4 < MaxPath) {
        SetExtension(path, "vek");
        if (FileExists(path)) return Restart;
        SetExtension(path, "exe");
        if (FileExists(path)) return Restart;
    }
    // Neither exists: go on with this volume under its own name, so that its
    // next volume is named from it.
    CopyText(path, current);
    return NextHeader;
}

void MakeFolderEntry(DriverRun& run) {
    Extraction* x = run.X;
    FileHeader& file = x->Archive.File;
    if (x->NameTooLong) {
        RefuseLongName(run);
        return;
    }
    if (LeadsOutside(run.Output)) {
        LogError(LoadText(TextCannotCreate), run.EntryName);
        run.Faults |= FaultNotCreated;
        return;
    }
    if (PlatNameProblem(run.Output)) {
        LogSystemError(TextCannotCreateFolder, run.EntryName);
        run.Faults |= FaultNotCreated;
        return;
    }
    s32 mode = EntryUnixMode(&x->Archive);
    PlatClearLastError();
    int made = MakeFolderWithAttributes(run.Output, file.Attributes, mode);
    if (made == -1 && LastSystemError() != ErrorAlreadyExists) {
        CreateParentFolders(run.Output);
        made = MakeFolderWithAttributes(run.Output, file.Attributes, mode);
        if (made == -1 && LastSystemError() != ErrorAlreadyExists) {
            LogSystemError(TextCannotCreateFolder, run.EntryName);
            run.Faults |= FaultNotCreated;
        }
    }
}

// Compares the data with the entry's CRC; logs and returns 1 on a mismatch.
// `damaged`: the data is known to be unusable whatever its CRC (an entry too
// large to decode, stored data shorter than it declares).
int CheckData(const DriverRun& run, int damaged) {
    Extraction* x = run.X;
    const FileHeader& file = x->Archive.File;
    // Data that stopped before its last volume is incomplete even when the
    // part read matches its own check (a stored part's packed check is the
    // check of its bytes).
    if (!damaged && !x->Stream.DataContinues && ~file.ContentCrc == x->Stream.UnpackedCrc) return 0;
    // The next volume could not be opened: that line has been said, and the
    // part written is deleted without a check of its own.
    if (!x->Slots.ArchiveRef) return 1;
    // Data that ended before its last volume: name the volume it stopped in.
    if (x->Stream.DataContinues && !Has(x, FileFromPrevious)) LogError("%s", x->Archive.ArchivePath);
    LogError(LoadText(Has(x, FileEncrypted) ? TextCrcEncrypted : TextCrcFailed), run.EntryName);
    return 1;
}

// Whether the entry just produced shows the password to be wrong: it is the
// first encrypted entry of an extraction and failed its check.  Every later
// entry would fail as well, one by one.
int WrongPassword(DriverRun& run, int tooLarge) {
    Extraction* x = run.X;
    if (run.Options->Mode != DriveExtract || !Has(x, FileEncrypted) || run.PasswordProven) return 0;
    if (tooLarge || x->Stream.DataContinues || !x->Slots.ArchiveRef) return 0;
    if (~x->Archive.File.ContentCrc == x->Stream.UnpackedCrc) {
        run.PasswordProven = 1;
        return 0;
    }
    return 1;
}

// A wrong password: the output is removed, and the password is asked once
// more and the entry tried again where it stands on its own (not continued
// from an earlier entry or volume).  Otherwise, or when the question cannot
// be answered, the run ends at once as cancelled.  Returns how the header
// loop goes on.
Flow AfterWrongPassword(DriverRun& run) {
    Extraction* x = run.X;
    if (x->Slots.OutputFile) {
        SettleOutputs();
        CloseOrStop(x->Slots.OutputFile);
        x->Slots.OutputFile = 0;
        RemoveFile(run.Output);
    }
    x->Slots.CurrentOutput[0] = 0;
    FillBytes(x->Slots.Password, 0, PasswordSize);
    if (!run.PasswordAsked && !Has(x, FileSolid) && !Has(x, FileFromPrevious)) {
        run.PasswordAsked = 1;
        if (AskPassword(x->Slots.Password, run.EntryName)) {
            SeekFile(x->Slots.ArchiveRef, run.EntryStart, OriginBegin);
            return NextHeader;
        }
    }
    char text[LogLineSize];
    FormatTextLimited(text, sizeof text, LoadText(TextWrongPassword), run.EntryName);
    PlatMessageBox(UiState.DialogWindow, text, LoadText(TextError), BoxIconExclamation);
    UiState.RunState = CancelRequested;
    run.Status = ExitCancelled;
    return CloseArchive;
}

// Faults of data that was produced and checked.
u32 DataFaults(const Extraction* x, int crcFailed) {
    u32 faults = 0;
    if (crcFailed) faults |= Has(x, FileEncrypted) ? FaultPassword : FaultCrc;
    if (x->Stream.DataContinues) faults |= FaultIncomplete;
    if (x->Stream.PackedCheckFailed) faults |= FaultPackedCrc;
    return faults;
}

// One entry, from its header to the position of the next one.  Returns how
// the header loop goes on.
Flow HandleEntry(DriverRun& run, s32 read) {
    Extraction* x = run.X;
    ArchiveStateRecord& archive = x->Archive;
    FileHeader& file = archive.File;
    const int mode = run.Options->Mode;

    // A walk that found nothing new (read 0) may not go round again without
    // moving on: a stale sub-block or label would be met over and over.
    int stale = read <= 0;
    if (archive.LastHead.BlockType == BlockSub) {
        if (stale) goto damaged;
        SeekFile(x->Slots.ArchiveRef, archive.NextBlock, OriginBegin);
        return NextHeader;
    }
    if (!stale) ConvertName(x);
    if (IsLabelEntry(&x->Archive)) {
        if (stale) goto damaged;
        // Passed over whole: any bytes a label carries are not headers.
        SeekFile(x->Slots.ArchiveRef, archive.NextBlock, OriginBegin);
        return NextHeader;
    }
    NormaliseAttributes(&x->Archive);
    run.Reported = 0;
    run.Faults = 0;
    run.EntryStart = archive.BlockStart;

    if (Has(x, FileFromPrevious) && archive.IsSolid && run.FirstHeader && run.Restarts < MaxRestarts) {
        if (SearchFirstVolume(run) == Restart) {
            ++run.Restarts;
            return Restart;
        }
    }
    run.FirstHeader = 0;

    if (x->Stream.DataContinues && stale) {
        // The walk before writing reads the one file it was given.
        if (mode == DriveWalk) return CloseArchive;
        // This volume ended inside an entry whose data goes on in the next
        // one; its rest was not read, so its packed check has nothing to say.
        x->Stream.PackedUnread = 1;
        int switched = SwitchToNextVolume(x);
        x->Stream.PackedUnread = 0;
        if (!switched) return Finish;
        ConvertName(x);
    }

    {
        x->Stream.DataContinues = Has(x, FileToNext);
        // Positions are 32-bit and wrap, as the format's arithmetic does.
        SeekFile(x->Slots.ArchiveRef, (s32)((u32)archive.NextBlock - file.PackedLength), OriginBegin);
        x->Stream.OutputMode = ToFile;

        if (mode == DriveList || mode == DriveWalk) {
            // Every volume part on its own, and nothing of the data read.
            CopyText(run.EntryName, archive.FileName);
            TellEntry(run, IsDirectoryEntry(&x->Archive), 0);
            goto pass_over;
        }

        int produce = 0;
        int decodeOnly = 0;
        if (Has(x, FileFromPrevious)) {
            decodeOnly = archive.IsSolid;
            if (!archive.IsSolid) goto pass_over;  // its start lies in a volume not extracted
        }
        CopyText(run.EntryName, archive.FileName);
        if (mode == DriveTest) {
            // Tested entries are told to the caller, not logged.
            PumpMessage();
            if (UiState.RunState != Running) return CloseArchive;
        } else if (!ReportFile(run.EntryName, decodeOnly)) {
            return CloseArchive;
        }
        run.Reported = !decodeOnly;

        if (Has(x, FileEncrypted) && x->Slots.Password[0] == 0) {
            if (mode == DriveTest) {
                run.Faults |= FaultNoPassword;
                goto pass_over;
            }
            if (!AskPassword(x->Slots.Password, run.EntryName)) {
                run.Status = ExitCancelled;
                return CloseArchive;
            }
        }

        CopyText(run.Output, archive.FileName);
        produce = !decodeOnly;
        if (archive.NameBroken) {
            // Its UTF-8 form is no sound name: nothing is made under either
            // name (a solid stream still decodes it, below).
            if (!archive.FileBroken) LogError(LoadText(TextFileHeaderBroken), run.EntryName);
            produce = 0;
        }
        if (file.NeededVersion < 13 || file.NeededVersion > 20) {
            LogError(LoadText(TextUnknownMethod), run.EntryName);
            run.Faults |= FaultMethod;
            produce = 0;
        }

        if (IsDirectoryEntry(&x->Archive)) {
            if (!decodeOnly && mode == DriveExtract && !archive.NameBroken) MakeFolderEntry(run);
            if (run.Reported) TellEntry(run, 1, 0);
            // A folder has no data to produce; step over whatever it carries.
            SeekFile(x->Slots.ArchiveRef, archive.NextBlock, OriginBegin);
            return NextHeader;
        }

        // Where the platform makes links, a link's target is decoded into
        // memory and the link made from there once the data has been checked.
        int link =
            produce && mode == DriveExtract && PlatMakesLinks && IsLinkEntry(x) && !LeadsOutside(run.Output);
        if (produce && mode == DriveTest) {
            x->Stream.OutputMode = TestOnly;  // decoded and checked, written nowhere
        } else if (link) {
            x->Stream.OutputMode = ToMemory;
        } else if (produce) {
            int outcome = OutcomeNotCreated;
            PlatClearLastError();
            if (x->NameTooLong) {
                RefuseLongName(run);
                x->Slots.OutputFile = 0;
                outcome = -1;  // said already
            } else if (LeadsOutside(run.Output)) {
                x->Slots.OutputFile = 0;  // names that leave the destination are never created
            } else if (PlatNameProblem(run.Output)) {
                x->Slots.OutputFile = 0;  // a name the system would change or take for a device
            } else {
                // Made with the entry's permissions from the start: a private
                // file is never open to others while it is written.
                PlatCreateMode(file.Attributes, EntryUnixMode(&x->Archive));
                x->Slots.OutputFile =
                    CreateOutput(x, run.Output, &outcome, file.OriginalLength, file.Modified);
                PlatCreateMode(0, -1);
            }
            if (!x->Slots.OutputFile) {
                if (outcome == OutcomeNotCreated) {
                    LogSystemError(TextCannotCreate, run.Output);
                    run.Faults |= FaultNotCreated;
                }
                if (outcome == OutcomeCancelled) {
                    run.Status = ExitCancelled;
                    return CloseArchive;
                }
                produce = 0;
            }
        }
        if (!produce && archive.IsSolid) {
            decodeOnly = 1;
            produce = 1;
            x->Stream.OutputMode = TestOnly;
        }
        if (!produce) goto pass_over;
        if (mode == DriveTest && file.Method != '0' && file.NeededVersion <= 15) {
            // An older method, which this module cannot decode: extracting
            // stops the run there, testing tells it and goes on.
            run.Faults |= FaultMethod;
            goto pass_over;
        }

        if (!decodeOnly && x->Stream.OutputMode == ToFile && IsCharDevice(x->Slots.OutputFile))
            FatalStop(FatalWrite);

        // Nothing is made for a link before its data is checked: a stop
        // has nothing to delete.
        if (decodeOnly || mode == DriveTest || link)
            x->Slots.CurrentOutput[0] = 0;
        else
            CopyText(x->Slots.CurrentOutput, run.Output);

        int damaged = file.OriginalLength > LargestEntry;  // outside what the module decodes
        u32 cipher = (x->Slots.Password[0] && Has(x, FileEncrypted)) ? file.NeededVersion : 0;
        BeginStream(x, x->Slots.ArchiveRef, file.PackedLength, damaged ? 0 : (s32)file.OriginalLength,
                    x->Slots.OutputFile, x->Stream.OutputMode, decodeOnly, cipher, x->Slots.Password);
        u8 target[MaxPath];
        if (link) {
            x->Stream.MemoryOut = target;
            x->Stream.MemorySize = sizeof target;
        }
        if (file.Method == '0') {
            CopyStored(x);
            // Stored data that ends before the length it declares is
            // damaged, whatever its CRC says of the bytes that came.
            if (x->Stream.Remaining > 0) damaged = 1;
        }
        else if (file.NeededVersion <= 15)
            FatalStop(FatalQuiet);  // an older method, which this module cannot decode
        else {
            if (!x->Slots.Window) x->Slots.Window = (u8*)AllocBlock(WindowSize);
            if (!x->Slots.Window) {
                LogError(LoadText(TextNoMemory));
                FatalStop(FatalQuiet);
            }
            DecodeStream(x, x->Slots.Window, (file.BlockFlags & FileSolid) != 0);
        }

        // File and NextBlock now belong to the last volume part the data came from.
        if (x->Slots.ArchiveRef) SeekFile(x->Slots.ArchiveRef, archive.NextBlock, OriginBegin);

        if (!decodeOnly && WrongPassword(run, damaged)) return AfterWrongPassword(run);
        int crcFailed = decodeOnly ? 0 : CheckData(run, damaged);
        if (!decodeOnly) run.Faults |= DataFaults(x, crcFailed);
        if (link) {
            u32 length = x->Stream.MemoryUsed;
            x->Stream.MemoryOut = nullptr;
            x->Stream.OutputMode = ToFile;
            int outcome = OutcomeNotCreated;
            if (!crcFailed && !MakeLinkEntry(x, run.Output, target, length, &outcome)) {
                if (outcome == OutcomeCancelled) {
                    run.Status = ExitCancelled;
                    return CloseArchive;
                }
                if (outcome == OutcomeNotCreated) run.Faults |= FaultNotCreated;
            }
        } else if (x->Stream.OutputMode == TestOnly) {
            x->Stream.OutputMode = ToFile;
        } else if (x->Slots.OutputFile) {
            FinishOutput(x, run.Output, crcFailed, file.Modified, file.Attributes, EntryUnixMode(&x->Archive));
        }
        x->Slots.CurrentOutput[0] = 0;
        if (run.Reported) TellEntry(run, 0, !decodeOnly);

        if (!x->Slots.ArchiveRef) return Finish;  // a volume switch failed during the data
        return NextHeader;                        // the position is already at NextBlock
    }

pass_over:
    if (run.Reported) TellEntry(run, 0, 0);
    if (!x->Slots.ArchiveRef) return Finish;
    SeekFile(x->Slots.ArchiveRef, archive.NextBlock, OriginBegin);
    return NextHeader;

damaged:
    LogError(LoadText(TextBadArchive));
    return CloseArchive;
}

// Opens the volume named in ArchivePath and walks its entries.  Returns
// Restart when the first-volume search wants another volume opened.
Flow ExtractVolume(DriverRun& run) {
    Extraction* x = run.X;
    ArchiveStateRecord& archive = x->Archive;
    run.FirstHeader = 1;
    PrepareArchiveName(&x->Archive);
    // The module's own file may still be open from the start-up comment read.
    s32 start = 0;
    x->Slots.ArchiveRef = TakeStartupArchive(archive.ArchivePath, &start);
    run.TookStartup = x->Slots.ArchiveRef != 0;
    if (!x->Slots.ArchiveRef) x->Slots.ArchiveRef = OpenOrWarn(archive.ArchivePath);
    if (!x->Slots.ArchiveRef) return Finish;
    if (LocateArchiveAt(&x->Archive, x->Slots.ArchiveRef, start) == 0) {
        LogError(LoadText(TextBadArchive));
        CloseArchiveFile(x);
        return Finish;
    }
    // The window comes with the first compressed entry of this opening.
    ReleaseWindow(x);
    SeekFile(x->Slots.ArchiveRef, (s32)archive.Main.HeadLength - 13, OriginCurrent);
    // The walk starts here; nothing of an earlier archive's positions counts.
    archive.NextBlock = TellFile(x->Slots.ArchiveRef);
    x->Stream.DataContinues = 0;

    for (;;) {
        s32 read = ReadNextFileHeader(&x->Archive, x->Slots.ArchiveRef, 1);
        if (read <= 0 && !x->Stream.DataContinues) {
            // A walk that ended inside a damaged or cut block chain is not
            // the end of a whole archive: entries may be missing.
            if (x->Archive.ChainBroken)
                LogError("%s", LoadText(x->Archive.ChainCut ? TextUnexpectedEnd : TextBadArchive));
            return CloseArchive;
        }
        Flow flow = HandleEntry(run, read);
        if (flow == NextHeader) continue;
        if (flow == Restart) CloseArchiveFile(x);
        return flow;
    }
}

}  // namespace

int RunDriver(Extraction* x, const char* path, const DriverOptions* options) {
    ResetContext(x);
    ReleaseWindow(x);    // the decoder starts afresh
    HoldDestination(1);  // let go by CloseContext
    CopyTextCut(x->Archive.ArchivePath, path, MaxPath);
    if (options->Password) {
        CopyTextCut(x->Slots.Password, options->Password, PasswordSize);
    }

    DriverRun run;
    run.X = x;
    run.Options = options;
    run.Restarts = 0;
    run.Output[0] = 0;
    run.EntryName[0] = 0;
    run.Reported = 0;
    run.Faults = 0;
    run.EntryStart = 0;
    run.PasswordProven = 0;
    run.PasswordAsked = 0;
    run.Status = ExitSuccess;
    run.TookStartup = 0;
    Flow flow;
    do {
        flow = ExtractVolume(run);
    } while (flow == Restart);

    if (flow == CloseArchive && (options->Mode == DriveList || options->Mode == DriveWalk) && run.TookStartup) {
        // The walk before writing hands the file on, still open and its
        // archive found, to the extraction that follows.
        ReleaseWindow(x);
        KeepStartupArchive(x->Slots.ArchiveRef, x->Archive.ArchivePath, x->Archive.ArchiveStart);
        x->Slots.ArchiveRef = 0;
    } else if (flow == CloseArchive) {
        ReleaseWindow(x);
        CloseArchiveFile(x);
    } else if (x->Slots.ArchiveRef) {
        // A later volume that held no archive is still open: let it go.
        CloseFile(x->Slots.ArchiveRef);
        x->Slots.ArchiveRef = 0;
    }
    SettleOutputs();  // a failure of the last outputs still stops the run
    CloseContext(x, ReleaseMemory);
    return run.Status;
}

namespace {

struct DriverJob {
    Extraction* X;
    const char* Path;
    const DriverOptions* Options;
    int Status;
};

void RunDriverJob(void* job) {
    DriverJob* j = (DriverJob*)job;
    j->Status = RunDriver(j->X, j->Path, j->Options);
}

}  // namespace

int RunDriverCaught(Extraction* x, const char* path, const DriverOptions* options) {
    DriverJob job = {x, path, options, ExitSuccess};
    int stopped = RunCatchingFatalStop(RunDriverJob, &job);
    return stopped >= 0 ? stopped : job.Status;
}

// The driver in `mode`, with no password given and nobody told of each
// entry: what the log shows is the outcome.
static int RunDriverPlain(const char* path, int mode) {
    DriverOptions options;
    options.Mode = mode;
    options.Password = nullptr;
    options.OnEntry = nullptr;
    options.Context = nullptr;
    Extraction x;
    return RunDriver(&x, path, &options);
}

int ExtractArchive(const char* path) { return RunDriverPlain(path, DriveExtract); }

namespace {

void CountEntry(void* context, const EntryResult* result) {
    WalkTotals* totals = (WalkTotals*)context;
    // A file split over volumes is counted at its first part, which gives
    // its whole size.
    if (result->Folder || (result->Header->BlockFlags & FileFromPrevious)) return;
    totals->Files++;
    totals->Bytes += result->Header->OriginalLength;
}

}  // namespace

int WalkBeforeWriting(const char* path, WalkTotals* totals) {
    FillBytes(totals, 0, sizeof *totals);
    DriverOptions options;
    options.Mode = DriveWalk;
    options.Password = nullptr;
    options.OnEntry = CountEntry;
    options.Context = totals;
    // What the walk meets (a header that fails its check, say) is said by
    // the extraction, which meets it again.
    UiState.Muted++;
    Extraction x;
    RunDriver(&x, path, &options);
    UiState.Muted--;
    totals->Found = x.Archive.Kind != KindNone;
    totals->Cut = x.Archive.ChainCut;
    totals->Broken = x.Archive.ChainBroken;
    return totals->Found && !totals->Broken;
}
