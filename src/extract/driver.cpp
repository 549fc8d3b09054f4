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
#include "base/report.h"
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
    int TookStartup;          // the volume open is the one the start-up kept open
};

// Tells the caller what became of the current entry.
void TellEntry(DriverRun& run, int folder, int checked) {
    if (ArchiveState.FileBroken) run.Faults |= FaultHeader;
    if (ArchiveState.NameBroken) run.Faults |= FaultName;
    if (!run.Options->OnEntry) return;
    EntryResult result;
    result.Name = run.EntryName;
    result.Header = &ArchiveState.File;
    result.Folder = folder;
    result.Checked = checked;
    result.Faults = run.Faults;
    run.Options->OnEntry(run.Options->Context, &result);
}

int Has(u16 flag) { return (ArchiveState.File.BlockFlags & flag) != 0; }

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
// LongName for the error line.
char LongName[MaxPath * 3 + 1];
int NameTooLong;

void ConvertName() {
    char* name = ArchiveState.FileName;
    const char* utf8 = name + ArchiveState.Utf8NameAt;
    u32 length = ArchiveState.Utf8NameAt ? Utf8ToText(utf8, TextLength(utf8), LongName, sizeof LongName) : 0;
    if (length == 0) length = OemToAnsi(name, TextLength(name), LongName, sizeof LongName);
    ArchiveState.Utf8NameAt = 0;  // FileName holds the converted name now
    NameTooLong = ArchiveState.NameCut || length >= MaxPath;
    StripLeadingParts(name, LongName);
    ShowSlashes(name);
    ShowSlashes(LongName);
}

// Logs the refusal of an entry whose name does not fit.
void RefuseLongName(DriverRun& run) {
    LogError(LoadText(TextCannotCreate), LongName);
    run.Faults |= FaultNotCreated;
}

void CloseArchiveFile() {
    CloseOrStop(Slots.ArchiveRef);
    Slots.ArchiveRef = 0;
}

// Started on a later volume of a solid set: reopen the set from its first
// volume, named .vek or .exe, when such a file exists.  Returns Restart when
// the caller is to open the volume named now in ArchivePath.
Flow SearchFirstVolume(DriverRun& run) {
    char* path = ArchiveState.ArchivePath;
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
    FileHeader& file = ArchiveState.File;
    if (NameTooLong) {
        RefuseLongName(run);
        return;
    }
    if (LeadsOutside(run.Output)) {
        LogError(LoadText(TextCannotCreate), run.EntryName);
        run.Faults |= FaultNotCreated;
        return;
    }
    s32 mode = EntryUnixMode();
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
    const FileHeader& file = ArchiveState.File;
    // Data that stopped before its last volume is incomplete even when the
    // part read matches its own check (a stored part's packed check is the
    // check of its bytes).
    if (!damaged && !StreamState.DataContinues && ~file.ContentCrc == StreamState.UnpackedCrc) return 0;
    // The next volume could not be opened: that line has been said, and the
    // part written is deleted without a check of its own.
    if (!Slots.ArchiveRef) return 1;
    // Data that ended before its last volume: name the volume it stopped in.
    if (StreamState.DataContinues && !Has(FileFromPrevious)) LogError("%s", ArchiveState.ArchivePath);
    LogError(LoadText(Has(FileEncrypted) ? TextCrcEncrypted : TextCrcFailed), run.EntryName);
    return 1;
}

