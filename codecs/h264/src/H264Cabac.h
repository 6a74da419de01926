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
  int32_t bmi2;         // 1: the residual blocks run their BMI2 set, 0 not, -1 not chosen yet
  uint8_t states[kH264CabacContextCount];
};

// Table 9-44: rangeTabLPS by pStateIdx (rows) and qCodIRangeIdx (columns). Defined here so
// the decision's look-up addresses the table directly rather than through the global offset
// table of a position-independent program.
inline constexpr uint8_t kH264RangeTabLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};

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

// A condition the compiler is told not to branch on: bins of even odds would mispredict.
[[gnu::always_inline]] inline bool h264_cabac_unpredictable(bool condition) {
#if defined(__has_builtin)
#if __has_builtin(__builtin_unpredictable)
  return __builtin_unpredictable(condition);
#endif
#endif
  return condition;
}

// One byte into the engine's value: the next of the slice data, or a zero byte past its end.
template <class E>
[[gnu::always_inline]] inline void h264_cabac_load_byte(E* e) {
  uint32_t byte = 0;
  if (e->next < e->end) {
    byte = *e->next++;
  } else {
    ++e->pastEnd;
  }
  e->value = (e->value << 8) | byte;
  e->bits += 8;
}

// The refill after a bin: with the pre-fetched bits run out, two bytes while two are left, else
// one (a zero byte past the end). A bin takes 7 bits at most (codIRange is 2 or more before
// renormalisation) and leaves `bits` at 0 or more, so one step always suffices, without the
// loop of `h264_cabac_fill`.
template <class E>
[[gnu::always_inline]] inline void h264_cabac_refill(E* e) {
  if (e->bits >= 0) [[likely]]
    return;
  if (e->end - e->next >= 2) [[likely]] {
    e->value = (e->value << 16) | (uint32_t(e->next[0]) << 8) | e->next[1];
    e->next += 2;
    e->bits += 16;
    return;
  }
  h264_cabac_load_byte(e);
}

// Makes at least `need` bits (<= 24) pre-fetched; beyond the end of the slice data the engine
// reads zero bytes. `E` is the engine or a cursor. With two bytes or more left and the
// pre-fetched bits run out, two bytes come in at once (`value` is below 2^(10 + bits) then, a
// bypass bin's extra bit included, so 16 more bits fit); zero bytes past the end are fed one
// at a time as before.
template <class E>
[[gnu::always_inline]] inline void h264_cabac_fill(E* e, int need) {
  while (e->bits < need) {
    if (e->bits < 0)
      h264_cabac_refill(e);
    else
      h264_cabac_load_byte(e);
  }
}

// The renormalisation shift of a codIRange of 2..511: doubled that many times it is 256..511.
constexpr uint8_t h264_cabac_lps_shift(uint32_t lps) { return uint8_t(std::countl_zero(lps) - 23); }

// Everything a decision needs from its context state and qCodIRangeIdx in one entry, so that a
// bin takes one index and reads its fields at fixed offsets from it: rangeTabLPS (Table 9-44)
// and the state after either path (Table 9-45, `kH264CabacNextState`). The entry of a state and
// qCodIRangeIdx q sits at 4 * state + 4 + q, the index that 4 * state + (codIRange >> 6) gives
// for a codIRange of 256..511 with no mask (entries 0..3 are unused); bit 0 of the state (the
// last bin) picks nothing, so both of its values hold the same entries.
struct H264CabacDecisionEntry {
  uint8_t lps;
  uint8_t nextMps;
  uint8_t nextLps;
  uint8_t unused;
};
// The ctxIdxInc of coeff_abs_level_minus1 (clause 9.3.3.1.3) as a node of the levels decoded
// so far in the block (in reverse scan order): nodes 0..3 while none was above 1, numbering
// the levels of 1 (numDecodAbsLevelEq1, 3 for three or more); nodes 4..7 once one was above 1,
// numDecodAbsLevelGt1 - 1 above 4 (3 for four or more). Built from the clause's formulas.
struct H264CabacLevelNodes {
  uint8_t firstInc[8];    // the first bin: 0 after a level above 1, else Min(4, 1 + Eq1)
  uint8_t restInc[2][8];  // the other prefix bins, [ctxBlockCat == 3]: 5 + Min(4 - cat3, Gt1)
  uint8_t afterOne[8];    // the node after a level of 1
  uint8_t afterMore[8];   // the node after a level above 1
};
constexpr H264CabacLevelNodes h264_cabac_level_nodes() {
  H264CabacLevelNodes t{};
  for (int node = 0; node < 8; ++node) {
    int eq1 = node < 4 ? node : 0;
    int gt1 = node < 4 ? 0 : node - 3;
    t.firstInc[node] = uint8_t(gt1 != 0 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4));
    for (int dc = 0; dc < 2; ++dc) t.restInc[dc][node] = uint8_t(5 + (gt1 < 4 - dc ? gt1 : 4 - dc));
    t.afterOne[node] = uint8_t(node < 4 ? (node + 1 < 3 ? node + 1 : 3) : node);
    t.afterMore[node] = uint8_t(node < 4 ? 4 : (node + 1 < 7 ? node + 1 : 7));
  }
  return t;
}

