#include "H264Memory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <mmintrin.h>
#endif

void clear_mmx_state() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_empty();
#endif
}
