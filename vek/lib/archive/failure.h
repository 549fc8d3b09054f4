// How the archive writer reports what stops it.
#pragma once

#include <stdexcept>

namespace vek {

// An error that ends the writing of an archive, with its message for the
// user.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace vek
