// The AVX2 level: four slots per vector. Compiled with -mavx2 -ffp-contract=off
// (CMakeLists.txt); called only where the processor and the system have AVX2.
#include <immintrin.h>

#include "MpaKernels.h"
#include "MpaSynthesisLanes.h"

namespace sentrava::mpa {

namespace {

// A batch's PCM by 4 x 4 transposes: per slot four values of one lane in a row. One channel
// (2-byte stride): packed to 16 bits and stored; two channels (4-byte stride): each value's low
// half blended into the 16 bytes of four sample pairs, the other channel's halves kept (the
// frame's last pair is then read and written whole: kNeedsRoomBehind).
struct Writer4 {
  typedef int32_t I __attribute__((vector_size(16)));
  static constexpr bool kNeedsRoomBehind = true;

  static inline __attribute__((always_inline)) void write(const I* pcm, uint8_t* out,
                                                          int strideBytes) {
    if (strideBytes != 2 && strideBytes != 4) {
      lanes::ScalarWriter<4>::write(pcm, out, strideBytes);
      return;
    }
    __m128i c[8][4];  // [block of 4 values][slot]
    for (int b = 0; b < 8; ++b) {
      const __m128i r0 = __m128i(pcm[4 * b]), r1 = __m128i(pcm[4 * b + 1]);
      const __m128i r2 = __m128i(pcm[4 * b + 2]), r3 = __m128i(pcm[4 * b + 3]);
      const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
      const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
      c[b][0] = _mm_unpacklo_epi64(t0, t2);
      c[b][1] = _mm_unpackhi_epi64(t0, t2);
      c[b][2] = _mm_unpacklo_epi64(t1, t3);
      c[b][3] = _mm_unpackhi_epi64(t1, t3);
    }
    if (strideBytes == 2) {
      for (int s = 0; s < 4; ++s)
        for (int b = 0; b < 8; b += 2)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * (32 * s + 4 * b)),
                           _mm_packs_epi32(c[b][s], c[b + 1][s]));
      return;
    }
    for (int s = 0; s < 4; ++s)
      for (int b = 0; b < 8; ++b) {
        auto* p = reinterpret_cast<__m128i*>(out + 4 * (32 * s + 4 * b));
        _mm_storeu_si128(p, _mm_blend_epi16(_mm_loadu_si128(p), c[b][s], 0x55));
      }
  }
};

}  // namespace

extern const MpaKernels kMpaAvx2Kernels;
const MpaKernels kMpaAvx2Kernels = lanes::Lanes<4, Writer4>::kKernels;

}  // namespace sentrava::mpa
