// Shared pieces of the fuzz targets; see harness.h.
#include "harness.h"
#include "memory_files.h"

#include "support/module_reset.h"
#include "support/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "archive/archive.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "unpack/unpack.h"

// The real operations, reached through the linker's --wrap.
extern "C" {
// Each name is __real_ plus the platform function's mangled symbol, so it must follow that
// function's parameter types; --wrap links these to the original definitions and sends plain calls
// to the __wrap_ ones below.
NativeFile __real__Z12PlatOpenFilePKciii(const char* path, int access, int create, int sequential);
int __real__Z14PlatMakeFolderPKc(const char* path);
int __real__Z14PlatRemoveFilePKc(const char* path);
void __real__Z19PlatApplyAttributesPKcji(const char* path, u32 attributes, s32 unixMode);
void __real__Z14PlatRemoveTreePKc(const char* path);
}

namespace fuzz {
namespace {

Answers gAnswers;
std::string gFence;
int gPumps = 0;
// Counts rename dialogs: it numbers the fresh names and, past the first, makes the user accept.
int gRenames = 0;

// Stands behind each WindowRef that PlatDialogBox hands out: up to eight item texts keyed by id,
// plus what PlatEndDialog records.
struct FakeWindow {
    const char* Name;
    std::string Items[8];
    int Ids[8];
    bool Ended = false;
    intptr_t Result = 0;
};

// Returns the slot already holding id, else claims the first slot whose id is 0 (new FakeWindow()
// zeroes Ids), else shares the eighth slot once all are taken.
std::string* ItemSlot(FakeWindow* w, int id) {
    for (int i = 0; i < 8; ++i)
        if (w->Ids[i] == id) return &w->Items[i];
    for (int i = 0; i < 8; ++i)
        if (w->Ids[i] == 0) {
            w->Ids[i] = id;
            return &w->Items[i];
        }
    return &w->Items[7];
}

// Lexical resolution against the current folder (support/paths.h): a ".."
// that climbs above the root is outside every fence.
bool Resolve(const char* path, std::string* out) {
    std::string current;
    // A path starting with either separator is resolved alone; a relative one needs the current
    // folder, and if that can't be had CheckInside aborts.
    if (path[0] != '/' && path[0] != '\\' && !CurrentFolder(&current)) return false;
    return support::ResolvePath(current, path, support::AboveRoot::Fails, out);
}

void CheckInside(const char* what, const char* path) {
    if (gFence.empty() || !path) return;
    std::string resolved;
    bool ok = Resolve(path, &resolved);
    // Matching gFence plus a slash keeps siblings out: with fence /mem/d, /mem/d and /mem/d/x pass
    // while /mem/dx aborts.
    if (ok && (resolved == gFence || resolved.compare(0, gFence.size() + 1, gFence + "/") == 0)) return;
    fprintf(stderr, "fuzz: %s outside the destination: \"%s\" (resolved \"%s\", fence \"%s\")\n", what, path,
            resolved.c_str(), gFence.c_str());
    abort();
}

}  // namespace

void SetAnswers(const Answers& answers) { gAnswers = answers; }

Answers AnswersFromInput(const uint8_t* data, size_t size) {
    // A cheap hash of the whole input picks the answers, so the archive
    // bytes stay where the format wants them.
    u32 h = 2166136261u;
    // FNV-1a over every byte; the fields below each take separate bits of h.
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    static const int replace[] = {IdReplaceNo,    IdReplaceYes,    IdReplaceYesAll, IdReplaceRename,
                                  IdReplaceNoAll, IdReplaceCancel, IdCancel};
    Answers a;
    a.Replace = replace[h % 7];
    a.RenameOk = (h >> 3) & 1;
    // Bits 4 to 6: only when all three are zero, one hash in eight, is the password dialog
    // cancelled.
    a.PasswordOk = ((h >> 4) & 7) != 0;
    a.Box = ((h >> 7) & 1) ? 1 : 2;  // Ok/Yes-ish or Cancel/No-ish, mapped per box
    // Bits 8 to 11 all zero, one hash in sixteen, arm a cancel at pump 1 to 64 from the bits
    // above; e.g. (h >> 12) % 64 = 5 cancels at the sixth pump.
    a.CancelAtPump = ((h >> 8) & 15) == 0 ? 1 + (int)((h >> 12) % 64) : 0;
    return a;
}

int RunGuarded(void (*body)(void*), void* context) { return RunCatchingFatalStop(body, context); }

// The scripted answers and the fence survive this; only the module and the two counters restart.
void ResetModuleState() {
    support::ResetModule();
    gPumps = 0;
    gRenames = 0;
}

const std::string& ScratchRoot() {
    static std::string root;
    if (root.empty()) {
        root = support::MakeTempFolder();
        if (root.empty() || chdir(root.c_str()) != 0) abort();
        // TempMode folders and the like land here too.
        setenv("TMPDIR", root.c_str(), 1);
        // A lambda with no capture converts to the function pointer atexit needs; it can use root
        // because root is static.
        atexit([] { RemoveTree(root); });
    }
    return root;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes where it stopped; an error or a
    // zero-byte write aborts rather than spinning.
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) abort();
        done += (size_t)n;
    }
    close(fd);
}

