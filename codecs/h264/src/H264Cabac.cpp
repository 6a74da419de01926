// The CABAC arithmetic decoding engine (ITU-T H.264 clause 9.3.3.2).
//
// `value` holds codIOffset scaled up by `bits` pre-fetched bits: codIOffset is value >> bits,
// and renormalisation only moves the scale, so bytes are loaded (two at a time while two are
// left) only when the pre-fetched bits run out. Beyond the end of the slice data the engine
// reads zero bytes.
#include "H264Cabac.h"

#include <bit>


namespace {

inline void fill(H264CabacEngine* e, int need) { h264_cabac_fill(e, need); }

}  // namespace

void h264_cabac_init_engine(H264CabacEngine* e, const uint8_t* data, const uint8_t* end) {
  e->next = data;
  e->end = end < data ? data : end;
  e->pastEnd = 0;
  e->bmi2 = -1;  // chosen by the macroblock decoder, which knows the kernel level
  e->range = 510;
  e->value = 0;
  e->bits = -9;  // the first 9 bits are codIOffset itself
  fill(e, 0);
}

const uint8_t* h264_cabac_pcm_start(const H264CabacEngine* e) {
  // The bits taken into codIOffset end inside the byte loaded before the last bits / 8 whole
  // bytes pre-fetched, and the samples start at the next byte boundary (9.3.1.2). Zero bytes
  // fed past the end are the last ones loaded and never moved `next`.
  int32_t ahead = (e->bits > 0 ? e->bits : 0) / 8 - e->pastEnd;
  return ahead > 0 ? e->next - ahead : e->next;
}

void h264_cabac_init_contexts(uint8_t* states, int32_t sliceType, int32_t cabacInitIdc,
                              int32_t qp) {
  int32_t idc = sliceType == 2 ? 3 : cabacInitIdc;
  if (qp < 0) qp = 0;
  if (qp > 51) qp = 51;
  for (int32_t i = 0; i < kH264CabacContextCount; ++i) {
    int32_t m = 0;
    int32_t n = 0;
    if (!h264_cabac_init_pair(i, idc, &m, &n)) {
      // Context 276 (end_of_slice_flag) is not initialised from a pair: pStateIdx 63,
      // valMPS 0 (9.3.1.1).
      states[i] = uint8_t(4 * 63);
      continue;
    }
    int32_t pre = ((m * qp) >> 4) + n;
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    states[i] = pre <= 63 ? uint8_t(4 * (63 - pre)) : uint8_t(4 * (pre - 64) + 2);
  }
}
