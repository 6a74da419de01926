// The CABAC arithmetic decoding engine (ITU-T H.264 clause 9.3.3.2) and the initialisation of
// its context variables (clause 9.3.1.1).
//
// A context state is one byte: 4 * pStateIdx + 2 * valMPS, bit 0 the last bin decoded with it.
#pragma once

#include <cstdint>

constexpr int kH264CabacContextCount = 1031;

struct H264CabacEngine {
  uint32_t range;       // codIRange, 9 bits
  uint32_t value;       // codIOffset, scaled up by `bits` pre-fetched bits
  int32_t bits;         // bits of `value` below codIOffset's 9 bits
  const uint8_t* next;  // next byte to load
  const uint8_t* end;   // one past the slice data
  int32_t pastEnd;      // zero bytes fed beyond the end
  uint8_t states[kH264CabacContextCount];
};

// Table 9-44 (rangeTabLPS) by pStateIdx and qCodIRangeIdx, and Table 9-45 (transIdxLPS,
// transIdxMPS) by pStateIdx.
extern const uint8_t kH264RangeTabLps[64][4];
extern const uint8_t kH264TransIdxLps[64];
extern const uint8_t kH264TransIdxMps[64];

// Starts the engine at the first byte of the slice data (clause 9.3.1.2).
void h264_cabac_init_engine(H264CabacEngine* e, const uint8_t* data, const uint8_t* end);
// One bin with context ctxIdx (clause 9.3.3.2.1).
int32_t h264_cabac_decode_decision(H264CabacEngine* e, int32_t ctxIdx);
// One bypass bin (clause 9.3.3.2.3).
int32_t h264_cabac_decode_bypass(H264CabacEngine* e);
// end_of_slice_flag and the I_PCM terminate bin (clause 9.3.3.2.2).
int32_t h264_cabac_decode_terminate(H264CabacEngine* e);
// The byte where I_PCM samples start after a terminate bin of 1 (clause 9.3.1.2).
const uint8_t* h264_cabac_pcm_start(const H264CabacEngine* e);

// Initialises the 1031 states (clause 9.3.1.1) for slice type code 0 P/SP, 1 B, 2 I/SI, the
// cabac_init_idc (P and B) and SliceQP_Y clipped to 0..51.
void h264_cabac_init_contexts(uint8_t* states, int32_t sliceType, int32_t cabacInitIdc, int32_t qp);
// The (m, n) pair of context ctxIdx (Tables 9-12 to 9-33) for cabac_init_idc 0..2 or 3 for I
// slices; false for contexts the table gives no pair (276, the end_of_slice context).
bool h264_cabac_init_pair(int32_t ctxIdx, int32_t initIdc, int32_t* m, int32_t* n);
