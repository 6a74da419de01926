// Small helpers the parameter-set and slice-header parsers share (not part of the library's
// interface).
#pragma once

#include <cstdint>

#include "H264BitReader.h"
#include "H264Sps.h"

namespace h264_detail {

inline bool inRange(int32_t value, int32_t low, int32_t high) {
  return value >= low && value <= high;
}

// The present flag of each of `count` lists and the lists present, into a record's flag words
// (bit 0 present, bit 1 useDefaultScalingMatrixFlag) and list rows of Size entries. false
// when a list has a delta_scale outside its range (the set is refused).
template <int Size>
bool readScalingLists(H264BitReader* r, int32_t* flags, int32_t (*lists)[Size], int count) {
  for (int i = 0; i < count; ++i) {
    flags[i] = int32_t(h264_read_bit(r));
    if (!(flags[i] & kH264ScalingListPresent)) continue;
    const int32_t useDefault = h264_parse_scaling_list(r, lists[i], Size);
    if (useDefault < 0) return false;
    if (useDefault) flags[i] |= kH264ScalingListUseDefault;
  }
  return true;
}

}  // namespace h264_detail
