#include "module_reset.h"

#include <string.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "unpack/unpack.h"

namespace support {

void ResetModule() {
    UiState = UiStateRecord();
    ModuleArgs[0] = 0;
    SilentStart = 0;
    SetupCommand[0] = 0;
    TempModeActive = 0;
    TempFolderMade[0] = 0;
    DestinationRefused = 0;
    CommentText = nullptr;
    CommentLength = 0;
    LogStarted = 0;
    ExitCode = ExitSuccess;
    ThousandSeparator[0] = 0;
    ReleaseBuffers();
    memset(&Slots, 0, sizeof Slots);
    memset(&StreamState, 0, sizeof StreamState);
    memset(&ArchiveState, 0, sizeof ArchiveState);
    StreamDecoder = Decoder();
    ResetContext();
}

}  // namespace support
