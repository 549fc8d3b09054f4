// The scripted user interface: see scripted_ui.h.
#include "support/scripted_ui.h"

#include <gtest/gtest.h>

#include "shell/shell.h"

#include <deque>
#include <memory>

namespace scripted {
namespace {

// A dialog that keeps getting commands without ending is cut off after this
// many in a row with no answer queued.
constexpr int kUnansweredLimit = 64;
// Pumps in a row with no scripted event after which the user closes the
// start dialog (see IdleClose).
constexpr long kIdlePumpLimit = 1000000;

// An action that runs at the first pump whose count is at least At.
struct PumpEvent {
    int At;
    std::function<void()> Action;
};

// `owned` keeps the records alive, and `dialogs` lists them in opening order. A record's address
// is the WindowRef handed to the code under test. Answers are kept in a FIFO queue per dialog
// name.
struct State {
    std::vector<std::unique_ptr<DialogRecord>> owned;
    std::vector<DialogRecord*> dialogs;
    std::map<std::string, std::deque<DialogAnswer>> answers;
    std::deque<int> boxAnswers;
    std::deque<std::string> browse;
    std::vector<BoxRecord> boxes;
    std::vector<PumpEvent> events;
    int pumps = 0;
    long idle = 0;
};

State& S() {
    // A function-local static is built on first use, whichever Plat* call or test comes first.
    static State state;
    return state;
}

DialogRecord* NewRecord(const std::string& name) {
    // unique_ptr keeps each record at a fixed address while the vectors grow, so window handles
    // stay valid until Reset.
    S().owned.push_back(std::make_unique<DialogRecord>());
    DialogRecord* record = S().owned.back().get();
    record->Name = name;
    S().dialogs.push_back(record);
    return record;
}

int DefaultBoxAnswer(u32 flags) {
    // The low four bits of the flags select the button set.
    switch (flags & 0x0F) {
    case BoxYesNo: return AnswerNo;
    case BoxOkCancel: return AnswerCancel;
    default: return AnswerOk;
    }
}

}  // namespace

void Reset() {
    State& s = S();
    s.dialogs.clear();
    // All records are freed here, so any pointer obtained from Dialogs, LastDialog, Record or
    // MakeWindow dangles after Reset.
    s.owned.clear();
    s.answers.clear();
    s.boxAnswers.clear();
    s.browse.clear();
    s.boxes.clear();
    s.events.clear();
    s.pumps = 0;
    s.idle = 0;
}

void QueueDialog(const std::string& name, int command, const std::map<int, std::string>& texts) {
    DialogAnswer answer;
    answer.Command = command;
    answer.Texts = texts;
    // Queues are per name, so answers for one dialog are never consumed by another.
    S().answers[name].push_back(answer);
}

void QueueBox(int answer) { S().boxAnswers.push_back(answer); }

void QueueBrowse(const std::string& folder) { S().browse.push_back(folder); }

void AtPump(int pumpNumber, std::function<void()> action) {
    // Events are not sorted; PlatPumpMessage scans them in the order they were queued.
    S().events.push_back(PumpEvent{pumpNumber, std::move(action)});
}

void PressAfterPumps(const std::string& name, int id, int pumpNumber) {
    // name and id are captured by value because the action runs later, after the caller's
    // variables are gone.
    AtPump(pumpNumber, [name, id] {
        const std::vector<DialogRecord*>& all = S().dialogs;
        // Searching newest first means that when several dialogs share a name, the latest one
        // still open is pressed.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)->Name == name && !(*it)->Ended) {
                PlatSendCommand(*it, id);
                return;
            }
        }
        ADD_FAILURE() << "no open dialog " << name << " to press " << id << " in";
    });
}

int PumpCount() { return S().pumps; }

const std::vector<DialogRecord*>& Dialogs() { return S().dialogs; }

std::vector<const DialogRecord*> DialogsNamed(const std::string& name) {
    std::vector<const DialogRecord*> found;
    for (DialogRecord* record : S().dialogs)
        if (record->Name == name) found.push_back(record);
    return found;
}

const DialogRecord* LastDialog(const std::string& name) {
    const DialogRecord* last = nullptr;
    for (DialogRecord* record : S().dialogs)
        if (record->Name == name) last = record;
    return last;
}

