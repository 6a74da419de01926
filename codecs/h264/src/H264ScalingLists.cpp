#include "H264ScalingLists.h"

#include <algorithm>

#include "H264Pps.h"
#include "H264Sps.h"

// ITU-T H.264 Table 7-3: Default_4x4_Intra and Default_4x4_Inter.
const uint8_t kH264Default4x4Intra[16] = {6,  13, 13, 20, 20, 20, 28, 28,
                                          28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t kH264Default4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24,
                                          24, 24, 27, 27, 27, 30, 30, 34};

// ITU-T H.264 Table 7-4: Default_8x8_Intra and Default_8x8_Inter.
const uint8_t kH264Default8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t kH264Default8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

namespace {

template <int N>
void copyList(int32_t (&to)[N], const uint8_t* from) {
  std::copy(from, from + N, to);
}

template <int N>
void copyList(int32_t (&to)[N], const int32_t* from) {
  std::copy(from, from + N, to);
}

// One level (sequence or picture) of lists. `flags4`/`flags8` and `lists4`/`lists8` are the
// record's; `count8` the 8x8 lists it may carry; `fallback` the level below for fall-back
// rule B, or null for rule A (the default lists).
void resolveLevel(const int32_t* flags4, const int32_t (*lists4)[16], const int32_t* flags8,
                  const int32_t (*lists8)[64], int count8, const H264ScalingMatrices* fallback,
                  H264ScalingMatrices* out) {
  for (int i = 0; i < 6; ++i) {
    bool intra = i < 3;
    const uint8_t* defaults = intra ? kH264Default4x4Intra : kH264Default4x4Inter;
    if (!(flags4[i] & kH264ScalingListPresent)) {
      if (i == 0 || i == 3) {
        if (fallback)
          copyList(out->list4x4[i], fallback->list4x4[i]);
        else
          copyList(out->list4x4[i], defaults);
      } else {
        copyList(out->list4x4[i], out->list4x4[i - 1]);
      }
    } else if (flags4[i] & kH264ScalingListUseDefault) {
      copyList(out->list4x4[i], defaults);
    } else {
      copyList(out->list4x4[i], lists4[i]);
    }
  }
  for (int i = 0; i < 6; ++i) {
    bool intra = i % 2 == 0;
    const uint8_t* defaults = intra ? kH264Default8x8Intra : kH264Default8x8Inter;
    bool present = i < count8 && (flags8[i] & kH264ScalingListPresent);
    if (!present) {
      if (i < 2) {
        if (fallback)
          copyList(out->list8x8[i], fallback->list8x8[i]);
        else
          copyList(out->list8x8[i], defaults);
      } else {
        copyList(out->list8x8[i], out->list8x8[i - 2]);
      }
    } else if (flags8[i] & kH264ScalingListUseDefault) {
      copyList(out->list8x8[i], defaults);
    } else {
      copyList(out->list8x8[i], lists8[i]);
    }
  }
}

}  // namespace

void h264_resolve_scaling_lists(const H264Sps* sps, const H264Pps* pps, H264ScalingMatrices* out) {
  H264ScalingMatrices sequence;
  if (sps->seq_scaling_matrix_present_flag) {
    resolveLevel(sps->scaling_list_flags_4x4, sps->ScalingList4x4, sps->scaling_list_flags_8x8,
                 sps->ScalingList8x8, sps->chroma_format_idc == 3 ? 6 : 2, nullptr, &sequence);
  } else {
    std::fill_n(&sequence.list4x4[0][0], 6 * 16, 16);  // Flat_4x4_16
    std::fill_n(&sequence.list8x8[0][0], 6 * 64, 16);  // Flat_8x8_16
  }
  if (!pps || !pps->pic_scaling_matrix_present_flag) {
    *out = sequence;
    return;
  }
  int count8 = pps->transform_8x8_mode_flag ? (sps->chroma_format_idc == 3 ? 6 : 2) : 0;
  // Fall-back rule A without a sequence-level matrix, rule B with one.
  resolveLevel(pps->scaling_list_flags_4x4, pps->ScalingList4x4, pps->scaling_list_flags_8x8,
               pps->ScalingList8x8, count8,
               sps->seq_scaling_matrix_present_flag ? &sequence : nullptr, out);
}
