// Layer I and Layer II frame decoding (ISO/IEC 11172-3 clauses 2.4.1 and 2.4.3): allocations,
// scale factors, the error check, requantised samples and the synthesis of the frame.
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
inline double fraction(uint32_t code, int t) {
  const int32_t half = int32_t(1) << (t - 1);
  return double(int32_t(code) - half) * kInverse[t - 1];
}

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
  for (int group = 0; group < 12; ++group) {
    const int third = group >> 2;  // scale factor 0, 1 or 2
    for (int sb = 0; sb < sblimit; ++sb) {
      const int readers = sb < h.bound ? nch : 1;
      double values[3] = {};
      for (int ch = 0; ch < nch; ++ch) {
        const int a = alloc[ch][sb];
        if (ch < readers) {
          values[0] = values[1] = values[2] = 0;
          if (a) {
            const MpaQuantClass& q = kMpaQuantClasses[table.quant[sb][a]];
            uint32_t codes[3];
            if (q.grouped) {
              uint32_t c = br.read(q.bits);
              for (uint32_t& code : codes) {
                code = c % uint32_t(q.levels);
                c /= uint32_t(q.levels);
              }
            } else {
              for (uint32_t& code : codes) code = br.read(q.bits);
            }
            for (int k = 0; k < 3; ++k) values[k] = q.c * (fraction(codes[k], q.sampleBits) + q.d);
          }
        }
        const double scale = ctx->scaleFactors[scf[ch][third][sb]];
        for (int k = 0; k < 3; ++k)
          ctx->samples[ch][sb][3 * group + k] = a ? values[k] * scale : 0.0;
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
