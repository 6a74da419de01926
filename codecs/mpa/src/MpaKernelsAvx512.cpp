// The AVX-512F level: eight slots per vector. Compiled with -mavx512f -ffp-contract=off
// (CMakeLists.txt); called only where the processor and the system have AVX-512F.
#include <immintrin.h>

#include "MpaKernels.h"
#include "MpaSynthesisLanes.h"

namespace sentrava::mpa {

namespace {

// A batch's PCM by 8 x 8 transposes (AVX2): per slot eight values of one lane in a row. One
// channel (2-byte stride): packed to 16 bits and stored; two channels (4-byte stride): each
// value's low half blended into the 32 bytes of eight sample pairs, the other channel's halves
// kept (the frame's last pair is then read and written whole: kNeedsRoomBehind).
struct Writer8 {
  typedef int32_t I __attribute__((vector_size(32)));
  static constexpr bool kNeedsRoomBehind = true;

  static inline __attribute__((always_inline)) void write(const I* pcm, uint8_t* out,
                                                          int strideBytes) {
    if (strideBytes != 2 && strideBytes != 4) {
      lanes::ScalarWriter<8>::write(pcm, out, strideBytes);
      return;
    }
    __m256i c[4][8];  // [block of 8 values][slot]
    for (int b = 0; b < 4; ++b) {
      __m256i t[8], u[8];
      for (int i = 0; i < 8; i += 2) {
        const __m256i r0 = __m256i(pcm[8 * b + i]), r1 = __m256i(pcm[8 * b + i + 1]);
        t[i] = _mm256_unpacklo_epi32(r0, r1);
        t[i + 1] = _mm256_unpackhi_epi32(r0, r1);
      }
      for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);      // slots 0 and 4
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);  // 1 and 5
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);  // 2 and 6
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);  // 3 and 7
      }
      for (int s = 0; s < 4; ++s) {
        c[b][s] = _mm256_permute2x128_si256(u[s], u[s + 4], 0x20);
        c[b][s + 4] = _mm256_permute2x128_si256(u[s], u[s + 4], 0x31);
      }
    }
    if (strideBytes == 2) {
      for (int s = 0; s < 8; ++s)
        for (int b = 0; b < 4; b += 2)
          _mm256_storeu_si256(
              reinterpret_cast<__m256i*>(out + 2 * (32 * s + 8 * b)),
              _mm256_permute4x64_epi64(_mm256_packs_epi32(c[b][s], c[b + 1][s]), 0xD8));
      return;
    }
    for (int s = 0; s < 8; ++s)
      for (int b = 0; b < 4; ++b) {
        auto* p = reinterpret_cast<__m256i*>(out + 4 * (32 * s + 8 * b));
        _mm256_storeu_si256(p, _mm256_blend_epi16(_mm256_loadu_si256(p), c[b][s], 0x55));
      }
  }
};

}  // namespace

extern const MpaKernels kMpaAvx512Kernels;
const MpaKernels kMpaAvx512Kernels = lanes::Lanes<8, Writer8>::kKernels;

}  // namespace sentrava::mpa
