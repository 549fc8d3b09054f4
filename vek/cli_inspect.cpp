// `vek list` and `vek test`: both read the archive with the module's own
// reader (locating it behind a module too, walking headers, following
// volumes), and `test` decodes every entry with the module's own decoder and
// cipher, so that an archive that passes here extracts with the module.
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "cli.h"
#include "crypt/crypt.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "unpack/unpack.h"

namespace vekcli {

namespace {

// Archive text (CP437) as the terminal shows it: UTF-8, with control
// characters escaped.
std::string Shown(const char* oem, size_t count, bool keepLines = false) {
    // Each byte is handled alone: with keepLines, LF and tab pass through and the CR of a CR LF
    // pair is dropped, while a lone CR is escaped like any other control byte or DEL as \xNN;
    // every other byte goes through PlatOemToAnsi into a small buffer and is appended as UTF-8.
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(oem[i]);
        if (keepLines && (c == '\n' || c == '\t')) {
            out += char(c);
        } else if (keepLines && c == '\r' && i + 1 < count && oem[i + 1] == '\n') {
            continue;
        } else if (c < 0x20 || c == 0x7F) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            char utf8[8];
            PlatOemToAnsi(reinterpret_cast<const char*>(&c), 1, utf8, sizeof utf8);
            out += utf8;
        }
    }
    return out;
}

// The fields of the packed DOS time are taken apart by shifts: year offset from 1980 in bits 25 to
// 31, month in 21 to 24, day in 16 to 20, hour in 11 to 15 and minute in 5 to 10; the two-second
// field in bits 0 to 4 is not shown, and no field is range-checked.
std::string DosTimeText(uint32_t t) {
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980 + (t >> 25), (t >> 21) & 15,
             (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63);
    return text;
}

