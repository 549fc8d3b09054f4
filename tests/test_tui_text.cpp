// The POSIX terminal's text fitting, in process: a name within a number of
// columns (folders give way in the middle, the file's own name never does),
// control characters escaped first, wide characters counted by their
// columns.

#include <string>

#include <gtest/gtest.h>

// The terminal primitives themselves; the two functions they call from the
// rest of the terminal interface are stubs here.
#include "../src/platform/posix/tui_term.cpp"

int TuiCompleteFolder(char*, u32*, u32*, u32) { return 0; }
void TuiWipe(void* data, u32 count) { memset(data, 0, count); }

namespace {

TEST(TerminalText, PathsFitTheirColumns) {
    struct Case {
        const char* Name;
        u32 Columns;
        const char* Shown;  // null: does not fit
    };
    const Case cases[] = {
        {"app/bin/tool", 40, "app/bin/tool"},
        {"app/bin/tool", 12, "app/bin/tool"},
        // Whole folders on both sides of the ellipsis where they fit.
        {"app/library/x86_64/bin/tool", 22, "app/\xE2\x80\xA6/x86_64/bin/tool"},
        {"app/library/x86_64/bin/tool", 16, "app/\xE2\x80\xA6/bin/tool"},
        // A first folder too long to keep whole keeps its start.
        {"a-very-long-first-folder/tool.txt", 16, "a-v\xE2\x80\xA6/tool.txt"},
        {"a/b/tool.txt", 10, "\xE2\x80\xA6/tool.txt"},
        // Never a part of the file's own name.
        {"a/b/tool.txt", 9, nullptr},
        {"a-file-name-longer-than-the-line.txt", 20, nullptr},
        // Control characters show escaped, and count as they show.
        {"dir/bell\x07.txt", 40, "dir/bell\\x07.txt"},
        {"dir/next\xC2\x85line", 40, "dir/next\\u0085line"},
        {"dir/sub/bell\x07.txt", 14, "\xE2\x80\xA6/bell\\x07.txt"},
        // Wide characters take two columns each.
        {"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\xAC\xE6\x98\x8E/a.txt", 12, "\xE6\x97\xA5\xE2\x80\xA6/a.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\xAC\xE6\x98\x8E/a.txt", 15,
         "\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\xAC\xE6\x98\x8E/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " in " + std::to_string(c.Columns));
        char out[256] = "?";
        int fits = TuiFitPath(c.Name, c.Columns, out, sizeof out);
        if (c.Shown == nullptr) {
            EXPECT_EQ(fits, 0);
            EXPECT_STREQ(out, "");
            continue;
        }
        EXPECT_EQ(fits, 1);
        EXPECT_STREQ(out, c.Shown);
        EXPECT_LE(TuiColumns(out, sizeof out), c.Columns);
    }
    // An output too small for the name is no fit, never a cut one.
    char small[8];
    EXPECT_EQ(TuiFitPath("app/bin/tool", 40, small, sizeof small), 0);
}

}  // namespace
