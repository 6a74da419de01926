// Layer I and Layer II frame decoding (ISO/IEC 11172-3 clauses 2.4.1 and 2.4.3): allocations,
// scale factors, the error check, requantised samples and the synthesis of the frame.
#include <array>
#include <cstring>

#include "MpaDecoder.h"
#include "MpaTables.h"
#include "bits/BitReader.h"
#include "bits/Crc16.h"

namespace sentrava::mpa {

namespace {

using bits::BitReader;

// 2^-k for k = 0..15 (exact).
constexpr double kInverse[16] = {1.0,
                                 0.5,
                                 0.25,
                                 0.125,
                                 0.0625,
                                 0.03125,
                                 0.015625,
                                 0.0078125,
                                 0.00390625,
                                 0.001953125,
                                 0.0009765625,
                                 0.00048828125,
                                 0.000244140625,
                                 0.0001220703125,
                                 6.103515625e-05,
                                 3.0517578125e-05};

// The code's value as the fraction of ISO/IEC 11172-3 clause 2.4.3.2: the t-bit code with its
// most significant bit inverted, read as two's complement, over 2^(t-1).
// (Division by a power of two equals multiplication by its exact reciprocal.)
constexpr double fraction(uint32_t code, int t) {
  const int32_t half = int32_t(1) << (t - 1);
  return double(int32_t(code) - half) * kInverse[t - 1];
}

// The three digits (base `Levels`) of every grouped code word of `Bits` bits, as repeated
// division by the number of levels gives them (the code words beyond Levels^3 included):
// digit k in bits 4k to 4k + 3.
template <int Levels, int Bits>
constexpr std::array<uint16_t, 1 << Bits> groupDigits() {
  std::array<uint16_t, 1 << Bits> digits{};
  for (uint32_t code = 0; code < digits.size(); ++code) {
    uint32_t c = code, packed = 0;
    for (int k = 0; k < 3; ++k) {
      packed |= (c % Levels) << (4 * k);
      c /= Levels;
    }
    digits[code] = uint16_t(packed);
  }
  return digits;
}

// The grouped quantisations of Table 3-B.4: 3 levels in 5 bits, 5 in 7, 9 in 10.
constexpr auto kDigits3 = groupDigits<3, 5>();
constexpr auto kDigits5 = groupDigits<5, 7>();
constexpr auto kDigits9 = groupDigits<9, 10>();

// The requantised values C (f + D) of every code of the quantisations of at most 8 bits per
// sample (Table 3-B.4: 3 to 255 levels), 2^t values for t bits: 4 + 8 + 8 + 16 + 16 + 32 + 64 +
// 128 + 256, class by class in the order of kMpaQuantClasses; the same arithmetic as per
// sample, done once at compile time for every decoder.
constexpr int kTabulatedBits = 8;
constexpr int kRequantisedValues = 532;

struct RequantisedValues {
  // Where each class's values begin in `values` (classes of more than kTabulatedBits bits per
  // sample have none), and the end.
  int at[kMpaQuantClassCount + 1];
  double values[kRequantisedValues];
  constexpr RequantisedValues() : at(), values() {
    int next = 0;
    for (int i = 0; i < kMpaQuantClassCount; ++i) {
      const MpaQuantClass& q = kMpaQuantClasses[i];
      at[i] = next;
      if (q.sampleBits > kTabulatedBits) continue;
      for (uint32_t code = 0; code < (1u << q.sampleBits); ++code)
        values[next + int(code)] = q.c * (fraction(code, q.sampleBits) + q.d);
      next += 1 << q.sampleBits;
    }
    at[kMpaQuantClassCount] = next;
  }
};
constexpr RequantisedValues kRequantised;
static_assert(kRequantised.at[kMpaQuantClassCount] == kRequantisedValues);

// Whether the CRC word matches the protected bits: the header's last 16 bits and the bits
// from `start` to `end` (behind the CRC word).
bool crcMatches(const uint8_t* frame, uint32_t crcWord, int64_t start, int64_t end) {
  uint16_t crc = bits::crc16Bits(0xFFFF, frame, 16, 16);
  crc = bits::crc16Bits(crc, frame, std::size_t(start), std::size_t(end - start));
  return crc == crcWord;
}

// Layer I: allocations, scale factors and the 12 slots of samples.
void decodeLayer1(MpaDecoderContext* ctx, BitReader& br, uint32_t crcWord) {
  const MpaHeader& h = ctx->header;
  const int nch = h.channels;
  uint8_t alloc[2][32] = {};
  uint8_t scf[2][32] = {};
  const int64_t start = br.position();
  for (int sb = 0; sb < 32; ++sb) {
    if (sb < h.bound) {
      for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = uint8_t(br.read(4));
    } else {
      alloc[0][sb] = alloc[1][sb] = uint8_t(br.read(4));
    }
  }
  if (!h.protectionBit && !crcMatches(ctx->assembly, crcWord, start, br.position()))
    ctx->crcFailed = 1;
  if (ctx->crcFailed) return;
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch) scf[ch][sb] = alloc[ch][sb] ? uint8_t(br.read(6)) : 63;
  for (int slot = 0; slot < 12; ++slot) {
    for (int sb = 0; sb < 32; ++sb) {
      const int readers = sb < h.bound ? nch : 1;
      double value = 0;
      for (int ch = 0; ch < nch; ++ch) {
        const int a = alloc[ch][sb];
        if (ch < readers) {
          value = 0;
          if (a) {
            const int nb = a + 1;
            const double full = double(int32_t(1) << nb);
            value = full / (full - 1) * (fraction(br.read(nb), nb) + 2.0 / full);
          }
        }
        ctx->samples[ch][sb][slot] = a ? value * ctx->scaleFactors[scf[ch][sb]] : 0.0;
      }
    }
  }
}

// Layer II: allocations, scale factor selection, scale factors and 12 groups of three slots.
void decodeLayer2(MpaDecoderContext* ctx, BitReader& br, uint32_t crcWord) {
  const MpaHeader& h = ctx->header;
  const MpaAllocTable& table = *h.allocTable;
  const int nch = h.channels;
  const int sblimit = h.sblimit;
  uint8_t alloc[2][32] = {};
  uint8_t scfsi[2][32] = {};
  uint8_t scf[2][3][32] = {};
  const int64_t start = br.position();
  for (int sb = 0; sb < sblimit; ++sb) {
    const int nbal = table.nbal[sb];
    if (sb < h.bound) {
      for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = uint8_t(br.readUpTo32(nbal));
    } else {
      alloc[0][sb] = alloc[1][sb] = uint8_t(br.readUpTo32(nbal));
    }
  }
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (alloc[ch][sb]) scfsi[ch][sb] = uint8_t(br.read(2));
  if (!h.protectionBit && !crcMatches(ctx->assembly, crcWord, start, br.position()))
    ctx->crcFailed = 1;
  if (ctx->crcFailed) return;
  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < nch; ++ch) {
      uint8_t* s = &scf[ch][0][sb];
      uint8_t& s0 = s[0];
      uint8_t& s1 = s[32];
      uint8_t& s2 = s[64];
      if (!alloc[ch][sb]) {
        s0 = s1 = s2 = 63;
        continue;
      }
      switch (scfsi[ch][sb]) {
        case 0:
          s0 = uint8_t(br.read(6));
          s1 = uint8_t(br.read(6));
          s2 = uint8_t(br.read(6));
          break;
        case 1:
          s0 = s1 = uint8_t(br.read(6));
          s2 = uint8_t(br.read(6));
          break;
        case 2: s0 = s1 = s2 = uint8_t(br.read(6)); break;
        default:
          s0 = uint8_t(br.read(6));
          s1 = s2 = uint8_t(br.read(6));
          break;
      }
    }
  }
  // Per subband and channel: its quantisation (null without allocation), for a grouped one the
  // digits of its code words, and the requantised value of each code (of each digit) where
  // they are tabulated.
  struct Coding {
    const MpaQuantClass* q;
    const uint16_t* digits;
    const double* values;
  };
  Coding coding[2][32] = {};
  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < nch; ++ch) {
      const int a = alloc[ch][sb];
      if (!a) continue;
      const MpaQuantClass& q = kMpaQuantClasses[table.quant[sb][a]];
      Coding& c = coding[ch][sb];
      c.q = &q;
      if (q.sampleBits <= kTabulatedBits)
        c.values = kRequantised.values + kRequantised.at[table.quant[sb][a]];
      if (q.grouped)
        c.digits = q.levels == 3 ? kDigits3.data() : q.levels == 5 ? kDigits5.data() : kDigits9.data();
    }
  }
  for (int group = 0; group < 12; ++group) {
    const int third = group >> 2;  // scale factor 0, 1 or 2
    for (int sb = 0; sb < sblimit; ++sb) {
      const int readers = sb < h.bound ? nch : 1;
      double values[3] = {};
      for (int ch = 0; ch < nch; ++ch) {
        const Coding& c = coding[ch][sb];
        if (ch < readers) {
          values[0] = values[1] = values[2] = 0;
          if (c.q) {
            const MpaQuantClass& q = *c.q;
            if (c.digits) {
              const uint32_t d = c.digits[br.read(q.bits)];
              values[0] = c.values[d & 15];
              values[1] = c.values[(d >> 4) & 15];
              values[2] = c.values[d >> 8];
            } else if (c.values) {
              for (double& v : values) v = c.values[br.read(q.bits)];
            } else {
              for (double& v : values) v = q.c * (fraction(br.read(q.bits), q.sampleBits) + q.d);
            }
          }
        }
        double* out = &ctx->samples[ch][sb][3 * group];
        if (c.q) {
          const double scale = ctx->scaleFactors[scf[ch][third][sb]];
          for (int k = 0; k < 3; ++k) out[k] = values[k] * scale;
        } else {
          out[0] = out[1] = out[2] = 0.0;
        }
      }
    }
  }
  for (int ch = 0; ch < nch; ++ch)
    for (int sb = sblimit; sb < 32; ++sb)
      std::memset(ctx->samples[ch][sb], 0, 36 * sizeof(double));
}

}  // namespace

int32_t decodeMpaFrame(MpaDecoderContext* ctx, uint8_t* pcm) {
  const MpaHeader& h = ctx->header;
  if (h.layer == 3) return 0;
  BitReader br;
  br.init(ctx->assembly, std::size_t(h.frameLength));
  br.skip(32);
  const uint32_t crcWord = h.protectionBit ? 0 : br.read(16);
  ctx->crcFailed = 0;
  const int slots = h.layer == 1 ? 12 : 36;
  if (h.layer == 1) {
    decodeLayer1(ctx, br, crcWord);
  } else {
    decodeLayer2(ctx, br, crcWord);
  }
  if (ctx->crcFailed) std::memset(ctx->samples, 0, sizeof ctx->samples);
  const int nch = h.channels;
  const int stride = 2 * nch;
  for (int ch = 0; ch < nch; ++ch)
    ctx->synthesis.frame(ch, ctx->samples[ch][0], slots, pcm + 2 * ch, stride);
  ctx->pcmIndex = 32 * slots * nch;
  return 2 * ctx->pcmIndex;
}

}  // namespace sentrava::mpa
