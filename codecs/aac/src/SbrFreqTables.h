// The QMF band tables of the SBR tool (ISO/IEC 14496-3, subclause 4.6.18.3): master, high and
// low resolution envelope bands, noise-floor bands, the patches of the high-frequency generator
// and the limiter bands. All band numbers are QMF subband indexes 0 to 64.
#pragma once

#include <cstdint>

#include "SbrHeader.h"

namespace sentrava::aac {

struct SbrFreqTables {
  std::uint8_t numLow = 0;             // N_low
  std::uint8_t numHigh = 0;            // N_high
  std::uint8_t numNoise = 0;           // N_Q
  std::uint8_t numMaster = 0;          // N_master
  std::uint8_t kx = 32;                // first SBR band
  std::uint8_t k2 = 32;                // one past the last SBR band
  std::uint8_t k0 = 0;                 // start of the master table
  std::uint8_t limiterTable[13] = {};  // borders relative to kx
  std::uint8_t numLimiter = 0;         // N_L
  std::uint8_t numInvf = 0;            // N_Q again: inverse-filtering modes per channel
  std::uint8_t lowTable[25] = {};
  std::uint8_t highTable[49] = {};
  std::uint8_t noiseTable[6] = {};
  std::uint8_t masterTable[65] = {};

  // 0 the low-resolution table, 1 the high-resolution one.
  const std::uint8_t* table(int freqRes) const { return freqRes ? highTable : lowTable; }
  int bandCount(int freqRes) const { return freqRes ? numHigh : numLow; }
};

struct SbrPatch {
  std::uint8_t sourceStart;
  std::uint8_t sourceEnd;
  std::uint8_t targetStart;
  std::uint8_t targetStartCopy;
  std::uint8_t shift;  // target minus source, always even
  std::uint8_t width;
};

inline constexpr int kSbrMaxPatches = 6;

struct SbrPatchInfo {
  std::uint8_t numSlots = 32;
  std::uint8_t numPatches = 0;
  std::uint8_t lpcStart = 0;
  std::uint8_t lpcEnd = 0;
  std::uint8_t noiseBorders[5] = {};
  SbrPatch patches[kSbrMaxPatches] = {};
  float chirpTable[5] = {0.0f, 0.6f, 0.75f, 0.9f, 0.98f};
};

// Index of a supported SBR rate (16000, 22050, 24000, 32000, 44100, 48000), or -1.
int sbrRateIndex(int sbrRate);
// k0 for a rate index and bs_start_freq.
int sbrStartBand(int rateIndex, int startFreq);
// log2(n) for n = 0 to 64 as floats, with log2(0) = log2(1) = 0.
float sbrLog2(int n);

// Master table into master[0..N_master] and k0, k2 of the header; 0 or -1.
int sbr_build_master_table(const SbrHeader& header, std::uint8_t* master, int* numMaster,
                           int* k0Out, int* k2Out);
// Master, high, low and noise tables and their counts into *header.tables; 0 or -1.
int sbr_derive_tables(SbrHeader* header);
// The patches for the derived tables at an SBR rate: 0, -1 (too many patches or no way
// forward), 1 (k0 below 5).
int sbr_build_patches(SbrPatchInfo* patch, const SbrFreqTables& tables, int sbrRate);
// The limiter band table relative to kx; 0 or -1 (no or more than 12 bands).
int sbr_build_limiter_table(std::uint8_t* limiterTable, std::uint8_t* numLimiter,
                            const std::uint8_t* lowTable, int numLow, const SbrPatchInfo& patch,
                            int numPatches, int limiterBands);

}  // namespace sentrava::aac