void RemoveTree(const std::string& path) { support::RemoveTree(path); }

void SetFence(const std::string& folder) {
    gFence.clear();
    // Resolved against the current folder at this call, so a later chdir doesn't move the fence; a
    // folder that can't be resolved aborts.
    if (!folder.empty() && !Resolve(folder.c_str(), &gFence)) abort();
}

}  // namespace fuzz

using fuzz::CheckInside;

// ------------------------------------------------ guarded system operations
extern "C" {
NativeFile __wrap__Z12PlatOpenFilePKciii(const char* path, int access, int create, int sequential) {
    // Opening only to read is never fenced; any write access or creation is.
    if (access != 0 || create != 0) CheckInside("file opened for writing", path);
    if (fuzz::MemoryFilesActive()) return fuzz::memory::OpenFile(path, access, create);
    return __real__Z12PlatOpenFilePKciii(path, access, create, sequential);
}
int __wrap__Z14PlatMakeFolderPKc(const char* path) {
    CheckInside("folder made", path);
    if (fuzz::MemoryFilesActive()) return fuzz::memory::MakeFolder(path);
    return __real__Z14PlatMakeFolderPKc(path);
}
int __wrap__Z14PlatRemoveFilePKc(const char* path) {
    CheckInside("file removed", path);
    if (fuzz::MemoryFilesActive()) return fuzz::memory::RemoveFile(path);
    return __real__Z14PlatRemoveFilePKc(path);
}
void __wrap__Z19PlatApplyAttributesPKcji(const char* path, u32 attributes, s32 unixMode) {
    CheckInside("attributes applied", path);
    if (fuzz::MemoryFilesActive()) return;
    __real__Z19PlatApplyAttributesPKcji(path, attributes, unixMode);
}
void __wrap__Z14PlatRemoveTreePKc(const char* path) {
    CheckInside("tree removed", path);
    if (fuzz::MemoryFilesActive()) return fuzz::memory::RemoveTree(path);
    __real__Z14PlatRemoveTreePKc(path);
}
}

// ------------------------------------------------ the answering user
using fuzz::FakeWindow;
using fuzz::gAnswers;

