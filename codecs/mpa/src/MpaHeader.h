// The MPEG audio frame header (ISO/IEC 11172-3 and ISO/IEC 13818-3, clause 2.4.2.3) and the
// values derived from it.
#pragma once

#include <cstdint>

namespace sentrava::mpa {

struct MpaAllocTable;

enum class MpaMode : int32_t { kStereo = 0, kJointStereo = 1, kDualChannel = 2, kSingle = 3 };

struct MpaHeader {
  uint32_t word;  // the four header bytes, big-endian
  int32_t id;     // 1 MPEG-1, 0 lower sampling frequencies
  int32_t layerCode;
  int32_t protectionBit;  // 0: a CRC word follows
  int32_t bitrateIndex;
  int32_t samplingFrequencyIndex;
  int32_t padding;
  int32_t mode;
  int32_t modeExtension;
  int32_t privateBit;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;  // parsed, not applied
  // Derived.
  int32_t sampleRate;
  int32_t layer;  // 1 to 3
  int32_t channels;
  int32_t samplesPerFrame;
  int32_t frameLength;              // bytes
  const MpaAllocTable* allocTable;  // Layer II only
  int32_t bound;
  int32_t sblimit;
  int32_t pcmBytesPerFrame;
};

// Bitrate in kbit/s for an id, a layer (1 to 3) and a bitrate index; 0 for indices 0 and 15.
int32_t mpaBitrate(int32_t id, int32_t layer, int32_t bitrateIndex);

// Fills `header` from the 32-bit header word; false (header untouched) for an invalid one.
bool parseMpaHeader(uint32_t word, MpaHeader* header);

}  // namespace sentrava::mpa
