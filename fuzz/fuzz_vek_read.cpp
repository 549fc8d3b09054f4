// The archiver's reading side on hostile archives: `vek list`, `vek test`
// and `vek extract` over the input (with or without a password, and the
// extraction's replace answer, picked from a hash of the input), each run to
// its end or to a fatal stop.  Each must end, must never report a damaged
// archive as sound when the module's reader logged an error, and the
// extraction must make nothing outside its destination (a folder in memory)
// and leave no file open.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "archive/archive.h"
#include "cli/extract.h"
#include "cli/inspect.h"
#include "extract/extract.h"
#include "harness.h"
#include "memory_files.h"
#include "shell/shell.h"

namespace {

struct Run {
    std::string Path;
    std::string Password;
    int Result = -1;
    vekcli::ExtractOptions Extract;
};

void List(void* context) {
    Run* run = (Run*)context;
    run->Result = vekcli::ListArchive(run->Path, vekcli::InspectOptions());
}

void Test(void* context) {
    Run* run = (Run*)context;
    run->Result = vekcli::TestArchive(run->Path, run->Password, vekcli::InspectOptions());
}

void Extract(void* context) {
    Run* run = (Run*)context;
    run->Result = vekcli::ExtractCommand(run->Path, run->Extract);
}

void Check(const char* command, int code, const Run& run) {
    if (code >= 0) {
        // A fatal stop: it must not read as success.
        if (code == 0) {
            fprintf(stderr, "fuzz: vek %s: a fatal stop ended with exit code 0\n", command);
            abort();
        }
        return;
    }
    // Each command ends with 2 or 3 after a fatal stop inside it, which it
    // catches (3: a cancel came first); extract also with 3 when cancelled.
    const int highest = strcmp(command, "extract") == 0 || UiState.Fatal ? 3 : 1;
    if (run.Result < 0 || run.Result > highest) {
        fprintf(stderr, "fuzz: vek %s returned %d\n", command, run.Result);
        abort();
    }
    if (UiState.Fatal && run.Result != ExitFatal && run.Result != ExitCancelled) {
        fprintf(stderr, "fuzz: vek %s returned %d after a fatal stop\n", command, run.Result);
        abort();
    }
    if (run.Result == 0 && UiState.ErrorCount != 0) {
        fprintf(stderr, "fuzz: vek %s exits 0 after %d errors\n", command, UiState.ErrorCount);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The listing goes to stdout: nobody reads it here.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The archive is read from memory: no file is written for an input.
    Run run;
    run.Path = "/mem/in.vek";
    const std::string dest = "/mem/d";
    fuzz::MemoryFilesOn(dest);
    fuzz::MemoryPutFile(run.Path, data, size);
    fuzz::Answers answers = fuzz::AnswersFromInput(data, size);
    run.Password = answers.PasswordOk ? "pw" : "";
    fuzz::SetAnswers(answers);
    // Nothing is written by either command.
    fuzz::SetFence("/mem/nothing");

    fuzz::ResetModuleState();
    Check("list", fuzz::RunGuarded(List, &run), run);

    fuzz::ResetModuleState();
    run.Result = -1;
    Check("test", fuzz::RunGuarded(Test, &run), run);

    // The extraction, into the current folder (the memory one).  The
    // command takes Ctrl+C for its own cancel; the fuzzer's handler comes
    // back afterwards.
    fuzz::ResetModuleState();
    run.Result = -1;
    const unsigned pick = (unsigned)(size + (size ? data[size / 2] : 0));
    run.Extract.replace = pick % 3 == 0 ? vekcli::ExtractOptions::Ask
                          : pick % 3 == 1 ? vekcli::ExtractOptions::All
                                          : vekcli::ExtractOptions::None;
    run.Extract.quiet = true;
    run.Extract.havePassword = answers.PasswordOk && pick % 2 == 0;
    run.Extract.password = run.Password;
    struct sigaction interrupt;
    sigaction(SIGINT, nullptr, &interrupt);
    fuzz::SetFence(dest);
    Check("extract", fuzz::RunGuarded(Extract, &run), run);
    sigaction(SIGINT, &interrupt, nullptr);
    if (fuzz::MemoryOpenFiles() != 0) {
        fprintf(stderr, "fuzz: a file stays open after vek extract\n");
        abort();
    }
    fuzz::SetFence("");
    return 0;
}
