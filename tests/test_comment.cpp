// The archive comment read at start-up: stored and compressed comments, the
// checks, and the blocks that are passed over silently.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "support/module_reset.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

using namespace fixtures;
using Lines = std::vector<std::string>;

namespace {

class Comment : public ::testing::Test {
protected:
    void SetUp() override { ResetShell(); }
    // Reads the comment of `archive`; returns it, or "<none>".
    std::string Read(const ArchiveBuilder& archive) {
        // Each call overwrites the same module file in the fixture's temporary folder, so the
        // cases of one test can share Path().
        archive.WriteTo(Path());
        char* text = nullptr;
        s32 length = 0;
        ReadStartupComment(Path().c_str(), &text, &length);
        if (!text) return "<none>";
        // The returned block carries a NUL just past its length, so callers can use it as a C
        // string; this byte is checked before the copy is made.
        EXPECT_EQ(text[length], 0);
        std::string result(text, static_cast<size_t>(length));
        // The text comes from the module's allocator and goes back through FreeBlock.
        FreeBlock(text);
        return result;
    }
    std::string Path() const { return store / "module.vek"; }
    TempFolder store;
};

// The header check in the form RawComment takes it: the low 16 bits of the CRC-32 of the text. The
// packed cases pass Check(twelve) over other bytes, so they differ from the good stored case only
// in version, method and data.
uint16_t Check(const std::string& text) { return static_cast<uint16_t>(Crc32(ToBytes(text)) & 0xFFFF); }

TEST_F(Comment, StoredCommentsAndTheirChecks) {
    // Exactly twelve bytes, matching the data length of 12 in the raw cases, whose head lengths
    // are 13 plus the data length (13 + 12 = 25). The cut-short case declares 13 + 40 and 40 while
    // giving only these 12 bytes.
    const std::string twelve = "Title=Setup!";
    const std::string cp437 = "Title=______";
    // A CP437 form, a NUL, then a second form. The cases accept it only when the main header sets
    // MainUtf8Comment and the part after the NUL is valid, non-empty UTF-8 with no further NUL.
    // Without the flag the whole string comes back as plain bytes.
    const std::string withUtf8 = cp437 + '\0' + "Title=\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    struct Case {
        const char* What;
        ArchiveBuilder Archive;
        std::string Comment;
        Lines Errors;
    } cases[] = {
        {"none", ArchiveBuilder().Add(StoredFile("a", "a")), "<none>", {}},
        {"twelve bytes", ArchiveBuilder().Comment(twelve), twelve, {}},
        {"data check fails", ArchiveBuilder().Comment(twelve, false), "<none>", {"Archive comment broken"}},
        {"header check fails",
         ArchiveBuilder().RawComment(BlockComment, 25, 12, 20, '0', Check(twelve), ToBytes(twelve), false),
         "<none>",
         {"Archive comment header broken"}},
        {"data cut short",
         ArchiveBuilder().RawComment(BlockComment, 13 + 40, 40, 20, '0', Check(twelve), ToBytes(twelve)),
         "<none>",
         {"Archive comment broken"}},
        {"empty", ArchiveBuilder().RawComment(BlockComment, 13, 0, 20, '0', 0, {}), "<none>", {}},
        {"not a comment block",
         ArchiveBuilder().RawComment(0x76, 25, 12, 20, '0', Check(twelve), ToBytes(twelve)),
         "<none>",
         {}},
        {"head length below 7",
         ArchiveBuilder().RawComment(BlockComment, 6, 12, 20, '0', Check(twelve), ToBytes(twelve)),
         "<none>",
         {}},
        {"packed, version 26",
         ArchiveBuilder().RawComment(BlockComment, 25, 12, 26, '3', Check(twelve), Bytes(12, 0xAA)),
         "<none>",
         {}},
        {"packed, method 6",
         ArchiveBuilder().RawComment(BlockComment, 25, 12, 20, '6', Check(twelve), Bytes(12, 0xAA)),
         "<none>",
         {}},
        // Beside the CP437 text, a NUL and the text in UTF-8 when the main
        // header says so; without the flag the bytes are only text.
        {"a UTF-8 form", ArchiveBuilder().MainFlags(MainUtf8Comment).Comment(withUtf8), withUtf8, {}},
        {"a NUL without the flag", ArchiveBuilder().Comment(withUtf8), withUtf8, {}},
        {"UTF-8 form not UTF-8",
         ArchiveBuilder().MainFlags(MainUtf8Comment).Comment(cp437 + '\0' + "T=\xFF"),
         "<none>",
         {"Archive comment broken"}},
        {"UTF-8 form overlong",
         ArchiveBuilder().MainFlags(MainUtf8Comment).Comment(cp437 + '\0' + "T=\xC0\xBD"),
         "<none>",
         {"Archive comment broken"}},
        {"UTF-8 form holding a NUL",
         ArchiveBuilder().MainFlags(MainUtf8Comment).Comment(withUtf8 + '\0' + "Setup=x"),
         "<none>",
         {"Archive comment broken"}},
        {"UTF-8 form empty",
         ArchiveBuilder().MainFlags(MainUtf8Comment).Comment(cp437 + '\0'),
         "<none>",
         {"Archive comment broken"}},
        {"flag without a NUL",
         ArchiveBuilder().MainFlags(MainUtf8Comment).Comment(twelve),
         "<none>",
         {"Archive comment broken"}},
    };
    // ResetShell before each case keeps one case's error lines out of the next. The expected lines
    // show that an empty comment, a foreign block type, a head length below 7, and packed data of
    // version 26 or method 6 are all passed over without a message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ResetShell();
        EXPECT_EQ(Read(c.Archive), c.Comment);
        EXPECT_EQ(ErrorLines(), c.Errors);
        EXPECT_EQ(RunningExtraction(), &TestRecord);  // the comment read's own record is let go
    }
}

