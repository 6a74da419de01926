// The macroblock-layer syntax elements of CABAC slices (ITU-T H.264 clauses 9.3.2, 9.3.3.1).
#include "H264CabacSyntax.h"

#include <cstddef>

#include "H264IntraModes.h"
#include "H264LoopHints.h"
#include "H264MbFlags.h"
#include "H264Motion.h"

// Table 9-43, ctxIdxInc for ctxBlockCat 5 by scan position 0..62: significant_coeff_flag of
// frame coded and of field coded blocks, and last_significant_coeff_flag (both); entry 63 of
// each row only pads it (the significance map reads the state after the last position).
constexpr uint8_t kH264Sig8x8CtxInc[2][64] = {
    {0,  1,  2, 3, 4, 5,  5,  4,  4,  3, 3, 4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
     3,  6,  7, 7, 7, 8,  9,  10, 9,  8, 7, 7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
     14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9,  11, 12, 13, 11, 14, 10, 12, 0},
    {0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7, 8,  4,  5,  6,  9,  10, 10, 8,
     11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9, 10, 10, 8,  11, 12, 11, 9,  9,
     10, 10, 8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9, 9,  10, 10, 14, 14, 14, 14, 14, 0}};
constexpr uint8_t kH264Last8x8CtxInc[64] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 0};

namespace {

// ctxIdxOffset + ctxBlockCatOffset of the significance, last and level elements by category,
// frame (0) and field (1) coded (Table 9-34).
constexpr int16_t kSigBase[2][6] = {{105, 120, 134, 149, 152, 402}, {277, 292, 306, 321, 324, 436}};
constexpr int16_t kLastBase[2][6] = {{166, 181, 195, 210, 213, 417},
                                     {338, 353, 367, 382, 385, 451}};
constexpr int16_t kLevelBase[6] = {227, 237, 247, 257, 266, 426};

// A context state read ahead, held as a full register: the compiler otherwise selects between
// two such bytes as bytes and widens the one chosen again, an instruction more a bin.
[[gnu::always_inline]] inline uint32_t stateAhead(const uint8_t* at) {
  uint32_t state = *at;
#if defined(__GNUC__)
  asm("" : "+r"(state));
#endif
  return state;
}

// The last contexts of the 4x4 and DC categories follow their significance contexts by 61,
// frame and field alike.
constexpr int kLastAfterSig = 61;
static_assert([] {
  for (int field = 0; field < 2; ++field)
    for (int c = 0; c < 5; ++c)
      if (kLastBase[field][c] - kSigBase[field][c] != kLastAfterSig) return false;
  return true;
}());

// The contexts of the bins that may follow one at position i of an 8x8 block, as offsets from
// its significance contexts (its last contexts follow those 15, frame and field alike): the
// significance flag at i + 1 and the last flag at i.
struct Sig8x8Step {
  uint8_t sigNext;
  uint8_t lastHere;
};
static_assert(kLastBase[0][5] - kSigBase[0][5] == 15 && kLastBase[1][5] - kSigBase[1][5] == 15);
struct Sig8x8Steps {
  Sig8x8Step v[2][63];
};
constexpr Sig8x8Steps kSig8x8Steps = [] {
  Sig8x8Steps t{};
  for (int field = 0; field < 2; ++field)
    for (int i = 0; i < 63; ++i)
      t.v[field][i] = {kH264Sig8x8CtxInc[field][i + 1], uint8_t(15 + kH264Last8x8CtxInc[i])};
  return t;
}();

// The bins of syntax elements on the engine's registers in a local copy (H264CabacBins).
class Bins : public H264CabacBins {
 public:
  explicit Bins(H264SliceDecoder* d) : H264CabacBins(&d->cabac) {}
};

// The bins compiled twice: for any x86-64 processor and for processors with BMI2, whose
// variable shifts (the scaled codIRange, the renormalisation, qCodIRangeIdx) take their count
// in any register and leave their source intact, three moves fewer a bin. `Body` is inlined
// into each; `onChosenSet` runs the set the engine chose (`H264CabacEngine::bmi2`).
#if defined(__x86_64__) && defined(__clang__)
#define H264_CABAC_TARGET_BMI2 [[gnu::target("bmi2")]]
#else
#define H264_CABAC_TARGET_BMI2
#endif
template <auto Body, class... A>
[[gnu::noinline]] auto plainSet(A... a) {
  return Body(a...);
}
template <auto Body, class... A>
[[gnu::noinline]] H264_CABAC_TARGET_BMI2 auto bmi2Set(A... a) {
  return Body(a...);
}
template <auto Body, class... A>
[[gnu::always_inline]] inline auto onChosenSet(H264SliceDecoder* d, A... a) {
  return d->cabac.bmi2 == 1 ? bmi2Set<Body>(d, a...) : plainSet<Body>(d, a...);
}

}  // namespace

