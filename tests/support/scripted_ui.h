// A scripted user interface for tests: the "user interface" half of the
// platform layer (dialogs, list box, message boxes, the message pump, the
// folder browser), driven by queued answers and recording everything shown.
//
// Link: every test executable links vek_test_support, which holds this file,
// so the Plat* user-interface functions below replace the terminal ones.
// PlatLoadText, PlatLoadIcon and PlatReleaseIcon still come from the POSIX
// system half.
//
// Dialogs: PlatDialogBox(name, owner, proc, param) makes a fake window,
// calls proc(MsgInitDialog, 0, param) and then, until PlatEndDialog is called
// for it, pops the next answer queued for `name`: the answer's texts are put
// into the window's items, then proc(MsgCommand, command, 0) runs.  With no
// answer left the dialog gets command 2 (its Esc / Cancel answer).  A dialog
// that never ends is cut off after a number of unanswered commands, with a
// test failure, so that a faulty procedure cannot hang the test run.
//
// Message boxes pop answers from their own queue; with none left they give
// the "negative" answer for their buttons: No for BoxYesNo, Cancel for
// BoxOkCancel, Ok for BoxOk.
//
// The pump: PlatPumpMessage counts its calls and runs the scripted events
// whose count has come, e.g. PressAfterPumps(DialogStart, 2, 3) presses
// Cancel of the start dialog at the third pump.  With no event left, after a
// million pumps in a row the user closes the start dialog (its Esc answer):
// command 2 goes to the open start dialog that has a procedure, or, when
// there is none, UiState.RunState becomes Leave.  So the fatal stop's wait
// for the user ends by itself.
//
// Paths that end the process: FatalStop and the TempMode question end through
// PlatExit, which is _exit in the POSIX system half.  Test them with a gtest
// death test, which forks: EXPECT_EXIT(statement, ::testing::ExitedWithCode(n),
// ""), queueing the answers inside the statement (the child has its own copy
// of the script) and checking only the exit code.  Alternatively fork() by
// hand and check the status from waitpid.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace scripted {

// One answer to one run of a dialog: the texts to put into edit controls
// (item id -> text) and then the command id to send.
struct DialogAnswer {
    int Command = 2;
    std::map<int, std::string> Texts;
};

// The record of one dialog, kept after it has ended.
struct DialogRecord {
    std::string Name;
    WindowRef Owner = nullptr;
    DialogProc Proc = nullptr;
    intptr_t Param = 0;
    std::string Caption;
    std::map<int, std::string> Items;                     // current text per item
    std::map<int, std::vector<std::string>> ItemHistory;  // every text set
    std::map<int, bool> Enabled;                          // missing: never changed
    std::map<int, std::vector<std::string>> Lists;        // list box lines now
    std::map<int, std::vector<std::string>> ListHistory;  // every line ever added
    std::map<int, s32> Carets;
    std::map<int, std::string> FileIcons;  // icon control -> path
    std::vector<int> Commands;             // every command sent to the procedure
    bool Visible = false;
    bool HasIcon = false;
    bool Ended = false;
    intptr_t Result = 0;
};

struct BoxRecord {
    std::string Text;
    std::string Caption;
    u32 Flags = 0;
    int Answer = 0;
};

// Empties every queue and every record; call it at the start of each test.
void Reset();

// Queues an answer for the next run of dialog `name` (DialogReplace, ...).
void QueueDialog(const std::string& name, int command, const std::map<int, std::string>& texts = {});
// Queues an answer for the next message box (AnswerYes, AnswerOk, ...).
void QueueBox(int answer);
// Queues the folder that the next PlatBrowseForFolder returns; an empty
// string means the user cancelled.
void QueueBrowse(const std::string& folder);

// Runs `action` at the `pumpNumber`-th call of PlatPumpMessage (1 = the next
// call after Reset).
void AtPump(int pumpNumber, std::function<void()> action);
// Sends command `id` to the most recently opened, still open dialog `name` at
// the given pump.
void PressAfterPumps(const std::string& name, int id, int pumpNumber);
int PumpCount();

// Everything shown, in order of opening.
const std::vector<DialogRecord*>& Dialogs();
// The dialogs named `name`, in order of opening.
std::vector<const DialogRecord*> DialogsNamed(const std::string& name);
// The last dialog named `name`, or null.
const DialogRecord* LastDialog(const std::string& name);
// The record behind a window handle, or null.
DialogRecord* Record(WindowRef window);
const std::vector<BoxRecord>& Boxes();

// Answers left unused (useful to check that a test consumed its script).
size_t PendingDialogAnswers(const std::string& name);
size_t PendingBoxAnswers();

// Makes a window record that is not run by PlatDialogBox, for tests that
// call a dialog procedure or the log directly.  It stays open until Reset.
WindowRef MakeWindow(const std::string& name);

}  // namespace scripted
