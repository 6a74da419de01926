// The SBR bitstream syntax of ISO/IEC 14496-3 (sbr_extension_data() and its sub-elements),
// read into per-channel frame records for envelope decoding and high-frequency reconstruction.
// Only frames of 16 SBR time slots (AAC frames of 1024 samples) are accepted.
#pragma once

#include <cstdint>

#include "SbrBitReader.h"
#include "SbrFreqTables.h"
#include "SbrHeader.h"

namespace sentrava::aac {

enum class SbrFrameClass : std::uint8_t { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

struct SbrGrid {
  std::uint8_t frameClass;    // SbrFrameClass
  std::uint8_t numEnv;        // L_E, 1 to 5
  std::uint8_t envBorder[6];  // t_E in time slots
  std::uint8_t freqRes[5];
  std::int8_t transientEnv;  // l_A, -1 for none
  std::uint8_t numNoiseEnv;  // L_Q, 1 or 2
  std::uint8_t noiseBorder[3];
};
static_assert(sizeof(SbrGrid) == 18);

inline constexpr int kSbrMaxEnvValues = 240;

struct SbrFrameData {
  std::int32_t numEnvValues;
  SbrGrid grid;
  std::uint8_t dfEnv[5];
  std::uint8_t dfNoise[2];
  std::int32_t invfMode[5];
  std::int32_t coupling;  // 0 none, 1 level channel, 2 balance channel
  std::int32_t ampRes;    // 1 = 3.0 dB, 0 = 1.5 dB
  std::uint8_t addHarmonic[48];
  float envelope[kSbrMaxEnvValues];
  float noise[10];
};

// Reads parametric-stereo data from the extended data of a single channel element; returns the
// bits consumed. Supplied by the caller, so the syntax layer does not depend on the PS tool.
using SbrPsReadFn = int (*)(void* context, SbrBitReader* reader, int bitsAvailable);
struct SbrPsSink {
  SbrPsReadFn read = nullptr;
  void* context = nullptr;
};

// 1 when the stream must be reset, 0 when the header equals the one in force.
int sbr_read_header(SbrHeader* header, SbrBitReader* reader, int elementKind);
// 1 on success, 0 when the element is unusable.
int sbr_read_single_channel(SbrHeader* header, SbrFrameData* frame, const SbrPsSink* ps,
                            SbrBitReader* reader);
int sbr_read_channel_pair(SbrHeader* header, SbrFrameData* frame0, SbrFrameData* frame1,
                          SbrBitReader* reader);

int sbr_read_grid(const SbrHeader& header, SbrGrid* grid, SbrBitReader* reader);
int sbr_check_grid(const SbrHeader& header, const SbrGrid& grid);
void sbr_read_dtdf(SbrFrameData* frame, SbrBitReader* reader);
int sbr_read_envelope(const SbrHeader& header, SbrFrameData* frame, SbrBitReader* reader);
void sbr_read_noise(const SbrHeader& header, SbrFrameData* frame, SbrBitReader* reader);
void sbr_read_sinusoids(const SbrHeader& header, SbrFrameData* frame, SbrBitReader* reader);
int sbr_read_extended_data(SbrHeader* header, const SbrPsSink* ps, SbrBitReader* reader);

}  // namespace sentrava::aac