int32_t h264_cabac_decode_mb_skip_flag(H264SliceDecoder* d, bool bSlice) {
  int inc = (d->mbA && !(d->mbA->flags & kMbSkip)) + (d->mbB && !(d->mbB->flags & kMbSkip));
  return h264_cabac_decode_decision(&d->cabac, (bSlice ? 24 : 11) + inc);
}

int32_t h264_cabac_decode_mb_field_flag(H264SliceDecoder* d) {
  int inc = (d->mbA && (d->mbA->flags & kMbField)) + (d->mbB && (d->mbB->flags & kMbField));
  return h264_cabac_decode_decision(&d->cabac, 70 + inc);
}

namespace {

// The I type after its first bin of 1 (Table 9-36): I_PCM by the terminate bin, else the
// I_16x16 type from the bins with contexts k + 3 .. k + 7 (`neighbours`, I slices) or
// k + 1 .. k + 3 (P and B slices).
[[gnu::always_inline]] inline int32_t intraTypeRest(Bins& bins, int32_t k, bool neighbours) {
  if (bins.terminate()) return 25;
  int b2, b3, b4 = 0, b5, b6;
  if (neighbours) {
    b2 = bins.bin(k + 3);
    b3 = bins.bin(k + 4);
    if (b3) b4 = bins.bin(k + 5);
    b5 = bins.bin(k + 6);
    b6 = bins.bin(k + 7);
  } else {
    b2 = bins.bin(k + 1);
    b3 = bins.bin(k + 2);
    if (b3) b4 = bins.bin(k + 2);
    b5 = bins.bin(k + 3);
    b6 = bins.bin(k + 3);
  }
  return 1 + 12 * b2 + 4 * (b3 ? 1 + b4 : 0) + 2 * b5 + b6;
}

// The I type of an I slice, whose first bin depends on A and B.
[[gnu::always_inline]] inline int32_t intraTypeI(H264SliceDecoder* d, Bins& bins) {
  int inc = (d->mbA && !(d->mbA->flags & kMbINxN)) + (d->mbB && !(d->mbB->flags & kMbINxN));
  if (!bins.bin(3 + inc)) return 0;
  return intraTypeRest(bins, 3, true);
}

// The I type as the suffix of a P or B type, with ctxIdxOffset k.
[[gnu::always_inline]] inline int32_t intraTypeSuffix(Bins& bins, int32_t k) {
  if (!bins.bin(k)) return 0;
  return intraTypeRest(bins, k, false);
}

}  // namespace

int32_t h264_cabac_mb_type_intra(H264SliceDecoder* d, int32_t k, bool neighbours) {
  Bins bins(d);
  return neighbours ? intraTypeI(d, bins) : intraTypeSuffix(bins, k);
}

[[gnu::always_inline]] static inline int32_t mbTypeBins(H264SliceDecoder* d, int32_t sliceKind) {
  Bins bins(d);
  if (sliceKind == 2 || sliceKind == 4) return intraTypeI(d, bins);
  if (sliceKind != 1) {  // P (Table 9-37)
    if (bins.bin(14)) return 5 + intraTypeSuffix(bins, 17);
    if (bins.bin(15)) return 2 - bins.bin(17);
    return 3 * bins.bin(16);
  }
  // B (Table 9-37).
  int inc = (d->mbA && !(d->mbA->flags & kMbDirect)) + (d->mbB && !(d->mbB->flags & kMbDirect));
  if (!bins.bin(27 + inc)) return 0;
  if (!bins.bin(30)) return 1 + bins.bin(32);
  int v = bins.bin(31) << 3;
  v |= bins.bin(32) << 2;
  v |= bins.bin(32) << 1;
  v |= bins.bin(32);
  if (v < 8) return v + 3;
  if (v == 13) return 23 + intraTypeSuffix(bins, 32);
  if (v == 14) return 11;
  if (v == 15) return 22;
  return 2 * v + bins.bin(32) - 4;
}
int32_t h264_cabac_mb_type(H264SliceDecoder* d, int32_t sliceKind) { return onChosenSet<mbTypeBins>(d, sliceKind); }