// Source systems numbered 3 or more get the rwx form: a type letter, then bits 0400 down to 0001
// tested in turn, so 0755 on a folder gives drwxr-xr-x; lower systems get the letters for the DOS
// bits 0x10, 0x01, 0x02, 0x04 and 0x20, padded with four blanks.
std::string AttributeText(uint8_t system, uint32_t stored, bool folder) {
    if (system >= 3) {
        const char* marks = "rwxrwxrwx";
        std::string out(1, folder ? 'd' : '-');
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

// Packed size as a whole percentage of the original, rounded down: 300 packed of 1000 gives "
// 30%"; a packed size above the original shows more than 100%, and an empty entry shows 0% to
// avoid dividing by zero.
std::string Ratio(uint64_t packed, uint64_t size) {
    if (size == 0) return "  0%";
    char text[16];
    snprintf(text, sizeof text, "%3u%%", unsigned(packed * 100 / size));
    return text;
}

// Starts a reading of the archive: a fresh context, `path` as the current
// volume, the archive located and the position on the first block.  The
// headless log needs a window to write to; any non-null value serves.
bool OpenFirstVolume(const std::string& path) {
    static int fakeWindow;
    UiState.DialogWindow = &fakeWindow;
    ResetContext();
    // ArchivePath must hold the path with its terminator, so a path of MaxPath characters or more
    // is refused before CopyText.
    if (path.size() >= MaxPath) {
        fprintf(stderr, "vek: %s: the path is too long\n", path.c_str());
        return false;
    }
    CopyText(ArchiveState.ArchivePath, path.c_str());
    ArchiveState.DriveIndex = -1;
    Slots.ArchiveRef = OpenForReading(path.c_str());
    if (!Slots.ArchiveRef) {
        fprintf(stderr, "vek: cannot open %s\n", path.c_str());
        return false;
    }
    // On failure the file is closed and Slots.ArchiveRef cleared, so the caller is left with no
    // open archive.
    if (LocateArchive(Slots.ArchiveRef) == KindNone) {
        fprintf(stderr, "vek: %s: not a Vek archive (nor a self-extractor holding one)\n",
                path.c_str());
        CloseFile(Slots.ArchiveRef);
        Slots.ArchiveRef = 0;
        return false;
    }
    // The seek is relative to where LocateArchive left the file: it skips HeadLength minus 13
    // bytes, which relies on that call having consumed the main header's first 13 bytes.
    SeekFile(Slots.ArchiveRef, s32(ArchiveState.Main.HeadLength) - 13, OriginCurrent);
    return true;
}

// Moves on to the next volume for the listing, which reads no data.
bool OpenNextVolume() {
    // NextVolumeName rewrites ArchiveState.ArchivePath in place, so the messages below name the
    // volume that was looked for.
    CloseFile(Slots.ArchiveRef);
    NextVolumeName();
    Slots.ArchiveRef = OpenForReading(ArchiveState.ArchivePath);
    if (!Slots.ArchiveRef) {
        fprintf(stderr, "vek: the next volume %s is missing\n", ArchiveState.ArchivePath);
        return false;
    }
    if (LocateArchive(Slots.ArchiveRef) == KindNone) {
        fprintf(stderr, "vek: %s: not a Vek archive\n", ArchiveState.ArchivePath);
        return false;
    }
    SeekFile(Slots.ArchiveRef, s32(ArchiveState.Main.HeadLength) - 13, OriginCurrent);
    return true;
}

// One row of the listing; an entry split across volumes stays one row whose packed size sums all
// its parts.
struct Listed {
    std::string name;
    uint64_t size = 0, packed = 0;
    uint32_t time = 0;
    uint8_t system = 0;
    uint32_t stored = 0;
    bool folder = false, encrypted = false, solid = false, split = false;
};

}  // namespace

// Walks every header volume by volume without reading packed data, then prints the archive line,
// the comment, one row per entry and a totals line; the result is 1 when a volume is missing or
// the module logged an error.
int ListArchive(const std::string& path) {
    if (!OpenFirstVolume(path)) return 1;
    const bool solidArchive = ArchiveState.IsSolid;
    std::string comment;
    bool hasComment = false;
    if (ArchiveState.HasComment) {
        // The comment reader runs over its own opening of the file.
        FileRef keep = Slots.ArchiveRef;
        // ReadStartupComment works from the path, so the position is saved, the file closed and,
        // after the comment, reopened, located again and put back at the saved offset; a failure
        // there returns 1 without a message.
        s32 at = TellFile(keep);
        char* text = nullptr;
        s32 length = 0;
        CloseFile(keep);
        Slots.ArchiveRef = 0;
        ReadStartupComment(path.c_str(), &text, &length);
        if (text) {
            // keepLines keeps the comment's line breaks and tabs while other control bytes are
            // still escaped.
            comment = Shown(text, size_t(length), true);
            hasComment = true;
            FreeBlock(text);
        }
        Slots.ArchiveRef = OpenForReading(path.c_str());
        if (!Slots.ArchiveRef || LocateArchive(Slots.ArchiveRef) == KindNone) return 1;
        SeekFile(Slots.ArchiveRef, at, OriginBegin);
    }

    std::vector<Listed> entries;
    int errors = 0;
    int volumes = 1;
    bool continues = false;
    for (;;) {
        s32 r = ReadNextFileHeader(Slots.ArchiveRef, 0);
        // Zero or less ends this volume's headers: the next volume is opened only when the last
        // entry was marked to go on, otherwise the listing is complete.
        if (r <= 0) {
            if (!continues) break;
            if (!OpenNextVolume()) {
                ++errors;
                break;
            }
            ++volumes;
            continue;
        }
        const FileHeader& h = ArchiveState.File;
        const bool fromPrevious = h.BlockFlags & FileFromPrevious;
        // A continuing part adds its packed length to the previous row only when that row was
        // marked to go on; a part met first, as when a later volume is listed, becomes a row of
        // its own marked V.
        if (fromPrevious && !entries.empty() && continues) {
            entries.back().packed += h.PackedLength;
        } else {
            Listed e;
            e.name = Shown(ArchiveState.FileName, TextLength(ArchiveState.FileName));
            e.size = h.OriginalLength;
            e.packed = h.PackedLength;
            e.time = h.Modified;
            e.system = h.SourceSystem;
            e.stored = ArchiveState.StoredAttributes;
            e.folder = IsDirectoryEntry();
            e.encrypted = h.BlockFlags & FileEncrypted;
            e.solid = h.BlockFlags & FileSolid;
            e.split = fromPrevious;
            entries.push_back(e);
        }
        // FileToNext marks the row V and lets the next volume's first part join it.
        if (h.BlockFlags & FileToNext) entries.back().split = true;
        continues = h.BlockFlags & FileToNext;
        // NextBlock is an absolute offset, so seeking there from the start skips the packed data.
        SeekFile(Slots.ArchiveRef, ArchiveState.NextBlock, OriginBegin);
    }
    CloseFile(Slots.ArchiveRef);
    Slots.ArchiveRef = 0;

    // The temporary volume-count string lives until the end of the full expression, so its c_str()
    // stays valid for printf.
    printf("Archive: %s%s%s\n", path.c_str(), solidArchive ? " (solid)" : "",
           volumes > 1 ? (" (" + std::to_string(volumes) + " volumes)").c_str() : "");
    // A newline is added only when the comment does not already end with one.
    if (hasComment) printf("Comment:\n%s%s", comment.c_str(), comment.empty() || comment.back() == '\n' ? "" : "\n");
    printf("%12s %12s %5s %-16s %-10s %-5s %s\n", "Size", "Packed", "Ratio", "Modified",
           "Attributes", "Flags", "Name");
    uint64_t size = 0, packed = 0;
    size_t files = 0, folders = 0;
    for (const Listed& e : entries) {
        // Flags read D for a folder, E for encrypted, S for solid and V for a part of a
        // multi-volume entry.
        std::string flags;
        flags += e.folder ? 'D' : '.';
        flags += e.encrypted ? 'E' : '.';
        flags += e.solid ? 'S' : '.';
        flags += e.split ? 'V' : '.';
        printf("%12llu %12llu %5s %-16s %-10s %-5s %s\n", (unsigned long long)e.size,
               (unsigned long long)e.packed, Ratio(e.packed, e.size).c_str(),
               DosTimeText(e.time).c_str(), AttributeText(e.system, e.stored, e.folder).c_str(),
               flags.c_str(), e.name.c_str());
        size += e.size;
        packed += e.packed;
        (e.folder ? folders : files)++;
    }
    printf("%12llu %12llu %5s %zu files, %zu folders\n", (unsigned long long)size,
           (unsigned long long)packed, Ratio(packed, size).c_str(), files, folders);
    return errors || UiState.ErrorCount ? 1 : 0;
}

// The test decodes each file entry into nothing, checks its CRC and moves between volumes through
// the module's SwitchToNextVolume; the window buffer is used by the decoder and freed with the
// other buffers by ReleaseBuffers at the end.
int TestArchive(const std::string& path, const std::string& password) {
    if (!OpenFirstVolume(path)) return 1;
    Slots.Window = static_cast<u8*>(AllocBlock(WindowSize));
    if (!Slots.Window) {
        fprintf(stderr, "vek: not enough memory\n");
        return 1;
    }
    // Cleared so that the end of the first volume's headers is not taken for an entry running on.
    StreamState.DataContinues = 0;
    int failed = 0, tested = 0;
    bool first = true;
    for (;;) {
        s32 r = ReadNextFileHeader(Slots.ArchiveRef, 1);
        if (r <= 0) {
            if (!StreamState.DataContinues) break;
            // The volume ended inside an entry that was passed over: its
            // rest lies in the next volume, whose packed data was not read.
            StreamState.PackedUnread = 1;
            // When the switch succeeds, control falls through to handle ArchiveState.File as the
            // switch left it, with no further header read.
            if (!SwitchToNextVolume()) {
                ++failed;
                break;
            }
        } else if (ArchiveState.LastHead.BlockType == BlockSub) {
            SeekFile(Slots.ArchiveRef, ArchiveState.NextBlock, OriginBegin);
            continue;
        }
        StreamState.PackedUnread = 0;
        const FileHeader& h = ArchiveState.File;
        std::string name = Shown(ArchiveState.FileName, TextLength(ArchiveState.FileName));
        // Tells the end-of-volume branch whether this entry goes on in the next volume.
        StreamState.DataContinues = (h.BlockFlags & FileToNext) != 0;
        // NextBlock less the packed length is where the packed data begins: NextBlock 5000 with
        // 1200 packed bytes seeks to 3800.
        SeekFile(Slots.ArchiveRef, s32(u32(ArchiveState.NextBlock) - h.PackedLength), OriginBegin);
        if (h.BlockFlags & FileFromPrevious) {
            // The rest of an entry whose start was not read: either the
            // archive was given from a later volume, or the entry was
            // passed over (and reported) already.
            if (first) {
                printf("SKIPPED  %s (begins in an earlier volume; test from the first one)\n",
                       name.c_str());
                ++failed;
            }
            first = false;
            // PackedUnread is set wherever the loop moves on without reading an entry's packed
            // data, and cleared once a header is about to be handled.
            StreamState.PackedUnread = 1;
            SeekFile(Slots.ArchiveRef, ArchiveState.NextBlock, OriginBegin);
            continue;
        }
        first = false;
        if (IsDirectoryEntry()) {
            SeekFile(Slots.ArchiveRef, ArchiveState.NextBlock, OriginBegin);
            continue;
        }
        ++tested;
        const bool encrypted = h.BlockFlags & FileEncrypted;
        const bool stored = h.Method == '0';
        // Only NeededVersion 13 to 20 is accepted, and a compressed entry needs at least 16: a
        // stored entry of version 15 is tested, a compressed one of version 15 fails here.
        if (h.NeededVersion < 13 || h.NeededVersion > 20 || (!stored && h.NeededVersion <= 15)) {
            printf("FAILED   %s (needs a method this decoder does not have)\n", name.c_str());
            ++failed;
            StreamState.PackedUnread = 1;
            SeekFile(Slots.ArchiveRef, ArchiveState.NextBlock, OriginBegin);
            continue;
        }
        // An encrypted entry without a password counts as failed, not as passed over.
        if (encrypted && password.empty()) {
            printf("FAILED   %s (encrypted: give the password)\n", name.c_str());
            ++failed;
            StreamState.PackedUnread = 1;
            SeekFile(Slots.ArchiveRef, ArchiveState.NextBlock, OriginBegin);
            continue;
        }
        // The stream is set up for a test with no output file; both CRCs start at all ones, and
        // the result is complemented in the check below.
        StreamState.OutputMode = TestOnly;
        StreamState.NoCrc = 0;
        StreamState.OutputRef = 0;
        StreamState.InputRef = Slots.ArchiveRef;
        StreamState.PackedLeft = h.PackedLength;
        StreamState.Remaining = s32(h.OriginalLength);
        StreamState.UnpackedCrc = 0xFFFFFFFFu;
        StreamState.PackedCrc = 0xFFFFFFFFu;
        StreamState.CipherVersion = encrypted ? 20 : 0;
        // The key is set up again for each encrypted entry, matching the writer, which enciphers
        // each entry from the start of the key.
        if (encrypted) SetupKey(password.c_str());
        // Errors the module logs while this entry is decoded show up as a rise in ErrorCount.
        int errorsBefore = UiState.ErrorCount;
        if (stored)
            CopyStored();
        else
            DecodeStream(Slots.Window, (h.BlockFlags & FileSolid) != 0);
        // After a volume switch, File is the header of the entry's last part,
        // whose ContentCrc is the CRC of the whole file.
        const FileHeader& last = ArchiveState.File;
        // An entry passes only with a matching CRC, no new error and the archive still open; a
        // null Slots.ArchiveRef after decoding fails the entry and ends the loop.
        bool ok = (~StreamState.UnpackedCrc == last.ContentCrc) && UiState.ErrorCount == errorsBefore &&
                  Slots.ArchiveRef != 0;
        printf("%s %s\n", ok ? "OK      " : "FAILED  ", name.c_str());
        if (!ok) ++failed;
        if (!Slots.ArchiveRef) break;
        SeekFile(Slots.ArchiveRef, ArchiveState.NextBlock, OriginBegin);
    }
    if (Slots.ArchiveRef) CloseFile(Slots.ArchiveRef);
    Slots.ArchiveRef = 0;
    ReleaseBuffers();
    if (failed || UiState.ErrorCount) {
        // failed also counts passed-over parts and missing volumes, which tested does not, so it
        // can exceed tested; errors logged with no failed entry print "0 of N".
        printf("%d of %d files failed\n", failed, tested);
        return 1;
    }
    printf("All %d files OK\n", tested);
    return 0;
}

}  // namespace vekcli
