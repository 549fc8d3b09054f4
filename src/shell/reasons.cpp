// Error lines that name what failed and why: the line of the string table
// about a file or folder, followed where the platform knows it by the
// system's reason for the failed operation ("Cannot create app/x
// (Permission denied)").
#include "shell.h"

void LogSystemError(int textId, const char* name) {
    char reason[128];
    u32 known = PlatLastErrorText(reason, sizeof reason);
    const char* text = LoadText(textId);
    int takesName = 0;
    for (const char* p = text; p[0] != 0; ++p)
        if (p[0] == '%' && p[1] == 's') takesName = 1;
    char message[LogLineSize];
    if (takesName) {
        FormatTextLimited(message, sizeof message, text, name);
    } else if (known != 0) {
        // A line that names nothing ("The required volume is absent") gets
        // the name behind it where the reason follows too.
        FormatTextLimited(message, sizeof message, "%s: %s", text, name);
    } else {
        FormatTextLimited(message, sizeof message, "%s", text);
    }
    if (known != 0)
        LogError("%s (%s)", message, reason);
    else
        LogError("%s", message);
}