intptr_t PlatDialogBox(const char* name, WindowRef owner, DialogProc proc, intptr_t param) {
    // Stands in for a modal dialog: the procedure gets its init message, then scripted commands
    // until it calls PlatEndDialog.
    FakeWindow* w = new FakeWindow();
    w->Name = name;
    WindowRef ref = (WindowRef)w;
    proc(ref, MsgInitDialog, 0, param);
    // Sixteen commands bound a procedure that keeps refusing the scripted answer; dialogs not
    // named below get IdCancel.
    for (int round = 0; round < 16 && !w->Ended; ++round) {
        int command = IdCancel;
        if (!strcmp(name, DialogReplace)) {
            command = gAnswers.Replace;
        } else if (!strcmp(name, DialogRename)) {
            char fresh[32];
            // Names run renamed1, renamed2 and on until ResetModuleState, so each rename differs.
            snprintf(fresh, sizeof fresh, "renamed%d", ++fuzz::gRenames);
            *fuzz::ItemSlot(w, IdRenameNew) = fresh;
            // A user who cancels the rename goes on with a name the next
            // time: Rename then Cancel for ever would never end.
            command = gAnswers.RenameOk || fuzz::gRenames > 1 ? IdOk : IdCancel;
        } else if (!strcmp(name, DialogPassword)) {
            *fuzz::ItemSlot(w, IdPasswordEdit) = gAnswers.Password;
            command = gAnswers.PasswordOk ? IdOk : IdCancel;
        }
        proc(ref, MsgCommand, (uintptr_t)command, 0);
    }
    if (!w->Ended) {
        fprintf(stderr, "fuzz: dialog %s does not end\n", name);
        abort();
    }
    intptr_t result = w->Result;
    delete w;
    return result;
}

void PlatEndDialog(WindowRef window, intptr_t result) {
    if (!window) return;
    FakeWindow* w = (FakeWindow*)window;
    w->Ended = true;
    w->Result = result;
}
void PlatSendCommand(WindowRef, int) {}
// strlen reads the text to its terminator, so a bad pointer faults here rather than passing
// unnoticed.
void PlatSetCaption(WindowRef, const char* text) { (void)strlen(text); }
void PlatSetItemText(WindowRef window, int id, const char* text) {
    (void)strlen(text);
    // The module's own dialog window is not a FakeWindow (fuzz_script points it at an int), so its
    // texts are not stored.
    if (window && window != UiState.DialogWindow) *fuzz::ItemSlot((FakeWindow*)window, id) = text;
}
u32 PlatGetItemText(WindowRef window, int id, char* buffer, u32 size) {
    if (!size) return 0;
    buffer[0] = 0;
    if (!window || window == UiState.DialogWindow) return 0;
    const std::string& s = *fuzz::ItemSlot((FakeWindow*)window, id);
    // Copies at most size - 1 bytes and always ends the buffer; e.g. size 8 with renamed12 gives
    // renamed plus a terminator.
    u32 n = (u32)s.size() < size - 1 ? (u32)s.size() : size - 1;
    memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return n;
}
void PlatEnableItem(WindowRef, int, int) {}
void PlatShowWindow(WindowRef) {}
void PlatSetDialogIcon(WindowRef, IconRef) {}
void PlatSetFileIcon(WindowRef, int, const char* path) { (void)strlen(path); }
void PlatListReset(WindowRef, int) {}
void PlatListAdd(WindowRef, int, const char* line) { (void)strlen(line); }
s32 PlatListCount(WindowRef, int) { return 0; }
void PlatListSetCaret(WindowRef, int, s32) {}

int PlatMessageBox(WindowRef, const char* text, const char* caption, u32 flags) {
    (void)strlen(text);
    (void)strlen(caption);
    // Box 1 means the positive answer; any other value, the default 7 included, the negative one.
    bool positive = gAnswers.Box == 1;
    switch (flags & 0x0F) {
    case BoxYesNo: return positive ? AnswerYes : AnswerNo;
    case BoxOkCancel: return positive ? AnswerOk : AnswerCancel;
    default: return AnswerOk;
    }
}

void PlatPumpMessage() {
    ++fuzz::gPumps;
    if (UiState.Fatal) {
        UiState.RunState = Leave;  // the user reads the log and presses Close
    } else if (gAnswers.CancelAtPump == fuzz::gPumps && UiState.RunState == Running) {
        UiState.RunState = UiState.ErrorCount ? CancelRequested : Leave;
    }
}

int PlatBrowseForFolder(WindowRef, const char*, char* path) { return 0; }