[[gnu::always_inline]] static inline bool intraModesBins(H264SliceDecoder* d) {
  Bins bins(d);
  if ((d->mb.flags & kMbINxN) && !h264_read_intra_nxn_modes(d, [&bins] {
        if (bins.bin(68)) return -1;
        // rem_intra_pred_mode's three bins, least significant first, one body.
        int rem = 0;
        H264_LOOP_ROLLED
        for (int i = 0; i < 3; ++i) rem |= bins.bin(69) << i;
        return rem;
      }))
    return false;
  if (d->chromaFormat == 1 || d->chromaFormat == 2) {
    auto cond = [](const H264MbInfo* m) {
      return m && (m->flags & (kMbINxN | kMbI16x16)) && m->intraChromaMode != 0;
    };
    int mode = 0;
    if (bins.bin(64 + cond(d->mbA) + cond(d->mbB))) {
      mode = 1;
      if (bins.bin(67)) mode = 2 + bins.bin(67);
    }
    d->mb.intraChromaMode = uint8_t(mode);
  }
  return true;
}
bool h264_cabac_intra_modes(H264SliceDecoder* d) { return onChosenSet<intraModesBins>(d); }

[[gnu::always_inline]] static inline void subMbTypesBins(H264SliceDecoder* d, bool bSlice, int32_t types[4]) {
  Bins bins(d);
  for (int i = 0; i < 4; ++i) {
    if (!bSlice) {
      types[i] = bins.bin(21) ? 0 : !bins.bin(22) ? 1 : bins.bin(23) ? 2 : 3;
      continue;
    }
    if (!bins.bin(36)) {
      types[i] = 0;
      continue;
    }
    if (!bins.bin(37)) {
      types[i] = 1 + bins.bin(39);
      continue;
    }
    int base = 3;
    if (bins.bin(38)) {
      if (bins.bin(39)) {
        types[i] = 11 + bins.bin(39);
        continue;
      }
      base = 7;
    }
    int v = bins.bin(39) << 1;
    types[i] = base + (v | bins.bin(39));
  }
}
void h264_cabac_sub_mb_types(H264SliceDecoder* d, bool bSlice, int32_t types[4]) { onChosenSet<subMbTypesBins>(d, bSlice, types); }

int32_t h264_cabac_transform_8x8_flag(H264SliceDecoder* d) {
  int inc =
      (d->mbA && (d->mbA->flags & kMbTransform8x8)) + (d->mbB && (d->mbB->flags & kMbTransform8x8));
  return h264_cabac_decode_decision(&d->cabac, 399 + inc);
}

[[gnu::always_inline]] static inline int32_t cbpBins(H264SliceDecoder* d) {
  // An unavailable neighbour reads as all luma blocks coded and no chroma.
  uint32_t cbpA = d->mbaff ? h264_mbaff_left_cbp(d) : d->mbA ? d->mbA->cbp : 0x0F;
  uint32_t cbpB = d->mbB ? d->mbB->cbp : 0x0F;
  int32_t cbp = 0;
  Bins bins(d);
  for (int b8 = 0; b8 < 4; ++b8) {
    uint32_t left = (b8 & 1) ? uint32_t(cbp) >> (b8 - 1) : cbpA >> (b8 + 1);
    uint32_t above = b8 >= 2 ? uint32_t(cbp) >> (b8 - 2) : cbpB >> (b8 + 2);
    int condA = (left & 1) ? 0 : 1;
    int condB = (above & 1) ? 0 : 1;
    cbp |= bins.bin(73 + condA + 2 * condB) << b8;
  }
  if (d->chromaFormat == 1 || d->chromaFormat == 2) {
    uint32_t chromaA = d->mbA ? d->mbA->cbp >> 4 : 0;
    uint32_t chromaB = d->mbB ? d->mbB->cbp >> 4 : 0;
    if (bins.bin(77 + (chromaA != 0) + 2 * (chromaB != 0)))
      cbp |= (1 + bins.bin(81 + (chromaA == 2) + 2 * (chromaB == 2))) << 4;
  }
  return cbp;
}
int32_t h264_cabac_cbp(H264SliceDecoder* d) { return onChosenSet<cbpBins>(d); }