// The renormalisation shift of every codIRange 0..511 follows in the same object, so that the
// decision finds it by one load from the base it already holds.
struct H264CabacDecisionTable {
  H264CabacDecisionEntry v[4 + 256 * 4];
  uint8_t shift[512];
  // The level nodes of the residual blocks, in the same object for the same reason: the level
  // loop reads them from the base it holds for the decisions.
  H264CabacLevelNodes levelNodes;
};
constexpr H264CabacDecisionTable h264_cabac_decision_table() {
  H264CabacDecisionTable t{};
  for (int s = 0; s < 256; ++s)
    for (int q = 0; q < 4; ++q) {
      H264CabacDecisionEntry& e = t.v[4 * s + 4 + q];
      e.lps = kH264RangeTabLps[s >> 2][q];
      e.nextMps = kH264CabacNextState.v[2 * (s >> 1)];
      e.nextLps = kH264CabacNextState.v[2 * (s >> 1) + 1];
    }
  for (int r = 0; r < 512; ++r) t.shift[r] = h264_cabac_lps_shift(uint32_t(r));
  t.levelNodes = h264_cabac_level_nodes();
  return t;
}
inline constexpr H264CabacDecisionTable kH264CabacDecision = h264_cabac_decision_table();
inline constexpr const H264CabacLevelNodes& kH264CabacLevelNodes = kH264CabacDecision.levelNodes;
// The entry of context state `state` for a codIRange of 256..511.
[[gnu::always_inline]] inline const H264CabacDecisionEntry& h264_cabac_decision_entry(
    uint32_t state, uint32_t range) {
  return kH264CabacDecision.v[4 * state + (range >> 6)];
}

// One bin with context state `state` (clause 9.3.3.2.1), without branches on the bin: it runs
// for nearly every bin, and the bins of residual blocks are not predictable. The comparison
// only selects the path's codIRange, codIOffset and next state; the renormalisation shift that
// brings the selected codIRange back to 256..511 comes from the table by that codIRange (one
// load, where the count of leading zeros takes three instructions without LZCNT).
//
// `h264_cabac_decide_state` takes the context state's value, read before (so that a loop can
// load it ahead, off the chain of bins), stores the state after the bin at `store` and returns
// it (the bin in bit 0).
template <class E>
[[gnu::always_inline]] inline uint32_t h264_cabac_decide_state(E* e, uint32_t state,
                                                               uint8_t* store) {
  const H264CabacDecisionEntry& t = h264_cabac_decision_entry(state, e->range);
  uint32_t lps = t.lps;
  uint32_t mps = e->range - lps;
  // codIOffset >= codIRange (both scaled by the pre-fetched bits): the LPS path.
  uint32_t scaled = mps << e->bits;
  bool isLps = h264_cabac_unpredictable(e->value >= scaled);
  e->value = isLps ? e->value - scaled : e->value;
  uint32_t range = isLps ? lps : mps;
  uint32_t next = isLps ? t.nextLps : t.nextMps;
  *store = uint8_t(next);
  // Renormalisation: codIRange back to 256 or more.
  uint32_t shift = kH264CabacDecision.shift[range];
  e->range = range << shift;
  e->bits -= int32_t(shift);
  h264_cabac_refill(e);
  return next;
}
template <class E>
[[gnu::always_inline]] inline int32_t h264_cabac_decide(E* e, uint8_t* state) {
  return int32_t(h264_cabac_decide_state(e, *state, state) & 1);
}

