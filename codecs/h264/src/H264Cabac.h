// The CABAC arithmetic decoding engine (ITU-T H.264 clause 9.3.3.2) and the initialisation of
// its context variables (clause 9.3.1.1).
//
// A context state is one byte: 4 * pStateIdx + 2 * valMPS, bit 0 the last bin decoded with it.
#pragma once

#include <bit>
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

// Table 9-44 (rangeTabLPS) by pStateIdx and qCodIRangeIdx.
extern const uint8_t kH264RangeTabLps[64][4];

// Table 9-45: transIdxLPS and transIdxMPS by pStateIdx.
inline constexpr uint8_t kH264TransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
inline constexpr uint8_t kH264TransIdxMps[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 62, 63};

// The state after a bin, by 2 * (state >> 1) + (1 for the least probable symbol): Table
// 9-45's transitions with the valMPS switch at pStateIdx 0, the bin in bit 0.
struct H264CabacNextStates {
  uint8_t v[256];
};
constexpr H264CabacNextStates h264_cabac_next_states() {
  H264CabacNextStates n{};
  for (int i = 0; i < 128; ++i) {
    int p = i >> 1, mps = i & 1;
    n.v[2 * i] = uint8_t(4 * kH264TransIdxMps[p] + 2 * mps + mps);
    int mpsAfterLps = p == 0 ? mps ^ 1 : mps;
    n.v[2 * i + 1] = uint8_t(4 * kH264TransIdxLps[p] + 2 * mpsAfterLps + (mps ^ 1));
  }
  return n;
}
inline constexpr H264CabacNextStates kH264CabacNextState = h264_cabac_next_states();

// Starts the engine at the first byte of the slice data (clause 9.3.1.2).
void h264_cabac_init_engine(H264CabacEngine* e, const uint8_t* data, const uint8_t* end);
// The engine's registers without the context states: a hot loop keeps them in a local copy
// (`h264_cabac_cursor` / `h264_cabac_store`), where the stores of context states cannot be
// taken to change them, so they stay in machine registers between bins.
struct H264CabacCursor {
  uint32_t range;
  uint32_t value;
  int32_t bits;
  const uint8_t* next;
  const uint8_t* end;
  int32_t pastEnd;
};

inline H264CabacCursor h264_cabac_cursor(const H264CabacEngine* e) {
  return {e->range, e->value, e->bits, e->next, e->end, e->pastEnd};
}
inline void h264_cabac_store(H264CabacEngine* e, const H264CabacCursor& c) {
  e->range = c.range;
  e->value = c.value;
  e->bits = c.bits;
  e->next = c.next;
  e->end = c.end;
  e->pastEnd = c.pastEnd;
}

// Makes at least `need` bits (<= 24) pre-fetched; beyond the end of the slice data the engine
// reads zero bytes. `E` is the engine or a cursor. With two bytes or more left and the
// pre-fetched bits run out, two bytes come in at once (`value` is below 2^(10 + bits) then, a
// bypass bin's extra bit included, so 16 more bits fit); zero bytes past the end are fed one
// at a time as before.
template <class E>
[[gnu::always_inline]] inline void h264_cabac_fill(E* e, int need) {
  while (e->bits < need) {
    if (e->bits < 0 && e->end - e->next >= 2) [[likely]] {
      e->value = (e->value << 16) | (uint32_t(e->next[0]) << 8) | e->next[1];
      e->next += 2;
      e->bits += 16;
      continue;
    }
    uint32_t byte = 0;
    if (e->next < e->end) {
      byte = *e->next++;
    } else {
      ++e->pastEnd;
    }
    e->value = (e->value << 8) | byte;
    e->bits += 8;
  }
}

// One bin with context state `state` (clause 9.3.3.2.1), without branches on the bin: it runs
// for nearly every bin, and the bins of residual blocks are not predictable.
template <class E>
[[gnu::always_inline]] inline int32_t h264_cabac_decide(E* e, uint8_t* state) {
  uint32_t s = *state;
  uint32_t lps = kH264RangeTabLps[s >> 2][(e->range >> 6) & 3];
  uint32_t range = e->range - lps;
  // codIOffset >= codIRange (both scaled by the pre-fetched bits): the LPS path.
  uint32_t scaled = range << e->bits;
  uint32_t isLps = e->value >= scaled ? 1u : 0u;
  uint32_t mask = 0u - isLps;
  e->value -= scaled & mask;
  range ^= (range ^ lps) & mask;
  uint32_t next = kH264CabacNextState.v[2 * (s >> 1) + isLps];
  *state = uint8_t(next);
  // Renormalisation: codIRange back to 256 or more (a shift of 0 when it is).
  // (range is 2 at least, so the count needs no zero case.)
  int shift = __builtin_clz(range) - 23;
  e->range = range << shift;
  e->bits -= shift;
  if (e->bits < 0) h264_cabac_fill(e, 0);
  return int32_t(next & 1);
}

// One bypass bin (clause 9.3.3.2.3).
template <class E>
[[gnu::always_inline]] inline int32_t h264_cabac_bypass(E* e) {
  e->bits -= 1;
  h264_cabac_fill(e, 0);
  uint32_t scaled = e->range << e->bits;
  if (e->value >= scaled) {
    e->value -= scaled;
    return 1;
  }
  return 0;
}

// One bin with context ctxIdx.
inline int32_t h264_cabac_decode_decision(H264CabacEngine* e, int32_t ctxIdx) {
  return h264_cabac_decide(e, &e->states[ctxIdx]);
}
inline int32_t h264_cabac_decode_bypass(H264CabacEngine* e) { return h264_cabac_bypass(e); }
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
