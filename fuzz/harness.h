// Shared pieces of the fuzz targets: a user interface that answers every
// question by itself, a way back from the module's process exit, scratch
// folders, and a guard that aborts when anything is created, changed or
// deleted outside the folder an extraction was given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/dialogs.h"

namespace fuzz {

// How the scripted user answers, chosen per input so that every answer is
// reached without shifting the archive bytes.
struct Answers {
    int Replace = IdReplaceNo;  // a button of the replace dialog, or its Esc
    bool RenameOk = true;       // the rename dialog: OK with a fresh name, or Cancel
    bool PasswordOk = true;     // the password dialog: OK with Password, or Cancel
    const char* Password = "pw";
    int Box = 7;           // every message box: this answer
    int CancelAtPump = 0;  // > 0: the user presses Cancel at this pump
};
void SetAnswers(const Answers& answers);
Answers AnswersFromInput(const uint8_t* data, size_t size);

// Runs `body` so that a fatal stop of the module ends it rather than the
// process (the host's RunCatchingFatalStop): the result is -1 when `body`
// returned, else the stop's exit code.
int RunGuarded(void (*body)(void*), void* context);

// Brings the module's process-wide records back to their start values.
void ResetModuleState();

// A private scratch root made once per process (under $TMPDIR or /tmp), the
// current folder left in it.
const std::string& ScratchRoot();
void WriteFile(const std::string& path, const uint8_t* data, size_t size);
// Removes a tree without following symbolic links.
void RemoveTree(const std::string& path);

// While a fence is set, creating, writing, changing or deleting anything
// whose path (resolved lexically against the current folder) lies outside
// `folder` aborts the process.  An empty folder lifts the fence.
void SetFence(const std::string& folder);

}  // namespace fuzz
