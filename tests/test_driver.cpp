// The extraction driver end to end.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

using namespace fixtures;

namespace {

class Driver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetShell();
        out.Enter();
    }
    std::string ArchivePath(const std::string& name = "pack.vek") { return store / name; }
    TempFolder store;  // the archives
    TempFolder out;    // the destination, current while the test runs
};

TEST_F(Driver, StoredFilesAndFoldersComeOut)
{
    ArchiveBuilder()
        .Add(FolderEntry("docs"))
        .Add(StoredFile("docs\\readme.txt", "hello"))
        .Add(StoredFile("top.bin", std::string("\0\1\2", 3)))
        .WriteTo(ArchivePath());
    ExtractArchive(ArchivePath().c_str());
    EXPECT_EQ(ReadFile(out / "docs/readme.txt"), "hello");
    EXPECT_EQ(ReadFile(out / "top.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(UiState.ErrorCount, 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Extracting docs", "Extracting docs\\readme.txt",
                                                   "Extracting top.bin"}));
}

}  // namespace