// One bypass bin (clause 9.3.3.2.3).
template <class E>
[[gnu::always_inline]] inline int32_t h264_cabac_bypass(E* e) {
  e->bits -= 1;
  h264_cabac_refill(e);
  uint32_t scaled = e->range << e->bits;
  // A select, not a branch: signs and suffix bits are even odds.
  uint32_t one = e->value >= scaled ? 1u : 0u;
  e->value = one ? e->value - scaled : e->value;
  return int32_t(one);
}

// end_of_slice_flag and the I_PCM terminate bin (clause 9.3.3.2.2). After a bin of 1 the
// engine is left as it stands, for `h264_cabac_pcm_start`.
template <class E>
[[gnu::always_inline]] inline int32_t h264_cabac_terminate(E* e) {
  e->range -= 2;
  if ((e->value >> e->bits) >= e->range) return 1;
  if (e->range < 256) {
    e->range <<= 1;
    e->bits -= 1;
    h264_cabac_refill(e);
  }
  return 0;
}

// The k-th order Exp-Golomb suffix in bypass bins; -1 when its prefix runs past `maxPrefix`.
template <class E>
[[gnu::always_inline]] inline int32_t h264_cabac_exp_golomb(E* e, int k, int maxPrefix) {
  int32_t value = 0;
  int prefix = 0;
  while (h264_cabac_bypass(e)) {
    value += 1 << k;
    ++k;
    if (++prefix > maxPrefix) return -1;
  }
  while (k--) value += h264_cabac_bypass(e) << k;
  return value;
}

// One bin with context ctxIdx.
inline int32_t h264_cabac_decode_decision(H264CabacEngine* e, int32_t ctxIdx) {
  return h264_cabac_decide(e, &e->states[ctxIdx]);
}
inline int32_t h264_cabac_decode_bypass(H264CabacEngine* e) { return h264_cabac_bypass(e); }
inline int32_t h264_cabac_decode_terminate(H264CabacEngine* e) { return h264_cabac_terminate(e); }

// The bins of one or more syntax elements with the engine's registers in a local copy,
// written back when it goes out of scope. Its address is never stored and its members are
// inline, so the registers stay in machine registers across the context states' stores.
class H264CabacBins {
 public:
  explicit H264CabacBins(H264CabacEngine* engine)
      : engine_(engine), e_(h264_cabac_cursor(engine)), states_(engine->states) {}
  ~H264CabacBins() { h264_cabac_store(engine_, e_); }
  H264CabacBins(const H264CabacBins&) = delete;
  H264CabacBins& operator=(const H264CabacBins&) = delete;
  [[gnu::always_inline]] int32_t bin(int ctx) { return h264_cabac_decide(&e_, &states_[ctx]); }
  // A context of the run of contexts at `base` (a syntax element's ctxIdxOffset).
  [[gnu::always_inline]] int32_t bin(uint8_t* base, int inc) {
    return h264_cabac_decide(&e_, base + inc);
  }
  // A context whose state `state` was read ahead from `store`; the state after the bin
  // returned, the bin in bit 0.
  [[gnu::always_inline]] uint32_t binOfState(uint32_t state, uint8_t* store) {
    return h264_cabac_decide_state(&e_, state, store);
  }
  [[gnu::always_inline]] int32_t bypass() { return h264_cabac_bypass(&e_); }
  [[gnu::always_inline]] int32_t terminate() { return h264_cabac_terminate(&e_); }
  [[gnu::always_inline]] int32_t expGolomb(int k, int maxPrefix) {
    return h264_cabac_exp_golomb(&e_, k, maxPrefix);
  }

 private:
  H264CabacEngine* engine_;
  H264CabacCursor e_;
  uint8_t* states_;
};
// The byte where I_PCM samples start after a terminate bin of 1 (clause 9.3.1.2).
const uint8_t* h264_cabac_pcm_start(const H264CabacEngine* e);

// Initialises the 1031 states (clause 9.3.1.1) for slice type code 0 P/SP, 1 B, 2 I/SI, the
// cabac_init_idc (P and B) and SliceQP_Y clipped to 0..51.
void h264_cabac_init_contexts(uint8_t* states, int32_t sliceType, int32_t cabacInitIdc, int32_t qp);
// The (m, n) pair of context ctxIdx (Tables 9-12 to 9-33) for cabac_init_idc 0..2 or 3 for I
// slices; false for contexts the table gives no pair (276, the end_of_slice context).
bool h264_cabac_init_pair(int32_t ctxIdx, int32_t initIdc, int32_t* m, int32_t* n);
