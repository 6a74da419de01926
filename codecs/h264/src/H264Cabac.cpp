// The CABAC arithmetic decoding engine (ITU-T H.264 clause 9.3.3.2).
//
// `value` holds codIOffset scaled up by `bits` pre-fetched bits: codIOffset is value >> bits,
// and renormalisation only moves the scale, so bytes are loaded (two at a time while two are
// left) only when the pre-fetched bits run out. Beyond the end of the slice data the engine
// reads zero bytes.
#include "H264Cabac.h"

#include <bit>

// Table 9-44: rangeTabLPS by pStateIdx (rows) and qCodIRangeIdx (columns).
const uint8_t kH264RangeTabLps[64][4] = {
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

namespace {

inline void fill(H264CabacEngine* e, int need) { h264_cabac_fill(e, need); }

}  // namespace

void h264_cabac_init_engine(H264CabacEngine* e, const uint8_t* data, const uint8_t* end) {
  e->next = data;
  e->end = end < data ? data : end;
  e->pastEnd = 0;
  e->range = 510;
  e->value = 0;
  e->bits = -9;  // the first 9 bits are codIOffset itself
  fill(e, 0);
}

int32_t h264_cabac_decode_terminate(H264CabacEngine* e) {
  e->range -= 2;
  if ((e->value >> e->bits) >= e->range) return 1;
  if (e->range < 256) {
    e->range <<= 1;
    e->bits -= 1;
    fill(e, 0);
  }
  return 0;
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
