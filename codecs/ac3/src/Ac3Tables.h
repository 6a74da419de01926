// The tables of ATSC A/52 that the AC-3 decoder uses: syncframe sizes (Table 5.18) and the bit
// allocation tables of clause 7.2 (Tables 7.6 to 7.16).
#pragma once

#include <array>
#include <cstdint>

namespace sentrava::ac3 {

// Bitrate in kbit/s by frmsizecod / 2.
extern const std::array<int16_t, 19> kAc3Bitrates;
// Syncframe size in 16-bit words by frmsizecod (0-37) and fscod (0 48 kHz, 1 44.1, 2 32).
extern const std::array<std::array<int16_t, 3>, 38> kAc3FrameWords;

// Bit allocation (A/52 Tables 7.6 to 7.16).
extern const std::array<int16_t, 4> kAc3SlowDecay;
extern const std::array<int16_t, 4> kAc3FastDecay;
extern const std::array<int16_t, 4> kAc3SlowGain;
extern const std::array<int16_t, 4> kAc3DbPerBit;
extern const std::array<int16_t, 8> kAc3Floor;
extern const std::array<int16_t, 8> kAc3FastGain;
// First bin and size of each of the 50 bands.
extern const std::array<uint8_t, 50> kAc3BandStart;
extern const std::array<uint8_t, 50> kAc3BandSize;
// Band of each bin (253 bins; the last three entries of the 256 are 0).
extern const std::array<uint8_t, 256> kAc3MaskTab;
extern const std::array<uint8_t, 256> kAc3LogAdd;
// Hearing threshold by band and fscod.
extern const std::array<std::array<int16_t, 3>, 50> kAc3HearingThreshold;
extern const std::array<uint8_t, 64> kAc3Bap;

}  // namespace sentrava::ac3