DialogRecord* Record(WindowRef window) {
    for (DialogRecord* record : S().dialogs)
        if (record == window) return record;
    return nullptr;
}

const std::vector<BoxRecord>& Boxes() { return S().boxes; }

size_t PendingDialogAnswers(const std::string& name) {
    auto it = S().answers.find(name);
    return it == S().answers.end() ? 0 : it->second.size();
}

size_t PendingBoxAnswers() { return S().boxAnswers.size(); }

WindowRef MakeWindow(const std::string& name) { return NewRecord(name); }

}  // namespace scripted

using scripted::DialogRecord;
using scripted::Record;

intptr_t PlatDialogBox(const char* name, WindowRef owner, DialogProc proc, intptr_t param) {
    DialogRecord* record = scripted::NewRecord(name ? name : "");
    record->Owner = owner;
    record->Proc = proc;
    record->Param = param;
    // Init runs before any answer, so the procedure fills its items first; the answer's texts then
    // overwrite them.
    proc(record, MsgInitDialog, 0, param);
    int unanswered = 0;
    while (!record->Ended) {
        // operator[] creates an empty queue for a name that was never scripted, which then leads
        // to the default command.
        auto& queue = scripted::S().answers[record->Name];
        int command = 2;
        if (!queue.empty()) {
            scripted::DialogAnswer answer = queue.front();
            queue.pop_front();
            // Answer texts go into Items but not ItemHistory, so the history shows only what the
            // procedure set.
            for (const auto& text : answer.Texts) record->Items[text.first] = text.second;
            command = answer.Command;
            unanswered = 0;
        } else if (++unanswered > scripted::kUnansweredLimit) {
            ADD_FAILURE() << "dialog " << record->Name << " did not end on its Esc answer";
            record->Ended = true;
            record->Result = -1;
            break;
        }
        // The command is recorded before the procedure runs, so it is logged even when the
        // procedure ends the dialog.
        record->Commands.push_back(command);
        proc(record, MsgCommand, static_cast<uintptr_t>(command), 0);
    }
    return record->Result;
}

void PlatEndDialog(WindowRef window, intptr_t result) {
    if (DialogRecord* record = Record(window)) {
        record->Ended = true;
        record->Result = result;
    }
}

void PlatSendCommand(WindowRef window, int id) {
    DialogRecord* record = Record(window);
    if (!record || !record->Proc) return;
    // The Ended flag is not checked, so a command still reaches a dialog that has already ended
    // but has a procedure.
    record->Commands.push_back(id);
    record->Proc(window, MsgCommand, static_cast<uintptr_t>(id), 0);
}

void PlatSetCaption(WindowRef window, const char* text) {
    if (DialogRecord* record = Record(window)) record->Caption = text ? text : "";
}

void PlatSetItemText(WindowRef window, int id, const char* text) {
    if (DialogRecord* record = Record(window)) {
        record->Items[id] = text ? text : "";
        // Every set text is appended, including repeats of the same text.
        record->ItemHistory[id].push_back(record->Items[id]);
    }
}

u32 PlatGetItemText(WindowRef window, int id, char* buffer, u32 size) {
    // A zero-size buffer cannot hold even the terminator, so nothing is written. For item "hello"
    // with size 4, the result is "hel" and the return value is 3.
    if (size == 0) return 0;
    buffer[0] = 0;
    DialogRecord* record = Record(window);
    if (!record) return 0;
    auto it = record->Items.find(id);
    if (it == record->Items.end()) return 0;
    u32 n = static_cast<u32>(it->second.size());
    if (n > size - 1) n = size - 1;
    it->second.copy(buffer, n);
    buffer[n] = 0;
    return n;
}

void PlatEnableItem(WindowRef window, int id, int enable) {
    if (DialogRecord* record = Record(window)) record->Enabled[id] = enable != 0;
}

void PlatShowWindow(WindowRef window) {
    if (DialogRecord* record = Record(window)) record->Visible = true;
}

void PlatSetDialogIcon(WindowRef window, IconRef icon) {
    if (DialogRecord* record = Record(window)) record->HasIcon = icon != nullptr;
}