TEST_F(Comment, CompressedCommentIsUnpacked) {
    std::string text;
    // Two hundred lines that repeat seven variants, so the archiver has something to compress.
    for (int i = 0; i < 200; ++i) text += "Text=line " + std::to_string(i % 7) + " of the setup script\r\n";
    vek::Options options;
    options.hasComment = true;
    options.comment = text;
    MakeArchive(Path(), {MemoryFile("a.txt", "a")}, options);
    Bytes archive = ReadBytes(Path());
    ASSERT_GT(archive.size(), 30u);
    // Byte 10 of the comment header, which starts 20 bytes into the file, is the comment's method.
    // A value of '0' would mean stored, and the unpacking path would not run.
    ASSERT_NE(archive[7 + 13 + 10], '0') << "the archiver stored the comment: nothing to unpack";

    char* got = nullptr;
    s32 length = 0;
    ReadStartupComment(Path().c_str(), &got, &length);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got, static_cast<size_t>(length)), text);
    FreeBlock(got);
    EXPECT_EQ(ErrorLines(), Lines{});

    // The extraction passes over the comment with the main header.
    TempFolder dest;
    dest.Enter();
    ExtractArchive(Path().c_str());
    EXPECT_EQ(ReadFile(dest / "a.txt"), "a");
    EXPECT_EQ(ErrorLines(), Lines{});
}

TEST_F(Comment, DamagedPackedCommentIsBroken) {
    // 3000 equal bytes are long enough that the archiver packs the comment, which the next
    // assertion requires.
    std::string text(3000, 'z');
    vek::Options options;
    options.hasComment = true;
    options.comment = text;
    MakeArchive(Path(), {}, options);
    Bytes archive = ReadBytes(Path());
    ASSERT_NE(archive[7 + 13 + 10], '0');
    const size_t at = 7 + 13;  // the comment header
    archive[at + 11] ^= 0xFF;  // CommentCheck, then the header check over it made right
    // The header check is the low 16 bits of the CRC-32 over the 11 header bytes after the check
    // itself, stored low byte first. Recomputing it keeps the header valid, so only the data check
    // fails.
    uint16_t check = static_cast<uint16_t>(Crc32(archive.data() + at + 2, 11) & 0xFFFF);
    archive[at] = static_cast<uint8_t>(check);
    archive[at + 1] = static_cast<uint8_t>(check >> 8);
    WriteFile(Path(), archive);
    char* got = nullptr;
    s32 length = 0;
    ReadStartupComment(Path().c_str(), &got, &length);
    // A failed data check on packed data leaves both outputs at zero and logs only "Archive
    // comment broken".
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(ErrorLines(), Lines{"Archive comment broken"});
}

// The script must not vanish without a word: a comment block whose type
// byte was damaged still verifies as a comment, and is reported as broken.
TEST_F(Comment, DamagedTypeByteIsReported) {
    const Bytes clean = ArchiveBuilder().Comment("Setup=install.sh").Add(StoredFile("a", "a")).Build();
    // The block type sits two bytes into the comment header, right after the 16-bit header check.
    const size_t type = 7 + 13 + 2;
    ASSERT_EQ(clean[type], BlockComment);
    // The header check covers the type byte, so each of the eight single-bit flips makes it fail.
    // The block is then reported, not passed over like the foreign type 0x76 with a valid check in
    // the stored cases.
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        ResetShell();
        Bytes archive = clean;
        archive[type] ^= static_cast<uint8_t>(1 << bit);
        WriteFile(Path(), archive);
        char* got = nullptr;
        s32 length = 0;
        ReadStartupComment(Path().c_str(), &got, &length);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(ErrorLines(), Lines{"Archive comment header broken"});
    }
}

TEST_F(Comment, ModuleWithoutAReadableArchiveStops) {
    // A thousand filler bytes hold no archive, so the read ends the process with ExitFatal, as it
    // does for a path that does not exist.
    WriteFile(Path(), std::string(1000, 'm'));
    // EXPECT_EXIT runs the block in a child process, so the fatal exit ends only that child.
    EXPECT_EXIT(
        {
            char* text = nullptr;
            s32 length = 0;
            ReadStartupComment(Path().c_str(), &text, &length);
        },
        ::testing::ExitedWithCode(ExitFatal), "");
    EXPECT_EXIT(
        {
            char* text = nullptr;
            s32 length = 0;
            ReadStartupComment((store / "absent").c_str(), &text, &length);
        },
        ::testing::ExitedWithCode(ExitFatal), "");
}

TEST(KeepComment, CopiesWithATerminator) {
    CapturedText = nullptr;
    CapturedLength = 0;
    // A length of zero copies nothing and leaves CapturedText null.
    KeepComment(reinterpret_cast<const u8*>("abc"), 0);
    EXPECT_EQ(CapturedText, nullptr);
    // Only the first three bytes are taken and the copy gets its own terminator, so STREQ sees
    // "abc" and not "abcdef".
    KeepComment(reinterpret_cast<const u8*>("abcdef"), 3);
    ASSERT_NE(CapturedText, nullptr);
    EXPECT_STREQ(CapturedText, "abc");
    EXPECT_EQ(CapturedLength, 3);
    FreeBlock(CapturedText);
    // Reset after freeing so that nothing later reads the released block through CapturedText.
    CapturedText = nullptr;
}

}  // namespace
