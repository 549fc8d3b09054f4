// The multimedia predictor as the encoder runs it.
#pragma once

#include <stdint.h>

#include "unpack/unpack.h"

namespace vek {

// One channel of the multimedia predictor, as the decoder keeps it.
typedef AudioChannel PredictorChannel;

// The delta byte that makes the predictor of `channel` (with `crossDelta`)
// produce `sample`; then advances the channel and crossDelta exactly as the
// decoder does for that delta.
uint8_t PredictAndAdvance(PredictorChannel& channel, int32_t& crossDelta, uint8_t sample);

}  // namespace vek
