// The one way tests and fuzz targets put the module back to its state at
// program start.  No test framework here: the fuzz targets compile it too.
#pragma once

struct Extraction;

// The extraction record the tests and fuzz targets hand to the parts they
// drive one by one (the archive reader, the streams, the output files).
extern Extraction TestRecord;

namespace support {

// Every process-wide record of the module back to zero: the shell's record
// and values, the log, the exit code and the thousands separator; the
// test's extraction record (its buffers released first, then begun afresh,
// so that a fatal stop cleans it up as in a run) and the decoder's input.  The user interface of the test or target keeps
// its own state and resets it itself.
void ResetModule();

}  // namespace support
