#include "lib/archive/source.h"

#include "lib/archive/failure.h"
#include "lib/format/cp437.h"
#include "lib/format/headers.h"

namespace vek {

// The name field of a header: the CP437 name, and when CP437 cannot hold the
// name, a NUL and the name in UTF-8 after it.
size_t NameFieldSize(const Source& s) {
    return s.storedName.size() + (s.utf8Name.empty() ? 0 : 1 + s.utf8Name.size());
}

// Gives `s` the stored forms of the UTF-8 name `exact` ('\\' separators);
// fails when the name field would not fit the module's name buffer.
void SetStoredNames(Source& s, const std::string& exact, const std::string& shown) {
    s.storedName = Utf8ToCp437(exact, nullptr);
    s.utf8Name = Cp437ToUtf8(s.storedName) == exact ? "" : exact;
    if (NameFieldSize(s) > kMaxStoredName)
        throw Failure(
            shown + ": the stored name is longer than " + std::to_string(kMaxStoredName) + " bytes" +
            (s.utf8Name.empty() ? "" : " (a name beyond CP437 is stored twice: in CP437 and in UTF-8)"));
}

// The name our readers write: the UTF-8 name where there is one.
std::string ExactName(const Source& s) { return s.utf8Name.empty() ? Cp437ToUtf8(s.storedName) : s.utf8Name; }

}  // namespace vek
