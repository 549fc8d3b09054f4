/*
 * Computes an entry's stored names: the CP437 form, plus the exact UTF-8 form when CP437 does not
 * hold it exactly.
 */
#include "lib/archive/source.h"

#include "lib/archive/failure.h"
#include "lib/format/cp437.h"
#include "lib/format/headers.h"

namespace vek {

size_t NameFieldSize(const Source& s) {
    // The added 1 is the NUL between the two names: a 5-byte CP437 name with a 7-byte UTF-8 name
    // gives 13.
    return s.storedName.size() + (s.utf8Name.empty() ? 0 : 1 + s.utf8Name.size());
}

void SetStoredNames(Source& s, const std::string& exact, const std::string& shown) {
    s.storedName = Utf8ToCp437(exact, nullptr);
    // utf8Name is kept only when the CP437 name does not read back as the exact name.
    s.utf8Name = Cp437ToUtf8(s.storedName) == exact ? "" : exact;
    if (NameFieldSize(s) > kMaxStoredName)
        throw Failure(
            shown + ": the stored name is longer than " + std::to_string(kMaxStoredName) + " bytes" +
            (s.utf8Name.empty() ? "" : " (a name beyond CP437 is stored twice: in CP437 and in UTF-8)"));
}

std::string ExactName(const Source& s) { return s.utf8Name.empty() ? Cp437ToUtf8(s.storedName) : s.utf8Name; }

}  // namespace vek