[[gnu::always_inline]] static inline int32_t refIdxBins(H264SliceDecoder* d, int list, int block) {
  int cell = h264_mv_cell(block);
  bool b = d->context->sliceType == 1 || d->context->sliceType == 6;
  int condA = d->refGrid[list][cell - 1] > 0 && !(b && d->directGrid[cell - 1]);
  int condB = d->refGrid[list][cell - 16] > 0 && !(b && d->directGrid[cell - 16]);
  Bins bins(d);
  if (!bins.bin(54 + condA + 2 * condB)) return 0;
  if (!bins.bin(58)) return 1;
  int32_t ref = 2;
  while (bins.bin(59)) {
    if (++ref > 31) return kH264CabacRunTooLong;
  }
  return ref;
}
int32_t h264_cabac_ref_idx(H264SliceDecoder* d, int list, int block) { return onChosenSet<refIdxBins>(d, list, block); }

[[gnu::always_inline]] static inline bool mvdBins(H264SliceDecoder* d, int list, int block, int16_t mvd[2]) {
  int cell = h264_mv_cell(block);
  Bins bins(d);
  for (int k = 0; k < 2; ++k) {
    int base = k ? 47 : 40;
    int sum = d->mvdGrid[list][cell - 1][k] + d->mvdGrid[list][cell - 16][k];
    int inc = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
    if (!bins.bin(base + inc)) {
      mvd[k] = 0;
      continue;
    }
    // Prefix bins 1 to 3 take contexts of their own; bins 4 to 8 share the last, whose state
    // goes from bin to bin in a register, not back through the store just made. The loops stay
    // loops: each bin is about 110 bytes with its refill, and the later bins of a prefix run
    // for few vectors, so unrolled copies would hold the cache for little work.
    int32_t value = 1;
    H264_LOOP_ROLLED
    while (value < 4 && bins.bin(base + value + 2)) ++value;
    if (value == 4) {
      uint8_t* at = d->cabac.states + base + 6;
      uint32_t state = *at;
      H264_LOOP_ROLLED
      while (value < 9) {
        state = bins.binOfState(state, at);
        if (!(state & 1)) break;
        ++value;
      }
    }
    if (value >= 9) {
      // The vector range of every level keeps the suffix below 2^15.
      int32_t suffix = bins.expGolomb(3, 15);
      if (suffix < 0) return false;
      value += suffix;
    }
    mvd[k] = int16_t(bins.bypass() ? -value : value);
  }
  return true;
}
bool h264_cabac_mvd(H264SliceDecoder* d, int list, int block, int16_t mvd[2]) { return onChosenSet<mvdBins>(d, list, block, mvd); }

[[gnu::always_inline]] static inline int32_t qpDeltaBins(H264SliceDecoder* d) {
  Bins bins(d);
  if (!bins.bin(60 + (d->prevQpDelta != 0))) return 0;
  int32_t k = 1;
  // Within the standard's range k is at most 2 * (26 + QpBdOffsetY / 2) (Table 9-3).
  int32_t limit = 52 + d->qpBdOffsetY;
  int ctx = 62;
  while (bins.bin(ctx)) {
    ctx = 63;
    if (++k > limit) return kH264InvalidCode;
  }
  return (k & 1) ? (k + 1) / 2 : -(k / 2);
}
int32_t h264_cabac_mb_qp_delta(H264SliceDecoder* d) { return onChosenSet<qpDeltaBins>(d); }

