#include "MemoryState.h"

#include <emmintrin.h>

namespace convert_bench {

namespace {
volatile uint64_t sink;
}

void settle(const AlignedBytes& block) {
  uint64_t sum = 0;
  for (size_t i = 0; i < block.size(); i += 64) sum += block.data()[i];
  sink = sink + sum;
}

void settle(const SourcePicture& picture) {
  settle(picture.y), settle(picture.u), settle(picture.v);
}

void flush(const AlignedBytes& block) {
  for (size_t i = 0; i < block.size(); i += 64) _mm_clflush(block.data() + i);
  _mm_mfence();
}

uint64_t readOnce(const Destination& destination) {
  const AlignedBytes& b = destination.bytes;
  __m128i sum = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 64 <= b.size(); i += 64) {
    const auto* p = reinterpret_cast<const __m128i*>(b.data() + i);
    const __m128i x = _mm_add_epi64(_mm_sad_epu8(_mm_load_si128(p), zero),
                                    _mm_sad_epu8(_mm_load_si128(p + 1), zero));
    const __m128i y = _mm_add_epi64(_mm_sad_epu8(_mm_load_si128(p + 2), zero),
                                    _mm_sad_epu8(_mm_load_si128(p + 3), zero));
    sum = _mm_add_epi64(sum, _mm_add_epi64(x, y));
  }
  uint64_t total =
      uint64_t(_mm_cvtsi128_si64(sum)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
  for (; i < b.size(); ++i) total += b.data()[i];
  sink = sink + total;
  return total;
}

}  // namespace convert_bench