// Whether the entry just produced shows the password to be wrong: it is the
// first encrypted entry of an extraction and failed its check.  Every later
// entry would fail as well, one by one.
int WrongPassword(DriverRun& run, int tooLarge) {
    if (run.Options->Mode != DriveExtract || !Has(FileEncrypted) || run.PasswordProven) return 0;
    if (tooLarge || StreamState.DataContinues || !Slots.ArchiveRef) return 0;
    if (~ArchiveState.File.ContentCrc == StreamState.UnpackedCrc) {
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
    if (Slots.OutputFile) {
        SettleOutputs();
        CloseOrStop(Slots.OutputFile);
        Slots.OutputFile = 0;
        RemoveFile(run.Output);
    }
    Slots.CurrentOutput[0] = 0;
    FillBytes(Slots.Password, 0, PasswordSize);
    if (!run.PasswordAsked && !Has(FileSolid) && !Has(FileFromPrevious)) {
        run.PasswordAsked = 1;
        if (AskPassword(Slots.Password, run.EntryName)) {
            SeekFile(Slots.ArchiveRef, run.EntryStart, OriginBegin);
            return NextHeader;
        }
    }
    char text[LogLineSize];
    FormatTextLimited(text, sizeof text, LoadText(TextWrongPassword), run.EntryName);
    PlatMessageBox(UiState.DialogWindow, text, LoadText(TextError), BoxIconExclamation);
    UiState.RunState = CancelRequested;
    ExitCode = ExitCancelled;
    return CloseArchive;
}

// Faults of data that was produced and checked.
u32 DataFaults(int crcFailed) {
    u32 faults = 0;
    if (crcFailed) faults |= Has(FileEncrypted) ? FaultPassword : FaultCrc;
    if (StreamState.DataContinues) faults |= FaultIncomplete;
    if (StreamState.PackedCheckFailed) faults |= FaultPackedCrc;
    return faults;
}

// One entry, from its header to the position of the next one.  Returns how
// the header loop goes on.
Flow HandleEntry(DriverRun& run, s32 read) {
    ArchiveStateRecord& archive = ArchiveState;
    FileHeader& file = archive.File;
    const int mode = run.Options->Mode;

    // A walk that found nothing new (read 0) may not go round again without
    // moving on: a stale sub-block or label would be met over and over.
    int stale = read <= 0;
    if (archive.LastHead.BlockType == BlockSub) {
        if (stale) goto damaged;
        SeekFile(Slots.ArchiveRef, archive.NextBlock, OriginBegin);
        return NextHeader;
    }
    if (!stale) ConvertName();
    if (IsLabelEntry()) {
        if (stale) goto damaged;
        // Passed over whole: any bytes a label carries are not headers.
        SeekFile(Slots.ArchiveRef, archive.NextBlock, OriginBegin);
        return NextHeader;
    }
    NormaliseAttributes();
    run.Reported = 0;
    run.Faults = 0;
    run.EntryStart = archive.BlockStart;

    if (Has(FileFromPrevious) && archive.IsSolid && run.FirstHeader && run.Restarts < MaxRestarts) {
        if (SearchFirstVolume(run) == Restart) {
            ++run.Restarts;
            return Restart;
        }
    }
    run.FirstHeader = 0;

    if (StreamState.DataContinues && stale) {
        // This volume ended inside an entry whose data goes on in the next
        // one; its rest was not read, so its packed check has nothing to say.
        StreamState.PackedUnread = 1;
        int switched = SwitchToNextVolume();
        StreamState.PackedUnread = 0;
        if (!switched) return Finish;
        ConvertName();
    }

    {
        StreamState.DataContinues = Has(FileToNext);
        // Positions are 32-bit and wrap, as the format's arithmetic does.
        SeekFile(Slots.ArchiveRef, (s32)((u32)archive.NextBlock - file.PackedLength), OriginBegin);
        StreamState.OutputMode = ToFile;

        if (mode == DriveList) {
            // Every volume part on its own, and nothing of the data read.
            CopyText(run.EntryName, archive.FileName);
            TellEntry(run, IsDirectoryEntry(), 0);
            goto pass_over;
        }

        int produce = 0;
        int decodeOnly = 0;
        if (Has(FileFromPrevious)) {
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

        if (Has(FileEncrypted) && Slots.Password[0] == 0) {
            if (mode == DriveTest) {
                run.Faults |= FaultNoPassword;
                goto pass_over;
            }
            if (!AskPassword(Slots.Password, run.EntryName)) {
                ExitCode = ExitCancelled;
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

        if (IsDirectoryEntry()) {
            if (!decodeOnly && mode == DriveExtract && !archive.NameBroken) MakeFolderEntry(run);
            if (run.Reported) TellEntry(run, 1, 0);
            // A folder has no data to produce; step over whatever it carries.
            SeekFile(Slots.ArchiveRef, archive.NextBlock, OriginBegin);
            return NextHeader;
        }

        // Where the platform makes links, a link's target is decoded into
        // memory and the link made from there once the data has been checked.
        int link =
            produce && mode == DriveExtract && PlatMakesLinks && IsLinkEntry() && !LeadsOutside(run.Output);
        if (produce && mode == DriveTest) {
            StreamState.OutputMode = TestOnly;  // decoded and checked, written nowhere
        } else if (link) {
            StreamState.OutputMode = ToMemory;
        } else if (produce) {
            int outcome = OutcomeNotCreated;
            PlatClearLastError();
            if (NameTooLong) {
                RefuseLongName(run);
                Slots.OutputFile = 0;
                outcome = -1;  // said already
            } else if (LeadsOutside(run.Output)) {
                Slots.OutputFile = 0;  // names that leave the destination are never created
            } else {
                Slots.OutputFile = CreateOutput(run.Output, &outcome, file.OriginalLength, file.Modified);
            }
            if (!Slots.OutputFile) {
                if (outcome == OutcomeNotCreated) {
                    LogSystemError(TextCannotCreate, run.Output);
                    run.Faults |= FaultNotCreated;
                }
                if (outcome == OutcomeCancelled) {
                    ExitCode = ExitCancelled;
                    return CloseArchive;
                }
                produce = 0;
            }
        }
        if (!produce && archive.IsSolid) {
            decodeOnly = 1;
            produce = 1;
            StreamState.OutputMode = TestOnly;
        }
        if (!produce) goto pass_over;
        if (mode == DriveTest && file.Method != '0' && file.NeededVersion <= 15) {
            // An older method, which this module cannot decode: extracting
            // stops the run there, testing tells it and goes on.
            run.Faults |= FaultMethod;
            goto pass_over;
        }

        if (!decodeOnly && StreamState.OutputMode == ToFile && IsCharDevice(Slots.OutputFile))
            FatalStop(FatalWrite);

        // Nothing is made for a link before its data is checked: a stop
        // has nothing to delete.
        if (decodeOnly || mode == DriveTest || link)
            Slots.CurrentOutput[0] = 0;
        else
            CopyText(Slots.CurrentOutput, run.Output);

        int damaged = file.OriginalLength > LargestEntry;  // outside what the module decodes
        u32 cipher = (Slots.Password[0] && Has(FileEncrypted)) ? file.NeededVersion : 0;
        BeginStream(Slots.ArchiveRef, file.PackedLength, damaged ? 0 : (s32)file.OriginalLength,
                    Slots.OutputFile, StreamState.OutputMode, decodeOnly, cipher, Slots.Password);
        u8 target[MaxPath];
        if (link) {
            StreamState.MemoryOut = target;
            StreamState.MemorySize = sizeof target;
        }
        if (file.Method == '0') {
            CopyStored();
            // Stored data that ends before the length it declares is
            // damaged, whatever its CRC says of the bytes that came.
            if (StreamState.Remaining > 0) damaged = 1;
        }
        else if (file.NeededVersion <= 15)
            FatalStop(FatalQuiet);  // an older method, which this module cannot decode
        else {
            if (!Slots.Window) Slots.Window = (u8*)AllocBlock(WindowSize);
            if (!Slots.Window) {
                LogError(LoadText(TextNoMemory));
                FatalStop(FatalQuiet);
            }
            DecodeStream(Slots.Window, (file.BlockFlags & FileSolid) != 0);
        }

        // File and NextBlock now belong to the last volume part the data came from.
        if (Slots.ArchiveRef) SeekFile(Slots.ArchiveRef, archive.NextBlock, OriginBegin);

        if (!decodeOnly && WrongPassword(run, damaged)) return AfterWrongPassword(run);
        int crcFailed = decodeOnly ? 0 : CheckData(run, damaged);
        if (!decodeOnly) run.Faults |= DataFaults(crcFailed);
        if (link) {
            u32 length = StreamState.MemoryUsed;
            StreamState.MemoryOut = nullptr;
            StreamState.OutputMode = ToFile;
            int outcome = OutcomeNotCreated;
            if (!crcFailed && !MakeLinkEntry(run.Output, target, length, &outcome)) {
                if (outcome == OutcomeCancelled) {
                    ExitCode = ExitCancelled;
                    return CloseArchive;
                }
                if (outcome == OutcomeNotCreated) run.Faults |= FaultNotCreated;
            }
        } else if (StreamState.OutputMode == TestOnly) {
            StreamState.OutputMode = ToFile;
        } else if (Slots.OutputFile) {
            FinishOutput(run.Output, crcFailed, file.Modified, file.Attributes, EntryUnixMode());
        }
        Slots.CurrentOutput[0] = 0;
        if (run.Reported) TellEntry(run, 0, !decodeOnly);

        if (!Slots.ArchiveRef) return Finish;  // a volume switch failed during the data
        return NextHeader;                     // the position is already at NextBlock
    }

pass_over:
    if (run.Reported) TellEntry(run, 0, 0);
    if (!Slots.ArchiveRef) return Finish;
    SeekFile(Slots.ArchiveRef, archive.NextBlock, OriginBegin);
    return NextHeader;

damaged:
    LogError(LoadText(TextBadArchive));
    return CloseArchive;
}

// Opens the volume named in ArchivePath and walks its entries.  Returns
// Restart when the first-volume search wants another volume opened.
Flow ExtractVolume(DriverRun& run) {
    ArchiveStateRecord& archive = ArchiveState;
    run.FirstHeader = 1;
    PrepareArchiveName();
    // The module's own file may still be open from the start-up comment read.
    s32 start = 0;
    Slots.ArchiveRef = TakeStartupArchive(archive.ArchivePath, &start);
    run.TookStartup = Slots.ArchiveRef != 0;
    if (!Slots.ArchiveRef) Slots.ArchiveRef = OpenOrWarn(archive.ArchivePath);
    if (!Slots.ArchiveRef) return Finish;
    if (LocateArchiveAt(Slots.ArchiveRef, start) == 0) {
        LogError(LoadText(TextBadArchive));
        CloseArchiveFile();
        return Finish;
    }
    // The window comes with the first compressed entry of this opening.
    ReleaseWindow();
    SeekFile(Slots.ArchiveRef, (s32)archive.Main.HeadLength - 13, OriginCurrent);
    // The walk starts here; nothing of an earlier archive's positions counts.
    archive.NextBlock = TellFile(Slots.ArchiveRef);
    StreamState.DataContinues = 0;

    for (;;) {
        s32 read = ReadNextFileHeader(Slots.ArchiveRef, 1);
        if (read <= 0 && !StreamState.DataContinues) {
            // A walk that ended inside a damaged or cut block chain is not
            // the end of a whole archive: entries may be missing.
            if (ArchiveState.ChainBroken) LogError("%s", LoadText(TextBadArchive));
            return CloseArchive;
        }
        Flow flow = HandleEntry(run, read);
        if (flow == NextHeader) continue;
        if (flow == Restart) CloseArchiveFile();
        return flow;
    }
}

}  // namespace

void RunDriver(const char* path, const DriverOptions* options) {
    ResetContext();
    ReleaseWindow();
    ForgetVolumeNames();
    HoldDestination(1);  // let go by CloseContext
    CopyTextCut(ArchiveState.ArchivePath, path, MaxPath);
    if (options->Password) {
        CopyTextCut(Slots.Password, options->Password, PasswordSize);
    }

    DriverRun run;
    run.Options = options;
    run.Restarts = 0;
    run.Output[0] = 0;
    run.EntryName[0] = 0;
    run.Reported = 0;
    run.Faults = 0;
    run.EntryStart = 0;
    run.PasswordProven = 0;
    run.PasswordAsked = 0;
    run.TookStartup = 0;
    Flow flow;
    do {
        flow = ExtractVolume(run);
    } while (flow == Restart);

    if (flow == CloseArchive && options->Mode == DriveList && run.TookStartup) {
        // The walk before writing hands the file on, still open and its
        // archive found, to the extraction that follows.
        ReleaseWindow();
        KeepStartupArchive(Slots.ArchiveRef, ArchiveState.ArchivePath, ArchiveState.ArchiveStart);
        Slots.ArchiveRef = 0;
    } else if (flow == CloseArchive) {
        ReleaseWindow();
        CloseArchiveFile();
    } else if (Slots.ArchiveRef) {
        // A later volume that held no archive is still open: let it go.
        CloseFile(Slots.ArchiveRef);
        Slots.ArchiveRef = 0;
    }
    SettleOutputs();  // a failure of the last outputs still stops the run
    CloseContext(ReleaseMemory);
}

// The driver in `mode`, with no password given and nobody told of each
// entry: what the log shows is the outcome.
static void RunDriverPlain(const char* path, int mode) {
    DriverOptions options;
    options.Mode = mode;
    options.Password = nullptr;
    options.OnEntry = nullptr;
    options.Context = nullptr;
    RunDriver(path, &options);
}

void ExtractArchive(const char* path) { RunDriverPlain(path, DriveExtract); }

void WalkArchiveHeaders(const char* path) { RunDriverPlain(path, DriveList); }
