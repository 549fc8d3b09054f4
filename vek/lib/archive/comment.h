// The archive comment as it is stored: CP437 (and UTF-8 where CP437 cannot
// hold it), compressed when that makes it smaller.
#pragma once

#include <string>

#include "lib/archive/create.h"
#include "lib/format/headers.h"

namespace vek {

CommentFields MakeComment(const std::string& given, const Options& options);

}  // namespace vek
