/*
 * Sends a note to the caller's onNote callback, or else to stderr unless quiet.
 */
#include "lib/archive/notes.h"

#include <stdio.h>

namespace vek {

void Note(const Options& options, const std::string& text) {
    if (options.onNote)
        options.onNote(text);
    else if (!options.quiet)
        fprintf(stderr, "vek: %s\n", text.c_str());
}

}  // namespace vek
