// The SBR header in force for one SBR decoder, with the frequency tables derived from it.
#pragma once

#include <cstdint>

namespace sentrava::aac {

struct SbrFreqTables;

struct SbrHeader {
  std::int32_t state = 0;  // 0 no header yet, 1 defaults in use, 2 a valid header applied
  std::uint8_t frameError = 0;
  std::uint8_t prevFrameError = 0;
  std::uint8_t numTimeSlots = 16;
  std::uint8_t rate = 2;  // QMF slots per SBR time slot
  std::uint16_t frameLength = 1024;
  std::uint16_t sbrRate = 0;     // twice the core sampling rate
  std::int32_t channelMode = 1;  // 1 single channel, 2 channel pair, 3 parametric stereo
  std::uint8_t ampRes = 1;
  std::uint8_t startFreq = 5;
  std::uint8_t stopFreq = 0;
  std::uint8_t xoverBand = 0;
  std::uint8_t freqScale = 2;
  std::uint8_t alterScale = 1;
  std::uint8_t noiseBands = 2;
  std::uint8_t limiterBands = 2;
  std::uint8_t limiterGains = 2;
  std::uint8_t interpolFreq = 1;
  std::uint8_t smoothingMode = 1;
  SbrFreqTables* tables = nullptr;
};

// The header used until the first one arrives, for an SBR rate of twice the core rate.
SbrHeader sbrDefaultHeader(int sbrRate);

}  // namespace sentrava::aac
