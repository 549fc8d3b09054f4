// Conversion of names and the comment between UTF-8 and CP437, the code
// page archives store text in.
#pragma once

#include <stddef.h>

#include <string>

namespace vek {

// Text conversion to CP437.  `replaced` counts the characters that CP437
// cannot hold and that became '_'.  Invalid UTF-8 bytes count as such too.
std::string Utf8ToCp437(const std::string& text, size_t* replaced);
bool IsValidUtf8(const std::string& text);
// CP437 text as UTF-8, for showing stored names to the user.
std::string Cp437ToUtf8(const std::string& text);

}  // namespace vek
