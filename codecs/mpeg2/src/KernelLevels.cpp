// The kernel levels of a slice decoder, from the processor word of colconv_detect_cpu. The
// level-3 (3DNow!) kernels here are built on SSE2 like every SIMD level, so a processor word
// with 0x80 but without the MMX extensions needs no further guard.
#include "mpeg2/Mpeg2Kernels.h"

MpvKernelLevels mpv_kernel_levels_for(uint32_t cpu) {
  MpvKernelLevels l;  // all 0: plain
  if (cpu & 0x20) l = {1, 1, 1, 1};
  if (cpu & 0x200) l.idct = 2, l.clear = 2, l.mc = 2;
  if (cpu & 0x80) l.idct = 3, l.mc = 3;
  if (cpu & 0x2000) l.idct = 4, l.clear = 3, l.block = 2, l.mc = 4;
  if (cpu & 0x8000) l.mc = 5;
  return l;
}
