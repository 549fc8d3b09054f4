// The numbered texts and the icon of the POSIX build.  Kept in an object of
// their own so that a test can bring its own user interface half.
#include "posix.h"

struct NumberedText {
    int Id;
    const char* Text;
};

// The start dialog's help in the terminal's words: the keys that exist
// there, not the buttons and folder tree of a window.  One paragraph per
// text; the empty and absent ids between them are the blank lines, and the
// terminal wraps each paragraph at its width.  Found before the shared
// texts, which the Windows dialog keeps.
static const NumberedText Texts[] = {
    {150, "Enter starts the extraction into the destination shown below."},
    {152,
     "d asks for another destination: type a folder (Tab completes a folder name, a leading ~/ is your "
     "home folder). Missing folders are made before the extraction."},
    {154, "Esc cancels. Once the extraction runs, Ctrl+C stops it."},
    {156, "A line shows the progress; errors and questions print above it."},
    {153, ""},
    {157, ""},
#define VEK_TEXT(id, text) {id, text},
#include "../../resources/texts.def"
#undef VEK_TEXT
};

u32 PlatLoadText(int id, char* buffer, u32 size) {
    if (size == 0) return 0;
    buffer[0] = 0;
    for (u32 i = 0; i < sizeof Texts / sizeof Texts[0]; i++) {
        if (Texts[i].Id != id) continue;
        u32 n = 0;
        for (const char* p = Texts[i].Text; *p && n + 1 < size; p++) buffer[n++] = *p;
        buffer[n] = 0;
        return n;
    }
    return 0;
}

// The terminal has no icons.
IconRef PlatLoadIcon() { return nullptr; }

void PlatReleaseIcon(IconRef icon) {}
