// The setup script on comment text: both passes, run in a fresh folder that
// holds a few files.  Nothing outside the scratch root (which is also the
// temporary path, where TempMode makes its folder) may be touched, and the
// file beside the destination must survive the Delete pass.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "script/script.h"
#include "shell/shell.h"

namespace {

struct Run {
    const char* Text;
    int Status;  // of the first pass: ExitCancelled ends the run
};

int gDialog;

void FirstPass(void* context) {
    Run* run = (Run*)context;
    run->Status = RunScript((WindowRef)&gDialog, run->Text, Startup);
}
void SecondPass(void* context) { RunScript((WindowRef)&gDialog, ((Run*)context)->Text, BeforeExtract); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = fuzz::ScratchRoot();
    std::string dest = root + "/d";
    fuzz::RemoveTree(dest);
    if (mkdir(dest.c_str(), 0700) != 0 || chdir(dest.c_str()) != 0) abort();
    static const uint8_t kept[] = "kept";
    fuzz::WriteFile(dest + "/old.txt", kept, 4);
    fuzz::WriteFile(root + "/outside.txt", kept, 4);

    std::string text((const char*)data, size);
    text.push_back(0);  // the comment reader ends the text with a terminator
    Run run{text.c_str(), ExitSuccess};

    fuzz::ResetModuleState();
    UiState.DialogWindow = (WindowRef)&gDialog;
    fuzz::SetAnswers(fuzz::AnswersFromInput(data, size));
    fuzz::SetFence(root);
    if (fuzz::RunGuarded(FirstPass, &run) < 0) {
        // The TempMode question answered No: the shell would end the run
        // and remove the folder made for it.
        if (run.Status == ExitCancelled)
            PlatRemovePrivateFolder(1);
        else
            fuzz::RunGuarded(SecondPass, &run);
    }
    fuzz::SetFence("");

    if (access((root + "/outside.txt").c_str(), F_OK) != 0) {
        fprintf(stderr, "fuzz: the script deleted a file outside the destination\n");
        abort();
    }
    if (chdir(root.c_str()) != 0) abort();
    fuzz::RemoveTree(dest);
    for (int n = 0; n < 4; ++n) fuzz::RemoveTree(root + "/VekSFX" + std::to_string(n));
    return 0;
}
