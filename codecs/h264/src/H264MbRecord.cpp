// The macroblock record and its neighbours (clause 6.4.9), the quantiser update (7.4.5,
// 8.5.8), I_PCM samples (7.3.5) and the inverse DC transforms with scaling (8.5.10, 8.5.11).
#include <cstring>

#include "H264MbFlags.h"
#include "H264MbTables.h"
#include "H264SliceDecoder.h"

namespace {

// The record cleared and its neighbours A to D taken where they are the slice's. NearFirst:
// rows near the slice's first macroblock, where no macroblock before the first is looked at
// (another slice may be writing its record).
template <bool NearFirst>
[[gnu::always_inline]] inline void initRecord(H264SliceDecoder* d) {
  std::memset(&d->mb, 0, sizeof d->mb);
  d->mb.sliceNum = -1;
  d->mb.mbAddr = int16_t(d->mbAddr);
  d->mbA = d->mbB = d->mbC = d->mbD = nullptr;
  const H264MbInfo* info = d->context->picture->mbInfo;
  int32_t w = d->context->widthMbs;
  int32_t addr = d->mbAddr;
  int16_t s = int16_t(d->sliceNum);
  int32_t first = d->firstAddr;
  auto ours = [&](int32_t at) { return (!NearFirst || at >= first) && info[at].sliceNum == s; };
  if (d->mbX > 0 && ours(addr - 1)) d->mbA = &info[addr - 1];
  if (d->mbY > 0) {
    if (ours(addr - w)) d->mbB = &info[addr - w];
    if (d->mbX > 0 && ours(addr - w - 1)) d->mbD = &info[addr - w - 1];
    if (d->mbX < w - 1 && ours(addr - w + 1)) d->mbC = &info[addr - w + 1];
  }
}

}  // namespace

void h264_mb_record_init(H264SliceDecoder* d) { initRecord<false>(d); }

void h264_mb_record_init_near_first(H264SliceDecoder* d) { initRecord<true>(d); }

int32_t h264_chroma_qp(int32_t qpi) { return qpi < 30 ? qpi : kH264ChromaQp[qpi > 51 ? 51 : qpi]; }

void h264_apply_qp_delta(H264SliceDecoder* d, int32_t mbQpDelta) {
  int32_t offY = d->qpBdOffsetY;
  int64_t range = 52 + offY;
  int64_t v = (int64_t(d->qpY) + mbQpDelta + 52 + 2 * offY) % range;
  if (v < 0) v += range;
  int32_t qp = int32_t(v) - offY;
  if (qp < -offY) qp = -offY;
  if (qp > 51) qp = 51;
  d->qpY = qp;
  d->qpYDiv6 = (qp + offY) / 6;
  d->qpYMod6 = (qp + offY) % 6;
  const H264Pps* pps = d->context->pps;
  int32_t offC = d->qpBdOffsetC;
  const int32_t offsets[2] = {pps->chroma_qp_index_offset, pps->second_chroma_qp_index_offset};
  for (int c = 0; c < 2; ++c) {
    int32_t qpi = qp + offsets[c];
    if (qpi < -offC) qpi = -offC;
    if (qpi > 51) qpi = 51;
    int32_t qpc = h264_chroma_qp(qpi);
    d->qpC[c] = qpc;
    int32_t prime = qpc + offC;
    d->qpCDiv6[c] = prime / 6;
    d->qpCMod6[c] = prime % 6;
    int32_t dc = d->chromaFormat == 2 ? prime + 3 : prime;
    d->qpCDcDiv6[c] = dc / 6;
    d->qpCDcMod6[c] = dc % 6;
  }
}

bool h264_read_pcm_samples(H264SliceDecoder* d) {
  H264BitReader* r = &d->context->reader;
  int64_t byte = (r->position() + 7) >> 3;
  int32_t n = 256 + (d->chromaFormat == 1 ? 128 : 0);
  // The samples must lie inside the slice data.
  if (byte + n > int64_t(r->length())) return false;
  std::memcpy(d->pcm, r->start + byte, std::size_t(n));
  r->seek((byte + n) * 8);
  return true;
}

namespace {
// Luma 4x4 block index of the block at column x, row y (in 4x4 units) of a macroblock.
constexpr int blockAt(int x, int y) { return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1); }
}  // namespace

void h264_luma_dc_dequant_idct(const int32_t dc[16], int16_t* coeffs, int32_t qpPer,
                               int32_t scale) {
  // f = H c H with H the 4x4 Hadamard matrix of clause 8.5.10.
  int64_t t[16];
  for (int i = 0; i < 4; ++i) {
    int64_t a = dc[4 * i + 0], b = dc[4 * i + 1], c = dc[4 * i + 2], e = dc[4 * i + 3];
    t[4 * i + 0] = a + b + c + e;
    t[4 * i + 1] = a + b - c - e;
    t[4 * i + 2] = a - b - c + e;
    t[4 * i + 3] = a - b + c - e;
  }
  for (int j = 0; j < 4; ++j) {
    int64_t a = t[j], b = t[4 + j], c = t[8 + j], e = t[12 + j];
    int64_t f[4] = {a + b + c + e, a + b - c - e, a - b - c + e, a - b + c - e};
    for (int i = 0; i < 4; ++i) {
      int64_t v = f[i] * scale;
      v = qpPer >= 6 ? v * (int64_t(1) << (qpPer - 6))
                     : (v + (int64_t(1) << (5 - qpPer))) >> (6 - qpPer);
      coeffs[16 * blockAt(j, i)] = int16_t(uint16_t(uint64_t(v)));
    }
  }
}

void h264_chroma_dc_dequant_idct(const int32_t dc[4], int16_t* coeffs, int32_t qpPer,
                                 int32_t scale) {
  int64_t a = dc[0], b = dc[1], c = dc[2], e = dc[3];
  int64_t f[4] = {a + b + c + e, a - b + c - e, a + b - c - e, a - b - c + e};
  for (int k = 0; k < 4; ++k) {
    int64_t v = (f[k] * scale * (int64_t(1) << qpPer)) >> 5;
    coeffs[16 * k] = int16_t(uint16_t(uint64_t(v)));
  }
}
