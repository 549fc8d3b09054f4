// `vek list` and `vek test`: both run the module's own driver over the
// archive (locating it behind a module too, walking headers, following
// volumes), listing in its header-only mode and testing in its test-only
// mode, which decodes every entry with the module's decoder and cipher and
// checks it, so that an archive that passes here extracts with the module.
// The driver tells the outcome of each entry through a callback; what it logs
// on the way is kept and shown with the entry it belongs to.
#include <stdio.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "cli/inspect.h"
#include "cli/ui_mode.h"
#include "extract/extract.h"
#include "shell/shell.h"

namespace vekcli {

namespace {

// Archive text as the terminal shows it, with control characters and the
// characters that reorder or hide text escaped;
// `oem` text is converted from CP437 first.
std::string Shown(const char* text, size_t count, bool oem, bool keepLines = false) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (keepLines && (c == '\n' || c == '\t')) {
            out += char(c);
        } else if (keepLines && c == '\r' && i + 1 < count && text[i + 1] == '\n') {
            continue;
        } else if (c < 0x20 || c == 0x7F) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else if (u32 n, code; !oem && c >= 0x80 && (n = DecodeUtf8(text + i, u32(count - i), &code)) &&
                                IsHiddenCharacter(code)) {
            // Characters that reorder or hide the text around them.
            char shown[12];
            snprintf(shown, sizeof shown, "\\u%04x", code);
            out += shown;
            i += n - 1;
        } else if (oem && c >= 0x80) {
            char utf8[8];
            PlatOemToAnsi(reinterpret_cast<const char*>(&c), 1, utf8, sizeof utf8);
            out += utf8;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string Shown(const char* text) { return Shown(text, TextLength(text), false); }

std::string DosTimeText(uint32_t t) {
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980 + (t >> 25), (t >> 21) & 15, (t >> 16) & 31,
             (t >> 11) & 31, (t >> 5) & 63);
    return text;
}

// A time the archiver can never have written: the header is damaged even
// when its check happens to pass.
bool ImpossibleTime(uint32_t t) {
    unsigned month = (t >> 21) & 15, day = (t >> 16) & 31;
    unsigned hour = (t >> 11) & 31, minute = (t >> 5) & 63, seconds = t & 31;
    return month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || seconds > 29;
}

std::string AttributeText(uint8_t system, uint32_t stored, bool folder) {
    if (system >= 3) {
        const char* marks = "rwxrwxrwx";
        std::string out(1, folder ? 'd' : (stored & 0170000) == 0120000 ? 'l' : '-');
        for (int i = 0; i < 9; ++i) out += (stored & (0400u >> i)) ? marks[i] : '-';
        return out;
    }
    std::string out;
    out += (stored & 0x10) ? 'D' : '.';
    out += (stored & 0x01) ? 'R' : '.';
    out += (stored & 0x02) ? 'H' : '.';
    out += (stored & 0x04) ? 'S' : '.';
    out += (stored & 0x20) ? 'A' : '.';
    return out + "    ";
}

std::string Ratio(uint64_t packed, uint64_t size) {
    if (size == 0) return "  0%";
    char text[16];
    snprintf(text, sizeof text, "%3u%%", unsigned(packed * 100 / size));
    return text;
}

std::string MethodText(uint8_t method) {
    if (method == '0') return "store";
    if (method >= '1' && method <= '5') return std::string("m") + char(method);
    char text[8];
    snprintf(text, sizeof text, "?%02X", method);
    return text;
}

// The entry's data runs past the end of its volume: the archive was cut.
bool CutShort(const Extraction& x) { return x.Slots.ArchiveRef && x.Archive.DataEnd < x.Archive.NextBlock; }

// The reasons an entry failed, in words.
std::string Reasons(u32 faults, bool impossibleTime, bool cut) {
    static const struct {
        u32 fault;
        const char* text;
    } kReasons[] = {
        {FaultHeader, "header broken"},
        {FaultPassword, "CRC failed: wrong password, or damaged data"},
        {FaultCrc, "CRC failed: damaged data"},
        {FaultNoPassword, "encrypted: no password given (--password-file or VEK_PASSWORD)"},
        {FaultMethod, "needs a method or version this decoder does not have"},
        {FaultIncomplete, "its data ends before its last volume"},
        {FaultPackedCrc, "a volume part failed its packed-data check"},
        {FaultNotCreated, "not created"},
        {FaultName, "broken name (its UTF-8 form is no valid name): not extracted"},
    };
    std::string out;
    if (cut) out = "the archive ends inside its data";
    if (impossibleTime && !(faults & FaultHeader))
        out += std::string(out.empty() ? "" : "; ") + "damaged header (impossible date or time)";
    for (const auto& r : kReasons) {
        if (!(faults & r.fault)) continue;
        if (!out.empty()) out += "; ";
        out += r.text;
    }
    return out;
}

// What the driver logs between two entries belongs to the entry told next
// (a broken header is logged when it is read, a missing volume while the
// data is read); what is left after the last one belongs to the archive.
struct Run {
    InspectOptions options;
    std::vector<std::string> pending;  // log lines not yet shown
    int errors = 0;                    // entries that failed, damage found
    Extraction x;                      // the driver's record of the reading
};

// Log lines that only restate a fault the entry's result line names.
bool Restates(const std::string& line, const char* name) {
    for (int id : {TextCrcFailed, TextCrcEncrypted, TextFileHeaderBroken, TextUnknownMethod}) {
        char text[LogLineSize];
        FormatTextLimited(text, sizeof text, "! %s", LoadText(id));
        char expected[LogLineSize];
        FormatTextLimited(expected, sizeof expected, text, name);
        if (line == Shown(expected)) return true;
    }
    return false;
}

void ShowPending(Run& run, const char* entryName, const char* indent, FILE* to) {
    const bool own = indent[0] != ' ';  // our own message: without the log's error mark
    for (const std::string& line : run.pending) {
        if (entryName && Restates(line, entryName)) continue;
        const char* text = line.c_str();
        if (own && line.compare(0, 2, "! ") == 0) text += 2;
        fprintf(to, "%s%s\n", indent, text);
    }
    run.pending.clear();
}

// The comment read of the module, in which a fatal stop (an archive whose
// main header is broken) ends the command with its code, never jumping over
// the command's own strings: -1 when the read ended normally.
struct CommentRead {
    const char* path;
    char* text;
    s32 length;
};

int ReadComment(const std::string& path, char** text, s32* length) {
    CommentRead read = {path.c_str(), nullptr, 0};
    int stopped = RunCatchingFatalStop(
        [](void* r) {
            CommentRead* c = static_cast<CommentRead*>(r);
            ReadStartupComment(c->path, &c->text, &c->length);
        },
        &read);
    *text = read.text;
    *length = read.length;
    return stopped;
}

// Starts a reading: the log collected, no questions.
void Begin(Run& run) {
    UiMode mode;
    mode.logSink = [&run](const std::string& line) { run.pending.push_back(line); };
    SetUiMode(mode);
}

// Lines of the archive that are not an entry's: damage, missing volumes.
int Finish(Run& run) {
    if (!run.pending.empty()) {
        run.errors += UiState.ErrorCount > 0;
        ShowPending(run, nullptr, "vek: ", stderr);
    }
    return run.errors || UiState.ErrorCount ? 1 : 0;
}

bool CheckPath(const std::string& path) {
    if (path.size() >= MaxPath) {
        fprintf(stderr, "vek: %s: the path is too long\n", path.c_str());
        return false;
    }
    PlatClearLastError();
    FileRef ref = OpenForReading(path.c_str());
    if (!ref) {
        char reason[128];
        if (PlatLastErrorText(reason, sizeof reason) != 0)
            fprintf(stderr, "vek: cannot open %s (%s)\n", path.c_str(), reason);
        else
            fprintf(stderr, "vek: cannot open %s\n", path.c_str());
        return false;
    }
    BuildCrcTable();
    ArchiveStateRecord archive;
    int kind = LocateArchive(&archive, ref);
    CloseFile(ref);
    if (kind == KindNone) {
        fprintf(stderr, "vek: %s: not a Vek archive (nor a self-extractor holding one)\n", path.c_str());
        return false;
    }
    return true;
}

// ------------------------------------------------------------ list

struct Listed {
    std::string name;
    uint64_t size = 0, packed = 0;
    uint32_t time = 0, crc = 0;
    uint8_t system = 0, method = 0, version = 0;
    uint32_t stored = 0;
    bool folder = false, encrypted = false, solid = false, split = false;
    std::string damage;
    std::string linkTarget;  // shown as "-> target" for a symbolic link
};

// A symbolic link's target, which the archiver stores as the entry's data;
// empty when it cannot be read here (packed or enciphered).  The reading
// position is left where it was.
std::string LinkTarget(const Extraction& x, const FileHeader& h) {
    const FileRef ref = x.Slots.ArchiveRef;
    if (h.SourceSystem != 3 || (x.Archive.StoredAttributes & 0170000) != 0120000 || h.Method != '0' ||
        (h.BlockFlags & (FileEncrypted | FileToNext | FileFromPrevious)) || h.PackedLength == 0 ||
        h.PackedLength >= MaxPath || !ref)
        return "";
    char target[MaxPath];
    s32 at = TellFile(ref);
    SeekFile(ref, s32(x.Archive.NextBlock - h.PackedLength), OriginBegin);
    u32 got = ReadBytes(ref, target, h.PackedLength);
    SeekFile(ref, at, OriginBegin);
    if (got != h.PackedLength) return "";
    return Shown(target, h.PackedLength, false);
}

struct ListRun : Run {
    std::vector<Listed> entries;
    int volumes = 1;
    bool continues = false;
};

void OnListed(void* context, const EntryResult* result) {
    ListRun& run = *static_cast<ListRun*>(context);
    const FileHeader& h = *result->Header;
    const bool fromPrevious = h.BlockFlags & FileFromPrevious;
    if (fromPrevious) ++run.volumes;
    if (fromPrevious && run.continues && !run.entries.empty()) {
        Listed& e = run.entries.back();
        e.packed += h.PackedLength;
        e.crc = h.ContentCrc;  // the last part holds the CRC of the whole file
    } else {
        Listed e;
        e.name = Shown(result->Name);
        e.size = h.OriginalLength;
        e.packed = h.PackedLength;
        e.time = h.Modified;
        e.crc = h.ContentCrc;
        e.system = h.SourceSystem;
        e.method = h.Method;
        e.version = h.NeededVersion;
        e.stored = run.x.Archive.StoredAttributes;
        e.folder = result->Folder;
        e.encrypted = h.BlockFlags & FileEncrypted;
        e.solid = h.BlockFlags & FileSolid;
        e.split = fromPrevious;
        e.linkTarget = LinkTarget(run.x, h);
        run.entries.push_back(e);
    }
    Listed& e = run.entries.back();
    if (h.BlockFlags & FileToNext) e.split = true;
    run.continues = h.BlockFlags & FileToNext;
    std::string damage = Reasons(result->Faults, ImpossibleTime(h.Modified), CutShort(run.x));
    if (!damage.empty()) {
        e.damage = damage;
        ++run.errors;
    }
    // Lines logged for this header (a broken check) are named by its damage.
    ShowPending(run, result->Name, "vek: ", stderr);
}

}  // namespace

int ListArchive(const std::string& path, const InspectOptions& options) {
    if (!CheckPath(path)) return 1;
    ListRun run;
    run.options = options;
    Begin(run);

    std::string comment;
    bool hasComment = false;
    char* text = nullptr;
    s32 length = 0;
    int stopped = ReadComment(path, &text, &length);
    if (stopped >= 0) return stopped;
    if (text) {
        u32 size = 0;
        char* converted = CommentAsText(text, length, CapturedUtf8At, &size);
        comment = converted ? Shown(converted, size, false, true) : Shown(text, size_t(length), true, true);
        hasComment = true;
        FreeBlock(converted);
        FreeBlock(text);
    }
    ShowPending(run, nullptr, "vek: ", stderr);

    DriverOptions driver;
    driver.Mode = DriveList;
    driver.Password = nullptr;
    driver.OnEntry = OnListed;
    driver.Context = &run;
    stopped = RunDriverCaught(&run.x, path.c_str(), &driver);
    if (UiState.Fatal) return stopped;
    const bool solidArchive = run.x.Archive.IsSolid;

    if (options.quiet) {
        for (const Listed& e : run.entries) printf("%s\n", e.name.c_str());
        return Finish(run);
    }
    printf("Archive: %s%s%s\n", path.c_str(), solidArchive ? " (solid)" : "",
           run.volumes > 1 ? (" (" + std::to_string(run.volumes) + " volumes)").c_str() : "");
    if (hasComment)
        printf("Comment:\n%s%s", comment.c_str(), comment.empty() || comment.back() == '\n' ? "" : "\n");
    if (run.entries.empty()) {
        printf("No entries.\n");
        return Finish(run);
    }
    printf("%12s %12s %5s %-16s %-10s %-5s ", "Size", "Packed", "Ratio", "Modified", "Attributes", "Flags");
    if (options.verbose) printf("%-8s %-6s %-4s ", "CRC-32", "Method", "Ver");
    printf("Name\n");
    uint64_t size = 0, packed = 0;
    size_t files = 0, folders = 0;
    for (const Listed& e : run.entries) {
        std::string flags;
        flags += e.folder ? 'D' : '.';
        flags += e.encrypted ? 'E' : '.';
        flags += e.solid ? 'S' : '.';
        flags += e.split ? 'V' : '.';
        printf("%12llu %12llu %5s %-16s %-10s %-5s ", (unsigned long long)e.size,
               (unsigned long long)e.packed, Ratio(e.packed, e.size).c_str(), DosTimeText(e.time).c_str(),
               AttributeText(e.system, e.stored, e.folder).c_str(), flags.c_str());
        if (options.verbose)
            printf("%08X %-6s %u.%-2u ", e.crc, e.folder ? "" : MethodText(e.method).c_str(), e.version / 10,
                   e.version % 10);
        printf("%s%s%s\n", e.name.c_str(), e.linkTarget.empty() ? "" : (" -> " + e.linkTarget).c_str(),
               e.damage.empty() ? "" : ("  [" + e.damage + "]").c_str());
        size += e.size;
        packed += e.packed;
        (e.folder ? folders : files)++;
    }
    printf("%12llu %12llu %5s %zu file%s, %zu folder%s\n", (unsigned long long)size,
           (unsigned long long)packed, Ratio(packed, size).c_str(), files, files == 1 ? "" : "s", folders,
           folders == 1 ? "" : "s");
    return Finish(run);
}

// ------------------------------------------------------------ test

namespace {

struct TestRun : Run {
    int tested = 0;
    int failed = 0;
};

void OnTested(void* context, const EntryResult* result) {
    TestRun& run = *static_cast<TestRun*>(context);
    if (result->Folder && !result->Faults && !run.x.Archive.FileBroken) {
        ShowPending(run, result->Name, "         ", stdout);
        return;
    }
    ++run.tested;
    std::string reasons = Reasons(result->Faults, ImpossibleTime(result->Header->Modified), CutShort(run.x));
    if (reasons.empty() && !result->Checked) reasons = "not decoded";
    if (reasons.empty()) {
        if (!run.options.quiet) printf("OK       %s\n", Shown(result->Name).c_str());
    } else {
        ++run.failed;
        ++run.errors;
        printf("FAILED   %s (%s)\n", Shown(result->Name).c_str(), reasons.c_str());
    }
    ShowPending(run, result->Name, "         ", stdout);
}

}  // namespace

int TestArchive(const std::string& path, const std::string& password, const InspectOptions& options) {
    if (!CheckPath(path)) return 1;
    TestRun run;
    run.options = options;
    Begin(run);
    // The comment is checked too, as `list` does: one that fails its check
    // is reported and fails the test.
    char* text = nullptr;
    s32 length = 0;
    int stopped = ReadComment(path, &text, &length);
    if (stopped >= 0) return stopped;
    if (text) FreeBlock(text);
    ShowPending(run, nullptr, "vek: ", stderr);
    DriverOptions driver;
    driver.Mode = DriveTest;
    driver.Password = password.empty() ? nullptr : password.c_str();
    driver.OnEntry = OnTested;
    driver.Context = &run;
    stopped = RunDriverCaught(&run.x, path.c_str(), &driver);
    if (UiState.Fatal) return stopped;
    int code = Finish(run);
    if (code) {
        if (run.failed)
            printf("%d of %d files failed\n", run.failed, run.tested);
        else
            printf("The archive is damaged\n");
        return code;
    }
    if (!options.quiet) {
        if (run.tested == 0)
            printf("No entries to test: the archive holds none\n");
        else
            printf("All %d files OK\n", run.tested);
    }
    return 0;
}

}  // namespace vekcli