void PlatSetFileIcon(WindowRef window, int id, const char* path) {
    if (DialogRecord* record = Record(window)) record->FileIcons[id] = path ? path : "";
}

void PlatListReset(WindowRef window, int id) {
    // Only the current lines are cleared; ListHistory keeps every line, which is what
    // WriteChildLog reads back.
    if (DialogRecord* record = Record(window)) record->Lists[id].clear();
}

void PlatListAdd(WindowRef window, int id, const char* line) {
    if (DialogRecord* record = Record(window)) {
        record->Lists[id].push_back(line ? line : "");
        record->ListHistory[id].push_back(line ? line : "");
    }
}

s32 PlatListCount(WindowRef window, int id) {
    DialogRecord* record = Record(window);
    if (!record) return 0;
    auto it = record->Lists.find(id);
    return it == record->Lists.end() ? 0 : static_cast<s32>(it->second.size());
}

void PlatListSetCaret(WindowRef window, int id, s32 index) {
    if (DialogRecord* record = Record(window)) record->Carets[id] = index;
}

int PlatMessageBox(WindowRef owner, const char* text, const char* caption, u32 flags) {
    scripted::BoxRecord box;
    box.Text = text ? text : "";
    box.Caption = caption ? caption : "";
    box.Flags = flags;
    // One queue serves all boxes regardless of their flags, so a queued answer is used even if it
    // is not one of the box's buttons.
    auto& queue = scripted::S().boxAnswers;
    if (!queue.empty()) {
        box.Answer = queue.front();
        queue.pop_front();
    } else {
        box.Answer = scripted::DefaultBoxAnswer(flags);
    }
    scripted::S().boxes.push_back(box);
    return box.Answer;
}

namespace scripted {
namespace {

// Nobody scripted anything for a long time: the user closes the start
// dialog, as its Esc answer, so that a loop waiting for the user (the fatal
// stop's) ends instead of hanging the test run.
void IdleClose() {
    const std::vector<DialogRecord*>& all = S().dialogs;
    // Picks the newest start dialog that is still open and has a procedure, the same one a user
    // would see.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if ((*it)->Name == DialogStart && !(*it)->Ended && (*it)->Proc) {
            PlatSendCommand(*it, 2);
            return;
        }
    }
    // With no such dialog, setting RunState to Leave ends the loop that was waiting for one.
    UiState.RunState = Leave;
}

}  // namespace
}  // namespace scripted

void PlatPumpMessage() {
    scripted::State& s = scripted::S();
    // The count stops at INT32_MAX instead of overflowing into negative values.
    int now = s.pumps < INT32_MAX ? ++s.pumps : s.pumps;
    // Run due events; an action may queue more, so index rather than iterate.
    for (size_t i = 0; i < s.events.size(); ++i) {
        if (s.events[i].At <= now) {
            // The action is moved out and erased before it runs, because it may call AtPump, and
            // the resulting reallocation would invalidate a reference into events.
            std::function<void()> action = std::move(s.events[i].Action);
            s.events.erase(s.events.begin() + static_cast<long>(i));
            s.idle = 0;
            action();
            // Only one due event runs per pump. Two events both set for pump 3 run at pumps 3 and
            // 4.
            return;  // at most one message per pump
        }
    }
    // idle grows only while no event is queued at all. It goes back to zero when an event runs or
    // after an idle close.
    if (s.events.empty() && ++s.idle >= scripted::kIdlePumpLimit) {
        s.idle = 0;
        scripted::IdleClose();
    }
}

int PlatBrowseForFolder(WindowRef owner, const char* title, char* path) {
    auto& queue = scripted::S().browse;
    // An empty queue and a queued empty string both mean cancel: the function returns 0 and leaves
    // `path` untouched.
    if (queue.empty()) return 0;
    std::string folder = queue.front();
    queue.pop_front();
    if (folder.empty()) return 0;
    // The folder is cut to MaxPath - 1 characters plus the terminator, so `path` must hold MaxPath
    // bytes.
    size_t n = folder.size() < MaxPath - 1 ? folder.size() : MaxPath - 1;
    folder.copy(path, n);
    path[n] = 0;
    return 1;
}
