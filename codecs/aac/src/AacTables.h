// Fixed tables of the AAC syntax: sampling frequencies, scale-factor bands, TNS and prediction
// band limits.
#pragma once

#include <cstdint>

namespace sentrava::aac {

// ISO/IEC 14496-3 sampling frequency table: index 0 to 11, 0 for 12 to 15.
int sampleRateOfIndex(int index);
// Nearest-rate mapping of a rate in Hz to a sampling-frequency index (0 to 11).
int sampleRateIndexOf(int rate);

struct BandTable {
  int count;                    // number of scale-factor bands
  const std::uint16_t* offset;  // count + 1 offsets, the last one 1024 or 128
  const std::uint8_t* width;    // count widths
};

// Long (1024) and short (128) scale-factor band tables by sampling-frequency index 0 to 11.
const BandTable& longBands(int sfIndex);
const BandTable& shortBands(int sfIndex);

// TNS_MAX_BANDS by sampling-frequency index, window length and object type.
int tnsMaxBands(int sfIndex, bool shortWindow, bool ssr);
// PRED_SFB_MAX by sampling-frequency index.
int predictionMaxBands(int sfIndex);

}  // namespace sentrava::aac
