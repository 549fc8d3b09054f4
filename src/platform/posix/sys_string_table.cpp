// The numbered texts and the icon of the POSIX build.  Kept in an object of
// their own so that a test can bring its own user interface half.
#include "posix.h"

struct NumberedText {
    int Id;
    const char* Text;
};

static const NumberedText Texts[] = {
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
