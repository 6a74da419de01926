#include "Ac3Syntax.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Ac3Dither.h"
#include "Ac3Kernels.h"
#include "Ac3Tables.h"
#include "Ac3Transform.h"

namespace sentrava::ac3 {

using bits::BitReader;

const int8_t kAc3ChannelPositions[8][5] = {
    {0, 2, -1, -1, -1}, {1, -1, -1, -1, -1}, {0, 2, -1, -1, -1}, {0, 1, 2, -1, -1},
    {0, 2, 3, -1, -1},  {0, 1, 2, 3, -1},    {0, 2, 3, 4, -1},   {0, 1, 2, 3, 4}};
const int8_t kAc3ChannelCount[8] = {2, 1, 2, 3, 3, 4, 4, 5};

int32_t parseAc3Bsi(BitReader& br, Ac3Bsi* out) {
  Ac3Bsi b{};
  if (br.read(16) != 0x0B77) return 1;
  br.skip(16);  // crc1
  b.fscod = int32_t(br.read(2));
  b.frmsizecod = int32_t(br.read(6));
  b.bsid = int32_t(br.read(5));
  if (b.bsid > 10) return 4;
  if (b.fscod == 3) return 2;
  if (b.frmsizecod > 37) return 3;
  b.frameWords = kAc3FrameWords[std::size_t(b.frmsizecod)][std::size_t(b.fscod)];
  b.rateShift = b.bsid <= 8 ? 0 : b.bsid - 8;
  b.bsmod = int32_t(br.read(3));
  b.acmod = int32_t(br.read(3));
  if ((b.acmod & 1) && b.acmod != 1) b.cmixlev = int32_t(br.read(2));
  if (b.acmod & 4) b.surmixlev = int32_t(br.read(2));
  if (b.acmod == 2) b.dsurmod = int32_t(br.read(2));
  b.lfeon = int32_t(br.read(1));
  b.dialnorm = int32_t(br.read(5));
  b.compre = int32_t(br.read(1));
  if (b.compre) b.compr = int8_t(br.read(8));
  if (br.read(1)) br.skip(8);  // langcod
  if (br.read(1)) br.skip(7);  // mixlevel, roomtyp
  if (b.acmod == 0) {
    b.dialnorm2 = int32_t(br.read(5));
    b.compr2e = int32_t(br.read(1));
    if (b.compr2e) b.compr2 = int8_t(br.read(8));
    if (br.read(1)) br.skip(8);  // langcod2
    if (br.read(1)) br.skip(7);  // mixlevel2, roomtyp2
  }
  br.skip(2);  // copyrightb, origbs
  if (b.bsid == 6) {
    b.xbsi1e = int32_t(br.read(1));
    if (b.xbsi1e) {
      b.dmixmod = int32_t(br.read(2));
      b.ltrtcmixlev = int32_t(br.read(3));
      b.ltrtsurmixlev = int32_t(br.read(3));
      b.lorocmixlev = int32_t(br.read(3));
      b.lorosurmixlev = int32_t(br.read(3));
    }
    b.xbsi2e = int32_t(br.read(1));
    if (b.xbsi2e) {
      b.dsurexmod = int32_t(br.read(2));
      b.dheadphonmod = int32_t(br.read(2));
      b.adconvtyp = int32_t(br.read(1));
      b.xbsi2 = int32_t(br.read(8));
      b.encinfo = int32_t(br.read(1));
    }
  } else {
    if (br.read(1)) br.skip(14);  // timecod1
    if (br.read(1)) br.skip(14);  // timecod2
  }
  if (br.read(1)) br.skipBits((int64_t(br.read(6)) + 1) * 8);  // addbsi
  b.nfchans = kAc3ChannelCount[b.acmod];
  b.karaoke = b.acmod >= 2 && b.bsmod == 7;
  *out = b;
  return 0;
}

double ac3DitherScale(int32_t bsid, int bin) {
  if (bsid <= 8) return 0.707106781;
  const int range = bin < 29 ? 0 : bin < 37 ? 1 : 2;
  static constexpr double kHalf[3] = {0.707106781, 0.707106781, 0.35};
  static constexpr double kQuarter[3] = {0.5, 0.35, 0.1};
  return bsid == 9 ? kHalf[range] : kQuarter[range];
}

double nextAc3Dither(uint16_t* state) {
  const uint16_t x1 = uint16_t(uint32_t(*state) * 47989u);
  const uint16_t x2 = uint16_t(uint32_t(x1) * 47989u);
  *state = x2;
  return (double(int16_t(x1)) + double(int16_t(x2))) / 65536.0;
}

void nextAc3Dithers(uint16_t* state, int count, double* out) {
  const uint32_t s = *state;
  for (int i = 0; i < count; ++i) {
    const uint16_t x1 = uint16_t(s * kAc3DitherPowers.odd[i]);
    const uint16_t x2 = uint16_t(s * kAc3DitherPowers.even[i + 1]);
    out[i] = (double(int16_t(x1)) + double(int16_t(x2))) / 65536.0;
  }
  *state = uint16_t(s * kAc3DitherPowers.even[count]);
}

namespace {

// 2^-e for e 0..39 (exact): the exponents 0..24, and an exponent plus the 5 to 15 fraction
// bits of an asymmetric quantiser.
struct PowersOfHalf {
  double v[40];
  constexpr PowersOfHalf() : v() {
    double x = 1.0;
    for (double& p : v) {
      p = x;
      x /= 2;
    }
  }
};
constexpr PowersOfHalf kPowersOfHalf;

// The three exponent deltas of each grouped value 0..124: m = 25 (d0 + 2) + 5 (d1 + 2) +
// (d2 + 2) (A/52 clause 7.1.3).
struct ExponentDeltas {
  int8_t d[125][3];
  constexpr ExponentDeltas() : d() {
    for (int m = 0; m < 125; ++m) {
      d[m][0] = int8_t(m / 25 - 2);
      d[m][1] = int8_t((m % 25) / 5 - 2);
      d[m][2] = int8_t(m % 5 - 2);
    }
  }
};
constexpr ExponentDeltas kExponentDeltas;

// Exponents of one channel (clause 7.1.3): from `absexp`, `groups` grouped 7-bit values, each
// three deltas repeated `size` times, written from `first` on. False for a value outside
// 0..124 or an exponent outside 0..24 (the group with it is not written; a failure ends the
// frame's decoding, so nothing reads what follows). The group size is a constant of each form.
// The reader is copied into a local for the loop, refilled in place while eight bytes remain
// and through `reader` after that (so no call sees the copy, which stays in registers).
template <int kSize>
bool readExponentsOf(BitReader& reader, int groups, int absexp, uint8_t* exps, int first) {
  BitReader br = reader;
  int prev = absexp;
  uint8_t* out = exps + first;
  bool valid = true;
  for (int g = 0; g < groups; ++g) {
    if (br.count < 7) {
      if (br.end - br.next >= 8) {
        br.refill();
      } else {
        reader = br;
        reader.refill();
        br = reader;
      }
    }
    const uint32_t m = uint32_t(br.cache >> 57);
    br.consume(7);
    if (m > 124) {
      valid = false;
      break;
    }
    const int8_t* d = kExponentDeltas.d[m];
    const int e0 = prev + d[0], e1 = e0 + d[1], e2 = e1 + d[2];
    if ((unsigned(e0) > 24u) | (unsigned(e1) > 24u) | (unsigned(e2) > 24u)) {
      valid = false;
      break;
    }
    for (int j = 0; j < kSize; ++j) {
      out[j] = uint8_t(e0);
      out[kSize + j] = uint8_t(e1);
      out[2 * kSize + j] = uint8_t(e2);
    }
    out += 3 * kSize;
    prev = e2;
  }
  reader = br;
  return valid;
}

bool readExponents(BitReader& reader, int expstr, int groups, int absexp, uint8_t* exps,
                   int first) {
  switch (expstr) {
    case 1: return readExponentsOf<1>(reader, groups, absexp, exps, first);
    case 2: return readExponentsOf<2>(reader, groups, absexp, exps, first);
    default: return readExponentsOf<4>(reader, groups, absexp, exps, first);
  }
}

// The 3-, 5- and 11-level groups of a block: the values waiting from the last code word, the
// next first (scalars, no index: the loop keeps them in registers), and how many wait.
struct MantissaGroups {
  double next1, after1, next2, after2, next4;
  int n1, n2, n4;
};

constexpr double symmetric(int code, int levels) {
  return double(2 * code - (levels - 1)) / levels;
}

// The values of the symmetric quantisers (A/52 Table 7.19 to 7.23) by code: (2 code - (levels -
// 1)) / levels for every code a field of its width can reach (a grouped word's first digit can
// exceed the levels: 5 bits give 3 for 3 levels, 7 bits give 5 and 11 for 5 and 11 levels).
template <int Levels, int Codes>
struct QuantiserValues {
  double v[Codes];
  constexpr QuantiserValues() : v() {
    for (int c = 0; c < Codes; ++c) v[c] = symmetric(c, Levels);
  }
};
constexpr QuantiserValues<3, 4> kLevels3;
constexpr QuantiserValues<5, 6> kLevels5;
constexpr QuantiserValues<7, 8> kLevels7;
constexpr QuantiserValues<11, 12> kLevels11;
constexpr QuantiserValues<15, 16> kLevels15;

constexpr int kBapBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// The three values of each 5-bit word of the 3-level quantiser, the three of each 7-bit word
// of the 5-level one and the two of each 7-bit word of the 11-level one (Tables 7.19, 7.20 and
// 7.22): word m = 9 a + 3 b + c, 25 a + 5 b + c and 11 a + b, read with one look-up.
struct GroupedValues {
  double levels3[32][3];
  double levels5[128][3];
  double levels11[128][2];
  constexpr GroupedValues() : levels3(), levels5(), levels11() {
    for (int m = 0; m < 32; ++m) {
      levels3[m][0] = kLevels3.v[m / 9];
      levels3[m][1] = kLevels3.v[(m % 9) / 3];
      levels3[m][2] = kLevels3.v[m % 3];
    }
    for (int m = 0; m < 128; ++m) {
      levels5[m][0] = kLevels5.v[m / 25];
      levels5[m][1] = kLevels5.v[(m % 25) / 5];
      levels5[m][2] = kLevels5.v[m % 5];
      levels11[m][0] = kLevels11.v[m / 11];
      levels11[m][1] = kLevels11.v[m % 11];
    }
  }
};
constexpr GroupedValues kGrouped;

// The next value of a group of three (bap 1 and 2): the first of a new code word of `Bits`
// bits, whose values `words` holds, when none waits (`next` and `after` then keep the other
// two), else the one waiting.
template <int Bits>
[[gnu::always_inline]] inline double nextOfThree(BitReader& b, const double (*words)[3],
                                                 double& next, double& after, int& waiting) {
  double v;
  if (waiting == 0) {
    const double* t = words[b.cache >> (64 - Bits)];
    b.consume(Bits);
    next = t[1];
    after = t[2];
    waiting = 2;
    v = t[0];
  } else {
    v = next;
    next = after;
    --waiting;
  }
  return v;
}

// Mantissas of bins [bin, stop), all of bap 1 to 15, as coefficients (mantissa times
// 2^-exponent), the most frequent quantisers tested first. `b` is a copy of `home` held in
// registers: it is refilled in place while eight bytes remain, and through `home` (which the
// loop never reads otherwise) at the end of the data, so no call sees the copy. Every mantissa
// and grouped word has at most 16 bits, which one refill test per bin provides.
[[gnu::always_inline]] inline void readMantissaRun(BitReader& b, BitReader& home,
                                                   const Ac3ChannelData& c, double* coefs, int bin,
                                                   int stop, MantissaGroups& g) {
  for (; bin < stop; ++bin) {
    if (b.count < 16) {
      if (b.end - b.next >= 8) {
        b.refill();
      } else {
        home = b;
        home.refill();
        b = home;
      }
    }
    const int bap = c.bap[bin];
    const int e = c.exps[bin];
    double v;
    if (bap == 1) {  // the most frequent after bap 0: tested first (measured faster)
      v = nextOfThree<5>(b, kGrouped.levels3, g.next1, g.after1, g.n1);
    } else if (bap >= 6) {  // the asymmetric quantisers: two's complement fractions of `bits` bits
      const int bits = kBapBits[bap];
      const int64_t code = int64_t(b.cache) >> (64 - bits);  // sign-extended
      b.consume(bits);
      // code 2^-(bits - 1) 2^-e in one exact multiplication.
      coefs[bin] = double(code) * kPowersOfHalf.v[bits - 1 + e];
      continue;
    } else if (bap == 3) {
      v = kLevels7.v[b.cache >> 61];
      b.consume(3);
    } else if (bap == 2) {
      v = nextOfThree<7>(b, kGrouped.levels5, g.next2, g.after2, g.n2);
    } else if (bap == 4) {
      if (g.n4 == 0) {
        const double* t = kGrouped.levels11[b.cache >> 57];
        b.consume(7);
        g.next4 = t[1];
        g.n4 = 1;
        v = t[0];
      } else {
        v = g.next4;
        g.n4 = 0;
      }
    } else {  // bap 5
      v = kLevels15.v[b.cache >> 60];
      b.consume(4);
    }
    coefs[bin] = v * kPowersOfHalf.v[e];
  }
}

// The first bin at or after `from` whose bit in `bits` equals `set`, or `end` when none lies
// before it (bits at and beyond 256 read as clear).
inline int nextBinWith(const uint64_t* bits, bool set, int from, int end) {
  const uint64_t flip = set ? 0 : ~uint64_t(0);
  int w = from >> 6;
  uint64_t word = (bits[w] ^ flip) & (~uint64_t(0) << (from & 63));
  while (word == 0) {
    if (++w == 4) return end;
    word = bits[w] ^ flip;
  }
  return std::min(64 * w + std::countr_zero(word), end);
}

// Mantissas of channel `ch` into its coefficients (mantissa times 2^-exponent); bins of bap 0
// take dither when `dither` is set, else 0. The loop runs by runs: bins of bap 1 to 15, read
// without a test for bap 0, and bins of bap 0, which read no bits (both found by the channel's
// bapNonzero words). A bin of bap 0 that is the channel's i-th takes the dither value of the
// generator's state s before the channel after 2 i + 1 and 2 i + 2 steps (the same values in
// the same order as one draw per bin).
template <bool kFullRate>
void readMantissasOf(Ac3DecoderContext* ctx, Ac3ChannelData& c, bool dither, MantissaGroups& g) {
  // The reader and the groups in locals for the loop (kept in registers), stored back after.
  BitReader br = ctx->reader;
  MantissaGroups groups = g;
  const int32_t bsid = ctx->bsi.bsid;
  const uint32_t state = ctx->ditherState;
  int next = 0;
  const int end = c.endmant;
  int bin = c.strtmant;
  while (bin < end) {
    const int stop = nextBinWith(c.bapNonzero, false, bin, end);
    readMantissaRun(br, ctx->reader, c, c.coefs, bin, stop, groups);
    bin = stop;
    if (bin == end) break;
    // A run of bins of bap 0 (long above the tonal part of a spectrum).
    const int zerosEnd = nextBinWith(c.bapNonzero, true, bin, end);
    const int n = zerosEnd - bin;
    if (!dither) {
      std::memset(c.coefs + bin, 0, std::size_t(n) * sizeof(double));
    } else if (kFullRate) {
      ctx->transform.kernels->fullRateDither(state, next, c.exps + bin, c.coefs + bin, n);
      next += n;
    } else {
      for (int b = bin; b < zerosEnd; ++b, ++next) {
        const uint16_t x1 = uint16_t(state * kAc3DitherPowers.odd[next]);
        const uint16_t x2 = uint16_t(state * kAc3DitherPowers.even[next + 1]);
        const double d = (double(int16_t(x1)) + double(int16_t(x2))) / 65536.0;
        c.coefs[b] = d * ac3DitherScale(bsid, b) * kPowersOfHalf.v[c.exps[b]];
      }
    }
    bin = zerosEnd;
  }
  if (dither) ctx->ditherState = uint16_t(state * kAc3DitherPowers.even[next]);
  ctx->reader = br;
  g = groups;
}

void readChannelMantissas(Ac3DecoderContext* ctx, int ch, bool dither, MantissaGroups& g) {
  Ac3ChannelData& c = ctx->channels[ch];
  if (c.endmant <= c.strtmant) return;
  if (ctx->bsi.bsid <= 8) {
    readMantissasOf<true>(ctx, c, dither, g);
  } else {
    readMantissasOf<false>(ctx, c, dither, g);
  }
}

// Delta bit allocation of one channel (clause 5.4.3.47 on); false when a segment reaches band
// 50.
bool readDelta(BitReader& br, Ac3ChannelData& c) {
  c.deltnseg = int32_t(br.read(3)) + 1;
  int band = 0;
  for (int s = 0; s < c.deltnseg; ++s) {
    c.deltoffst[s] = uint8_t(br.read(5));
    c.deltlen[s] = uint8_t(br.read(4));
    c.deltba[s] = uint8_t(br.read(3));
    band += c.deltoffst[s];
    if (band + c.deltlen[s] > 50) return false;
    band += c.deltlen[s];
  }
  return true;
}

// The rematrixing flags of 2/0 mode by coupling begin frequency.
int rematrixBandCount(const Ac3BlockData& b) {
  if (!b.cplinu) return 4;
  return b.cplbegf > 2 ? 4 : b.cplbegf > 0 ? 3 : 2;
}

// The coupling level extension of a skip field ending at bit `end`: a flag, then the downmix
// mode hint, a per-band flag and the 4-bit levels of the coupling sub-bands. False when the
// field is too short or a level's correction is out of range.
bool readCouplingLevels(Ac3DecoderContext* ctx, int64_t end) {
  BitReader& br = ctx->reader;
  const Ac3BlockData& b = ctx->block;
  auto take = [&](int n, int* value) {
    if (br.position() + n > end) return false;
    *value = int(br.read(n));
    return true;
  };
  int flag = 0;
  if (!take(1, &flag)) return false;
  if (!flag) return true;
  int hint = 0, perBand = 0;
  if (!take(3, &hint) || !take(1, &perBand)) return false;
  ctx->downmixModeHint = hint;
  const int last = b.cplendf + 2;
  if (perBand) {
    for (int sub = b.cplbegf; sub <= last; ++sub) {
      const int rel = sub - b.cplbegf;
      if (rel > 0 && b.cplbndstrc[rel]) {
        ctx->cplLevels[sub] = ctx->cplLevels[sub - 1];
      } else if (!take(4, &ctx->cplLevels[sub])) {
        return false;
      }
    }
  } else {
    int level = 0;
    if (!take(4, &level)) return false;
    for (int sub = b.cplbegf; sub <= last; ++sub) ctx->cplLevels[sub] = level;
  }
  for (int ch = 0; ch < ctx->bsi.nfchans; ++ch) {
    if (!b.chincpl[ch]) continue;
    for (int sub = b.cplbegf; sub <= last; ++sub) {
      double unused;
      if (!ac3CouplingLevelFactor(ctx, ch, ctx->cplLevels[sub], &unused)) return false;
    }
  }
  return true;
}

}  // namespace

void ac3FullRateDitherPlain(uint32_t state, int first, const uint8_t* exps, double* out, int n) {
  ac3FullRateDitherRun(state, first, exps, out, n);
}

bool ac3CouplingLevelFactor(const Ac3DecoderContext* ctx, int ch, int level, double* factor) {
  // The factors by stream acmod (2 to 7) and output mode (0 to 6), a pair (the second for
  // surmixlev code 2 with surround channels), with the stream channels they apply to (L 1,
  // C 2, R 4, Ls or S 8, Rs 16).
  struct Cell {
    double first, second;
    uint8_t channels;
  };
  static constexpr uint8_t kLCR = 7, kLR = 5, kAll4 = 0b11101, kLRS = 0b01101, kLCRS = 0b01111,
                           kSur = 0b11000, kAll5 = 31, kLRLsRs = 0b11101;
  static constexpr Cell kTable[6][7] = {
      {{0, 0, 0}, {1.0, 1.0, kLR}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {{0.611282, 0.611282, kLCR},
       {1.0, 1.0, kLCR},
       {0.577852, 0.577852, kLCR},
       {0, 0, 0},
       {0.577852, 0.577852, kLCR},
       {0, 0, 0},
       {0.577852, 0.577852, kLCR}},
      {{0.633795, 0.958144, kLRS},
       {1.0, 1.0, kLRS},
       {0.511944, 0, kLRS},
       {0.511944, 0, kLRS},
       {0, 0, 0},
       {0, 0, 0},
       {0, 0, 0}},
      {{0.805288, 0.98448, kLCRS},
       {1.0, 1.0, kLCRS},
       {0.731344, 0.577852, kLCRS},
       {0.404238, 0, kLRS},
       {0.472722, 0.577852, kLCR},
       {0, 0, 0},
       {0.472722, 0.577852, kLCR}},
      {{0.811531, 1.0, kAll4},
       {1.0, 1.0, kAll4},
       {0.474093, 0, kAll4},
       {0.474093, 0, kAll4},
       {0.525907, 1.0, kSur},
       {0.525907, 1.0, kSur},
       {0, 0, 0}},
      {{0.889881, 1.0, kAll5},
       {1.0, 1.0, kAll5},
       {0.670906, 0.577852, kAll5},
       {0.408953, 0, kLRLsRs},
       {0.432121, 0.607919, kAll5},
       {0.453469, 0.637986, kSur},
       {0.410774, 0.577852, kLCR}},
  };
  const int acmod = ctx->bsi.acmod;
  const bool second = ctx->bsi.surmixlev == 2 && acmod >= 4;
  auto t = [&](int mode) -> double {
    if (acmod < 2 || mode >= 7 || mode < 0) return 0.0;
    const Cell& c = kTable[acmod - 2][mode];
    const int position = kAc3ChannelPositions[acmod][ch];
    if (position < 0 || !(c.channels & (1 << position))) return 0.0;
    return second ? c.second : c.first;
  };
  auto round = [](double x) { return int(x + 0.5); };
  const int diff = round(level * t(ctx->downmixModeHint)) - round(level * t(ctx->blockOutputMode));
  if (diff < -15 || diff > 15) return false;
  *factor = std::exp2(diff / 12.0);
  return true;
}

bool parseAc3Block(Ac3DecoderContext* ctx, int index) {
  BitReader& br = ctx->reader;
  const Ac3Bsi& bsi = ctx->bsi;
  Ac3BlockData& b = ctx->block;
  Ac3ChannelData* chans = ctx->channels;
  const int nfch = bsi.nfchans;
  const int acmod = bsi.acmod;
  const bool first = index == 0;

  for (int ch = 0; ch < nfch; ++ch) b.blksw[ch] = int32_t(br.read(1));
  for (int ch = 0; ch < nfch; ++ch) b.dithflag[ch] = int32_t(br.read(1));
  if (br.read(1)) {
    b.dynrng = int8_t(br.read(8));
  } else if (first) {
    b.dynrng = 0;
  }
  if (acmod == 0) {
    if (br.read(1)) {
      b.dynrng2 = int8_t(br.read(8));
    } else if (first) {
      b.dynrng2 = 0;
    }
  }
  // Coupling strategy.
  const bool cplstre = br.read(1) != 0;
  if (cplstre) {
    b.cplinu = int32_t(br.read(1));
    if (b.cplinu) {
      if (acmod == 0) return false;
      for (int ch = 0; ch < nfch; ++ch) b.chincpl[ch] = int32_t(br.read(1));
      b.phsflginu = acmod == 2 ? int32_t(br.read(1)) : 0;
      b.cplbegf = int32_t(br.read(4));
      b.cplendf = int32_t(br.read(4));
      b.ncplsubnd = 3 + b.cplendf - b.cplbegf;
      if (b.ncplsubnd < 1) return false;
      b.ncplbnd = b.ncplsubnd;
      b.cplbndstrc[0] = 0;
      for (int s = 1; s < b.ncplsubnd; ++s) {
        b.cplbndstrc[s] = uint8_t(br.read(1));
        b.ncplbnd -= b.cplbndstrc[s];
      }
    } else {
      for (int ch = 0; ch < nfch; ++ch) b.chincpl[ch] = 0;
    }
  } else if (first) {
    return false;
  }
  // Coupling coordinates.
  if (b.cplinu) {
    bool anyNew = false;
    for (int ch = 0; ch < nfch; ++ch) {
      if (!b.chincpl[ch]) continue;
      b.cplcoe[ch] = int32_t(br.read(1));
      if (!b.cplcoe[ch]) continue;
      anyNew = true;
      const int master = 3 * int(br.read(2));
      for (int bnd = 0; bnd < b.ncplbnd; ++bnd) {
        const int e = int(br.read(4));
        const int m = int(br.read(4));
        const double mant = e == 15 ? m / 16.0 : (m + 16) / 32.0;
        b.cplco[ch][bnd] = std::ldexp(mant, -(e + master));
      }
    }
    if (acmod == 2 && b.phsflginu && anyNew) {
      for (int bnd = 0; bnd < b.ncplbnd; ++bnd) b.phsflg[bnd] = uint8_t(br.read(1));
    } else if (!b.phsflginu) {
      std::memset(b.phsflg, 0, sizeof b.phsflg);
    }
  }
  // Rematrixing.
  if (acmod == 2) {
    if (br.read(1)) {
      const int n = rematrixBandCount(b);
      for (int i = 0; i < 4; ++i) b.rematflg[i] = i < n ? int32_t(br.read(1)) : 0;
    } else if (first) {
      return false;
    }
  }
  // Exponent strategies.
  const int cplstrtmant = 37 + 12 * b.cplbegf;
  const int cplendmant = 37 + 12 * (b.cplendf + 3);
  if (b.cplinu) {
    chans[kCpl].expstr = int32_t(br.read(2));
    if (first && chans[kCpl].expstr == 0) return false;
    chans[kCpl].strtmant = cplstrtmant;
    chans[kCpl].endmant = cplendmant;
  }
  for (int ch = 0; ch < nfch; ++ch) {
    chans[ch].expstr = int32_t(br.read(2));
    if (first && chans[ch].expstr == 0) return false;
  }
  if (bsi.lfeon) {
    chans[kLfe].expstr = int32_t(br.read(1));
    if (first && chans[kLfe].expstr == 0) return false;
    chans[kLfe].strtmant = 0;
    chans[kLfe].endmant = 7;
  }
  for (int ch = 0; ch < nfch; ++ch) {
    chans[ch].strtmant = 0;
    if (b.chincpl[ch] && b.cplinu) {
      chans[ch].endmant = cplstrtmant;
    } else if (chans[ch].expstr != 0) {
      b.chbwcod[ch] = int32_t(br.read(6));
      if (b.chbwcod[ch] > 60) return false;
      chans[ch].endmant = 37 + 3 * (b.chbwcod[ch] + 12);
    }
  }
  // Exponents.
  if (b.cplinu && chans[kCpl].expstr != 0) {
    const int absexp = int(br.read(4)) << 1;
    const int groups = (cplendmant - cplstrtmant) / (3 << (chans[kCpl].expstr - 1));
    if (!readExponents(br, chans[kCpl].expstr, groups, absexp, chans[kCpl].exps, cplstrtmant))
      return false;
  }
  for (int ch = 0; ch < nfch; ++ch) {
    Ac3ChannelData& c = chans[ch];
    if (c.expstr == 0) continue;
    const int absexp = int(br.read(4));
    c.exps[0] = uint8_t(absexp);
    const int size = 3 << (c.expstr - 1);
    const int groups = (c.endmant - 1 + size - 3) / size;
    if (!readExponents(br, c.expstr, groups, absexp, c.exps, 1)) return false;
    br.skip(2);  // gainrng
  }
  if (bsi.lfeon && chans[kLfe].expstr != 0) {
    const int absexp = int(br.read(4));
    chans[kLfe].exps[0] = uint8_t(absexp);
    if (!readExponents(br, 1, 2, absexp, chans[kLfe].exps, 1)) return false;
  }
  // Bit allocation parameters.
  const bool baie = br.read(1) != 0;
  if (baie) {
    b.sdcycod = int32_t(br.read(2));
    b.fdcycod = int32_t(br.read(2));
    b.sgaincod = int32_t(br.read(2));
    b.dbpbcod = int32_t(br.read(2));
    b.floorcod = int32_t(br.read(3));
  } else if (first) {
    return false;
  }
  const bool snroffste = br.read(1) != 0;
  if (snroffste) {
    b.csnroffst = int32_t(br.read(6));
    if (b.cplinu) {
      chans[kCpl].fsnroffst = int32_t(br.read(4));
      chans[kCpl].fgaincod = int32_t(br.read(3));
    }
    for (int ch = 0; ch < nfch; ++ch) {
      chans[ch].fsnroffst = int32_t(br.read(4));
      chans[ch].fgaincod = int32_t(br.read(3));
    }
    if (bsi.lfeon) {
      chans[kLfe].fsnroffst = int32_t(br.read(4));
      chans[kLfe].fgaincod = int32_t(br.read(3));
    }
  } else if (first) {
    return false;
  }
  bool cplleake = false;
  if (b.cplinu) {
    cplleake = br.read(1) != 0;
    if (cplleake) {
      b.cplfleak = int32_t(br.read(3));
      b.cplsleak = int32_t(br.read(3));
    } else if (first) {
      return false;
    }
  }
  // Delta bit allocation: 0 keeps the previous, 1 new, 2 none.
  const bool deltbaie = br.read(1) != 0;
  if (deltbaie) {
    if (b.cplinu) chans[kCpl].deltbae = int32_t(br.read(2));
    for (int ch = 0; ch < nfch; ++ch) chans[ch].deltbae = int32_t(br.read(2));
    if (b.cplinu && chans[kCpl].deltbae == 1 && !readDelta(br, chans[kCpl])) return false;
    for (int ch = 0; ch < nfch; ++ch)
      if (chans[ch].deltbae == 1 && !readDelta(br, chans[ch])) return false;
    for (int ch : {0, 1, 2, 3, 4, kCpl})
      if (chans[ch].deltbae == 2) chans[ch].deltnseg = 0;
  } else if (first) {
    for (int ch = 0; ch < 7; ++ch) chans[ch].deltnseg = 0;
  }
  // Skip field, with the coupling level extension at its start.
  if (first) {
    ctx->downmixModeHint = 7;
    std::memset(ctx->cplLevels, 0, sizeof ctx->cplLevels);
  }
  if (br.read(1)) {
    const int skipl = int(br.read(9));
    const int64_t end = br.position() + int64_t(skipl) * 8;
    if (skipl > 0 && b.cplinu && !readCouplingLevels(ctx, end)) return false;
    br.seek(end);
  }
  if (br.overrun()) return false;

  // Bit allocation and mantissas, in stream order with the coupling channel after the first
  // coupled channel and the LFE last.
  // The allocation changes only with new exponents or new parameters.
  const bool paramsNew = first || cplstre || baie || snroffste || deltbaie || cplleake;
  for (int ch = 0; ch < nfch; ++ch)
    if (paramsNew || chans[ch].expstr != 0) computeAc3Bap(ctx, ch);
  if (b.cplinu && (paramsNew || chans[kCpl].expstr != 0)) computeAc3Bap(ctx, kCpl);
  if (bsi.lfeon && (paramsNew || chans[kLfe].expstr != 0)) computeAc3Bap(ctx, kLfe);
  MantissaGroups groups{};
  bool cplDone = false;
  for (int ch = 0; ch < nfch; ++ch) {
    readChannelMantissas(ctx, ch, b.dithflag[ch] != 0, groups);
    if (b.cplinu && b.chincpl[ch] && !cplDone) {
      readChannelMantissas(ctx, kCpl, false, groups);
      cplDone = true;
    }
  }
  if (bsi.lfeon) readChannelMantissas(ctx, kLfe, false, groups);
  return !br.overrun();
}

namespace {

// bapNonzero from bap, eight bins at a time: a byte's high bit is set where the byte is not 0,
// and a multiplication gathers the eight high bits (bit 8 k + 7 to bit 56 + k) into the top
// byte; no two of its partial products meet below bit 64.
void markNonzeroBaps(Ac3ChannelData& c) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  constexpr uint64_t kGather = 0x0102040810204080ull;
  for (int w = 0; w < 4; ++w) {
    uint64_t bits = 0;
    for (int q = 0; q < 8; ++q) {
      uint64_t x;
      std::memcpy(&x, c.bap + 64 * w + 8 * q, sizeof x);
      if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
      const uint64_t high = (((x & kLow7) + kLow7) | x) & kHigh;
      bits |= ((high >> 7) * kGather >> 56) << (8 * q);
    }
    c.bapNonzero[w] = bits;
  }
}

}  // namespace

// A band that begins before `start` or ends beyond `end` goes on its own; the whole bands
// between go by runs of equal size (Table 7.12), a bin position of every band of the run at a
// time, so that their sums do not wait for one another.
void integrateAc3Bands(const int* psd, int start, int end, int* bndpsd) {
  const auto logAdd = [](int a, int v) {
    const int diff = a - v;
    const int address = std::min(std::abs(diff) >> 1, 255);
    return (diff >= 0 ? a : v) + kAc3LogAdd[std::size_t(address)];
  };
  const auto bandEnd = [](int k) {
    return kAc3BandStart[std::size_t(k)] + kAc3BandSize[std::size_t(k)];
  };
  const auto oneBand = [&](int k, int from) {
    const int last = std::min(bandEnd(k), end);
    int sum = psd[from];
    for (int j = from + 1; j < last; ++j) sum = logAdd(sum, psd[j]);
    bndpsd[k] = sum;
  };
  int k = kAc3MaskTab[std::size_t(start)];
  if (start != kAc3BandStart[std::size_t(k)] || bandEnd(k) > end) {
    oneBand(k, start);
    ++k;
  }
  while (k < 50 && bandEnd(k) <= end) {
    const int size = kAc3BandSize[std::size_t(k)];
    int stop = k + 1;
    while (stop < 50 && kAc3BandSize[std::size_t(stop)] == size && bandEnd(stop) <= end) ++stop;
    const int first = kAc3BandStart[std::size_t(k)];
    for (int b = k; b < stop; ++b) bndpsd[b] = psd[first + (b - k) * size];
    for (int i = 1; i < size; ++i)
      for (int b = k; b < stop; ++b)
        bndpsd[b] = logAdd(bndpsd[b], psd[first + (b - k) * size + i]);
    k = stop;
  }
  if (k < 50 && kAc3BandStart[std::size_t(k)] < end) oneBand(k, kAc3BandStart[std::size_t(k)]);
}

void computeAc3Bap(Ac3DecoderContext* ctx, int ch) {
  Ac3ChannelData& c = ctx->channels[ch];
  const Ac3BlockData& b = ctx->block;
  const int shift = ctx->bsi.rateShift;
  const int fscod = ctx->bsi.fscod;
  const int start = c.strtmant;
  const int end = c.endmant;
  std::memset(c.bap, 0, sizeof c.bap);
  std::memset(c.bapNonzero, 0, sizeof c.bapNonzero);
  if (end <= start) return;
  const int snroffset = (((b.csnroffst - 15) << 4) + c.fsnroffst) << 2;
  if (b.csnroffst == 0 && c.fsnroffst == 0) return;
  const int sdecay = kAc3SlowDecay[std::size_t(b.sdcycod)] >> shift;
  const int fdecay = kAc3FastDecay[std::size_t(b.fdcycod)] >> shift;
  const int sgain = kAc3SlowGain[std::size_t(b.sgaincod)];
  const int dbknee = kAc3DbPerBit[std::size_t(b.dbpbcod)];
  const int floorv = kAc3Floor[std::size_t(b.floorcod)];
  const int fgain = kAc3FastGain[std::size_t(c.fgaincod)];

  int psd[256];
  for (int bin = start; bin < end; ++bin) psd[bin] = 3072 - (int(c.exps[bin]) << 7);
  int bndpsd[50];
  integrateAc3Bands(psd, start, end, bndpsd);
  const int bndstrt = kAc3MaskTab[std::size_t(start)];
  const int bndend = kAc3MaskTab[std::size_t(end - 1)] + 1;
  int excite[50];
  int begin;
  int fastleak = 0, slowleak = 0;
  auto lowcompOf = [](int a, int b0, int b1, int bin) {
    if (bin < 7) {
      if (b0 + 256 == b1) return 384;
      if (b0 > b1) return std::max(0, a - 64);
    } else if (bin < 20) {
      if (b0 + 256 == b1) return 320;
      if (b0 > b1) return std::max(0, a - 64);
    } else {
      return std::max(0, a - 128);
    }
    return a;
  };
  if (bndstrt == 0) {
    int lowcomp = lowcompOf(0, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - fgain - lowcomp;
    lowcomp = lowcompOf(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - fgain - lowcomp;
    begin = 7;
    for (int bin = 2; bin < 7; ++bin) {
      if (bndend != 7 || bin != 6) lowcomp = lowcompOf(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - fgain;
      slowleak = bndpsd[bin] - sgain;
      excite[bin] = fastleak - lowcomp;
      if ((bndend != 7 || bin != 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    const int stop = std::min(bndend, 22);
    for (int bin = begin; bin < stop; ++bin) {
      if (bndend != 7 || bin != 6) lowcomp = lowcompOf(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
      slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
      excite[bin] = std::max(fastleak - lowcomp, slowleak);
    }
    begin = 22;
  } else {
    begin = bndstrt;
    fastleak = (b.cplfleak << 8) + 768;
    slowleak = (b.cplsleak << 8) + 768;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
    slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
    excite[bin] = std::max(fastleak, slowleak);
  }
  int mask[50] = {};
  for (int bin = bndstrt; bin < bndend; ++bin) {
    if (bndpsd[bin] < dbknee) excite[bin] += (dbknee - bndpsd[bin]) >> 2;
    mask[bin] = std::max(excite[bin],
                         int(kAc3HearingThreshold[std::size_t(bin >> shift)][std::size_t(fscod)]));
  }
  if (ch != kLfe && c.deltnseg > 0) {
    int band = 0;
    for (int s = 0; s < c.deltnseg; ++s) {
      band += c.deltoffst[s];
      const int ba = c.deltba[s];
      const int delta = ba >= 4 ? (ba - 3) << 7 : (ba - 4) << 7;
      for (int k = 0; k < c.deltlen[s] && band < 50; ++k) mask[band++] += delta;
    }
  }
  {
    int i = start;
    int j = bndstrt;
    int lastbin;
    do {
      lastbin = std::min(kAc3BandStart[std::size_t(j)] + kAc3BandSize[std::size_t(j)], end);
      int m = mask[j] - snroffset - floorv;
      if (m < 0) m = 0;
      m &= 0x1fe0;
      m += floorv;
      for (; i < lastbin; ++i) {
        const int address = std::min(std::max((psd[i] - m) >> 5, 0), 63);
        c.bap[i] = kAc3Bap[std::size_t(address)];
      }
      ++j;
    } while (end > lastbin);
  }
  markNonzeroBaps(c);
}

}  // namespace sentrava::ac3
