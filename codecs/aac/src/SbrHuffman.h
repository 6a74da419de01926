// The SBR and parametric-stereo Huffman codes, kept as binary trees: node i holds the entries
// for bit 0 (element 2i) and bit 1 (element 2i + 1); a non-negative entry is the next node, a
// negative entry a leaf whose value is the entry plus 64.
#pragma once

#include <cstdint>

#include "SbrBitReader.h"

namespace sentrava::aac {

struct SbrCodeword {
  std::uint8_t length;
  std::uint32_t code;
};

// The ten SBR codebooks of ISO/IEC 14496-3 (the SBR Huffman tables of Annex 4.A), in the standard's
// order, and the parametric-stereo codebooks (subclause 8.6.4) behind them.
enum class SbrBook : int {
  kTEnv15 = 0,   // t_huffman_env_1_5dB
  kFEnv15,       // f_huffman_env_1_5dB
  kTEnvBal15,    // t_huffman_env_bal_1_5dB
  kFEnvBal15,    // f_huffman_env_bal_1_5dB
  kTEnv30,       // t_huffman_env_3_0dB
  kFEnv30,       // f_huffman_env_3_0dB
  kTEnvBal30,    // t_huffman_env_bal_3_0dB
  kFEnvBal30,    // f_huffman_env_bal_3_0dB
  kTNoise30,     // t_huffman_noise_3_0dB
  kTNoiseBal30,  // t_huffman_noise_bal_3_0dB
  kPsIidDf,      // IID, frequency-differential
  kPsIidDt,      // IID, time-differential
  kPsIidDfFine,  // IID fine quantisation, frequency-differential
  kPsIidDtFine,  // IID fine quantisation, time-differential
  kPsIccDf,      // ICC, frequency-differential
  kPsIccDt,      // ICC, time-differential
  kCount
};

// The codewords of a book, value -lav first.
const SbrCodeword* sbrBookCodewords(SbrBook book, int* count, int* lav);
const std::int8_t* sbrBookTree(SbrBook book);

// Builds a tree from codewords of values -lav .. lav; returns the entries written or -1 when
// the code is not a complete prefix code that fits.
int sbrBuildTree(const SbrCodeword* codes, int count, int lav, std::int8_t* tree, int capacity);

int sbr_huffman_decode(const std::int8_t* tree, SbrBitReader* reader);

}  // namespace sentrava::aac