namespace {

// The scale of 4x4 and chroma DC blocks stored without dequantisation (DC levels, transform
// bypass): 2^4, the levels' shift; for any coefficient index a scan may give (below 64).
constexpr struct UnitScale {
  int32_t v[64];
  constexpr UnitScale() : v{} {
    for (int32_t& x : v) x = 1 << 4;
  }
} kUnitScaleTable;
constexpr const int32_t* kUnitScale = kUnitScaleTable.v;

// The residual block of one kind of context increments (the significance map's): 8x8 blocks by
// their tables, the 4:2:2 chroma DC by pairs, the others by position.
enum class SigKind { kByPosition, kLuma8x8, kChromaDc422 };

template <SigKind Kind>
[[gnu::always_inline]] inline int32_t residualBlock(H264SliceDecoder* d, int32_t codedCtx,
                                                    H264CabacBlockCat cat, int32_t last,
                                                    int32_t qpDiv6, const uint8_t* scan,
                                                    const int32_t* scale, int16_t* coeffs) {
  int c = int(cat);
  int field = d->fieldScan ? 1 : 0;
  uint8_t* sigStates = d->cabac.states + kSigBase[field][c];
  uint8_t* lastStates = d->cabac.states + kLastBase[field][c];
  constexpr bool is8x8 = Kind == SigKind::kLuma8x8;
  uint8_t positions[64];
  // The engine's registers stay in a local copy for the whole block.
  Bins bins(d);
  if (codedCtx >= 0 && !bins.bin(codedCtx)) return 0;
  std::ptrdiff_t n = 0;  // pointer-wide: no widening at each store by it
  if constexpr (Kind == SigKind::kByPosition) {
    // Both flags of position i take context increment i, and after a bin at i the next bin is
    // either significant_coeff_flag at i + 1 or last_significant_coeff_flag at i (after a
    // significant coefficient). Both states are read while the bin at i is decided (each
    // context serves one bin of a block, so neither changes before it is used), and the bin
    // selects one of them without a branch: the significance bins, of about even odds, leave
    // no branch to mispredict but the block's end, and the next bin's state is a select after
    // the bin rather than a load. `coded` is 1 where the bin is a last flag (after a
    // significant coefficient), 0 where it is a significance flag. These blocks have 4
    // coefficients or more (`last` 3 or more), so the first bin is a significance flag.
    std::ptrdiff_t end = last;
    std::ptrdiff_t i = 0;
    uint32_t coded = 0;
    uint32_t state = sigStates[0];
    for (;;) {
      uint32_t sigNext = stateAhead(sigStates + i + 1);  // at i + 1 = last a state not used
      uint32_t lastHere = stateAhead(sigStates + i + kLastAfterSig);
      std::ptrdiff_t flag = std::ptrdiff_t(kLastAfterSig & -coded);  // this bin's: last or not
      uint32_t b = bins.binOfState(state, sigStates + flag + i) & 1;
      if (b & coded) break;  // last_significant_coeff_flag 1: the block ends at i
      // Past that test a bin of 1 is a significance flag: a coefficient at i, its last flag next.
      coded = b;
      positions[n] = uint8_t(i);
      n += coded;
      i = i + 1 - std::ptrdiff_t(coded);
      if (i == end) {  // no last flag of 1 before the last position: it is coded
        positions[n++] = uint8_t(end);
        break;
      }
      state = h264_cabac_unpredictable(coded != 0) ? lastHere : sigNext;
    }
  } else if constexpr (is8x8) {
    // The same order of bins, with the increments of Table 9-43; neighbouring positions may
    // share a significance context, whose state after a significance bin is then the next
    // bin's.
    const Sig8x8Step* steps = kSig8x8Steps.v[field];
    std::ptrdiff_t end = last;
    std::ptrdiff_t i = 0;
    uint32_t coded = 0;
    uint8_t* at = sigStates;
    uint32_t state = *at;
    for (;;) {
      uint8_t* sigNextAt = sigStates + steps[i].sigNext;
      uint8_t* lastHereAt = sigStates + steps[i].lastHere;
      uint32_t sigNext = stateAhead(sigNextAt);
      uint32_t lastHere = stateAhead(lastHereAt);
      bool same = sigNextAt == at;
      uint32_t after = bins.binOfState(state, at);
      uint32_t b = after & 1;
      if (b & coded) break;
      coded = b;
      positions[n] = uint8_t(i);
      n += coded;
      i = i + 1 - std::ptrdiff_t(coded);
      if (i == end) {
        positions[n++] = uint8_t(end);
        break;
      }
      sigNext = h264_cabac_unpredictable(same) ? after : sigNext;
      state = h264_cabac_unpredictable(coded != 0) ? lastHere : sigNext;
      at = h264_cabac_unpredictable(coded != 0) ? lastHereAt : sigNextAt;
    }
  } else {
    // The 4:2:2 chroma DC takes its contexts by pairs: a branch on each bin.
    int i = 0;
    for (; i < last; ++i) {
      int inc = i / 2 < 2 ? i / 2 : 2;
      if (!bins.bin(sigStates, inc)) continue;
      positions[n++] = uint8_t(i);
      if (bins.bin(lastStates, inc)) break;
    }
    if (i == last) positions[n++] = uint8_t(last);
  }

  // The levels in reverse scan order; their prefix contexts from the node of those before.
  // Each is stored as its sign is read (`put`), so no loop over the coefficients follows the
  // bins with an end of its own to mispredict (a block that fails leaves its stores to the
  // slice's clearing of the coefficients).
  uint8_t* levels = d->cabac.states + kLevelBase[c];
  const uint8_t* restInc = kH264CabacLevelNodes.restInc[cat == H264CabacBlockCat::kChromaDc];
  auto levelLoop = [&](auto put) -> int32_t {
    int node = 0;
    for (std::ptrdiff_t k = n - 1; k >= 0; --k) {
      int32_t level = 1;
      if (bins.bin(levels, kH264CabacLevelNodes.firstInc[node])) {
        int inc = restInc[node];
        int32_t prefix = 1;
        while (prefix < 14 && bins.bin(levels, inc)) ++prefix;
        level = prefix + 1;
        if (prefix == 14) {
          // Coefficients of 8-bit samples stay within 16 bits: a longer suffix is damage.
          int32_t suffix = bins.expGolomb(0, 16);
          if (suffix < 0) return kH264CabacRunTooLong;
          level += suffix;
        }
        node = kH264CabacLevelNodes.afterMore[node];
      } else {
        node = kH264CabacLevelNodes.afterOne[node];
      }
      int32_t sign = bins.bypass();
      put(scan[positions[k]], sign ? -level : level);
    }
    return int32_t(n);
  };
  // The dequantisation runs in 32-bit unsigned arithmetic: the stored low 16 bits of
  // ((scale << qpDiv6) * level + round) >> shift are the same as with a product of any width.
  constexpr int kShift = is8x8 ? 6 : 4;
  auto dequantised = [&](int index, int32_t v) {
    uint32_t x = (uint32_t(scale[index]) << qpDiv6) * uint32_t(v) + (1u << (kShift - 1));
    coeffs[index] = int16_t(uint16_t(x >> kShift));
  };
  if constexpr (is8x8) {
    if (!scale) return levelLoop([coeffs](int index, int32_t v) { coeffs[index] = int16_t(v); });
    return levelLoop(dequantised);
  } else {
    // Blocks by position (and 4:2:2 chroma DC) without dequantisation take a scale of 2^4 and
    // qpDiv6 0, whose stored low 16 bits are the level ((16 * level + 8) >> 4): one copy of
    // the level loop in these functions, a third smaller. (The 8x8 blocks keep two: one took
    // 1.2 % more instructions on 20 Mbit/s streams.)
    if (!scale) {
      scale = kUnitScale;
      qpDiv6 = 0;
    }
    return levelLoop(dequantised);
  }
}

// The block functions of one kind, plain or compiled for BMI2: the variable shifts
// of each bin (the scaled codIRange, the renormalisation, qCodIRangeIdx) then take any
// register and leave their source intact, three moves fewer a bin.
template <SigKind Kind>
int32_t plainBlock(H264SliceDecoder* d, int32_t codedCtx, H264CabacBlockCat cat, int32_t last,
                   int32_t qpDiv6, const uint8_t* scan, const int32_t* scale, int16_t* coeffs) {
  return residualBlock<Kind>(d, codedCtx, cat, last, qpDiv6, scan, scale, coeffs);
}
template <SigKind Kind>
H264_CABAC_TARGET_BMI2 int32_t bmi2Block(H264SliceDecoder* d, int32_t codedCtx,
                                         H264CabacBlockCat cat, int32_t last, int32_t qpDiv6,
                                         const uint8_t* scan, const int32_t* scale,
                                         int16_t* coeffs) {
  return residualBlock<Kind>(d, codedCtx, cat, last, qpDiv6, scan, scale, coeffs);
}

}  // namespace

const H264CabacBlockFns kH264CabacBlockFns[2] = {
    {plainBlock<SigKind::kByPosition>, plainBlock<SigKind::kLuma8x8>,
     plainBlock<SigKind::kChromaDc422>},
    {bmi2Block<SigKind::kByPosition>, bmi2Block<SigKind::kLuma8x8>,
     bmi2Block<SigKind::kChromaDc422>}};

bool h264_cabac_bmi2_usable(int32_t kernelLevel) {
#if defined(__x86_64__) && defined(__clang__)
  static const bool has = __builtin_cpu_supports("bmi2");
  return kernelLevel >= 4 && has;
#else
  (void)kernelLevel;
  return false;
#endif
}
