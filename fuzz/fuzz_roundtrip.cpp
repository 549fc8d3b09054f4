// The archiver's writer against the module's reader: the input becomes one
// to four files (and, per the set-up bytes, a comment), archived at a level
// and with options picked from the input, then extracted by the module's
// driver.  Every file must come back byte for byte, with no error counted,
// and the comment must read back as written.
//
// Set-up bytes: 0 the level (mod 6); 1 the options (bit 0 solid, bits 1-2
// multimedia auto/on/off, bit 3 password, bit 4 volumes, bit 5 comment,
// bit 6 a folder entry); 2 the file count (bits 0-1, plus one) and the volume
// size (bits 2-7); 3..6 where the files are cut.  The rest is the data.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "extract/extract.h"
#include "harness.h"
#include "lib/archive/create.h"
#include "shell/shell.h"

namespace {

enum { SetupBytes = 7 };

struct Run {
    std::string Archive;
};

void ReadComment(void* context) {
    Run* run = (Run*)context;
    char* text = nullptr;
    s32 length = 0;
    ReadStartupComment(run->Archive.c_str(), &text, &length);
    CommentText = text;
    CommentLength = length;
}

void Extract(void* context) {
    Run* run = (Run*)context;
    ExtractArchive(run->Archive.c_str());
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    fprintf(stderr, "fuzz: round trip: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    abort();
}

std::string ReadWhole(const std::string& path, bool* found) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    *found = f != nullptr;
    if (!f) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    uint8_t setup[SetupBytes] = {};
    memcpy(setup, input, size < size_t(SetupBytes) ? size : size_t(SetupBytes));
    const uint8_t* data = size > SetupBytes ? input + SetupBytes : input;
    const size_t length = size > SetupBytes ? size - SetupBytes : 0;

    vek::Options options;
    options.level = setup[0] % 6;
    options.solid = setup[1] & 1;
    static const vek::Multimedia modes[] = {vek::Multimedia::Auto, vek::Multimedia::On, vek::Multimedia::Off,
                                            vek::Multimedia::Auto};
    options.multimedia = modes[(setup[1] >> 1) & 3];
    if (setup[1] & 8) options.password = "pw";
    if (setup[1] & 16) options.volumeSize = 160 + 48u * (setup[2] >> 2);
    if (setup[1] & 32) {
        options.hasComment = true;
        // Printable text, so that what comes back can be compared as is.
        for (size_t i = 0; i < length && i < 300; ++i) options.comment += char(' ' + data[i] % 95);
    }
    options.quiet = true;
    options.onNote = [](const std::string&) {};

    std::vector<vek::InputEntry> entries;
    const int files = (setup[2] & 3) + 1;
    size_t from = 0;
    for (int i = 0; i < files; ++i) {
        size_t to = i + 1 == files ? length : from + (length ? setup[3 + i] * length / 256 : 0);
        if (to < from) to = from;
        if (to > length) to = length;
        vek::InputEntry e;
        e.storedName = (setup[1] & 64) && i % 2 ? "dir\\f" + std::to_string(i) : "f" + std::to_string(i);
        e.data.assign(data + from, data + to);
        e.attributes = 0100644;
        entries.push_back(e);
        from = to;
    }
    if (setup[1] & 64) {
        vek::InputEntry folder;
        folder.storedName = "dir";
        folder.isFolder = true;
        folder.attributes = 040755;
        entries.insert(entries.begin(), folder);
    }

    const std::string& root = fuzz::ScratchRoot();
    const std::string work = root + "/rt";
    const std::string dest = work + "/out";
    fuzz::RemoveTree(work);
    if (mkdir(work.c_str(), 0700) != 0 || mkdir(dest.c_str(), 0700) != 0) abort();
    Run run;
    run.Archive = work + "/a.vek";
    std::string error;
    if (vek::CreateArchiveFromEntries(run.Archive, entries, options, &error) != 0) {
        // Volumes of a few hundred bytes cannot always hold the headers of
        // several empty entries (a volume may not end between entries, and
        // an empty entry has no byte to carry into the next volume): the
        // archiver says so, which is the right answer.
        if (error.find("volume size is too small") != std::string::npos) return 0;
        Fail("the archiver refused", error);
    }

    if (chdir(dest.c_str()) != 0) abort();
    fuzz::ResetModuleState();
    fuzz::Answers answers;
    answers.Password = "pw";
    answers.Box = 1;
    fuzz::SetAnswers(answers);
    fuzz::SetFence(dest);

    if (options.hasComment) {
        if (fuzz::RunGuarded(ReadComment, &run) >= 0) Fail("the comment read stopped", "");
        std::string got = CommentText ? std::string(CommentText, (size_t)CommentLength) : "";
        if (CommentText) FreeBlock(CommentText);
        CommentText = nullptr;
        CommentLength = 0;
        if (UiState.ErrorCount) Fail("the comment read counted an error", "");
        if (got != options.comment) Fail("the comment differs", got);
    }
    int code = fuzz::RunGuarded(Extract, &run);
    fuzz::SetFence("");
    if (code >= 0) Fail("a fatal stop", std::to_string(code));
    if (UiState.ErrorCount) Fail("errors counted", std::to_string(UiState.ErrorCount));

    for (const vek::InputEntry& e : entries) {
        std::string path = dest + "/" + e.storedName;
        for (char& c : path)
            if (c == '\\') c = '/';
        if (e.isFolder) {
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                Fail("a folder is missing", e.storedName);
            continue;
        }
        bool found;
        std::string got = ReadWhole(path, &found);
        if (!found) Fail("a file is missing", e.storedName);
        if (got.size() != e.data.size() ||
            (!got.empty() && memcmp(got.data(), e.data.data(), got.size()) != 0))
            Fail("a file differs", e.storedName + " (" + std::to_string(got.size()) + " bytes, " +
                                       std::to_string(e.data.size()) + " written)");
    }
    if (chdir(root.c_str()) != 0) abort();
    fuzz::RemoveTree(work);
    return 0;
}
