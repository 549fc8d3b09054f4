// The one way tests and fuzz targets put the module back to its state at
// program start.  No test framework here: the fuzz targets compile it too.
#pragma once

namespace support {

// Every process-wide record of the module back to zero: the shell's record
// and values, the log, the exit code and the thousands separator; the
// extraction context (its buffers released first, a fresh context begun, so
// that a fatal stop cleans up as in a run), the stream and archive records
// and the decoder's input.  The user interface of the test or target keeps
// its own state and resets it itself.
void ResetModule();

}  // namespace support
