// The 16-bit PCM kernel (AacKernels.h pcmS16) as a template over a vector type V (AacVector.h,
// AacVectorAvx2.h) of V::kLanes floats. Templates only: the file is compiled once per vector
// type, the Avx2Vec instance with the AVX2 instructions enabled (AacKernelsAvx2.cpp).
#pragma once

#include <cstdint>

#include "AacVector.h"

namespace sentrava::aac {

// Interleaves the planes: whole groups of kLanes samples through V, the rest one at a time
// with PlainVec's rule (the same results).
template <class V>
void interleaveS16(const float* const* planes, int channels, int samples, std::int16_t* out) {
  constexpr int L = V::kLanes;
  auto one = [](float x) { return static_cast<std::int16_t>(PlainVec::roundClamp16(x)); };
  int i = 0;
  if (channels == 1) {
    const float* p = planes[0];
    for (; i + 2 * L <= samples; i += 2 * L)
      V::storeS16(out + i, V::load(p + i), V::load(p + i + L));
    for (; i < samples; ++i) out[i] = one(p[i]);
    return;
  }
  for (; i + L <= samples; i += L) {
    std::int16_t* o = out + i * channels;
    if (channels == 2) {
      V::storeS16Pairs(o, V::load(planes[0] + i), V::load(planes[1] + i));
      continue;
    }
    if (channels == 6) {
      const typename V::F six[6] = {V::load(planes[0] + i), V::load(planes[1] + i),
                                    V::load(planes[2] + i), V::load(planes[3] + i),
                                    V::load(planes[4] + i), V::load(planes[5] + i)};
      V::storeS16Six(o, six);
      continue;
    }
    int c = 0;
    for (; c + 2 <= channels; c += 2)
      V::storeS16PairsStrided(o + c, channels, V::load(planes[c] + i), V::load(planes[c + 1] + i));
    if (c < channels) V::storeS16Strided(o + c, channels, V::load(planes[c] + i));
  }
  for (; i < samples; ++i)
    for (int c = 0; c < channels; ++c) out[i * channels + c] = one(planes[c][i]);
}

}  // namespace sentrava::aac
