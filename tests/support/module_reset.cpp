/*
 * Holds the extraction record that tests and fuzz targets share and returns every process-wide
 * module value to its program-start state.
 */
#include "module_reset.h"

#include <string.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "unpack/unpack.h"

Extraction TestRecord;

namespace support {

void ResetModule() {
    // UiState is replaced whole by a default record, so a dialog window must be set only after
    // this call.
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
    ReleaseBuffers(&TestRecord);
    SetRunningExtraction(nullptr);
    ResetContext(&TestRecord);
}

}  // namespace support
