// Memory of the H.264 decoder core: aligned blocks from the decoder host (`TspOs`), the block
// copy used for records, and leaving the MMX state.
#pragma once

#include <cstddef>

#include "host/TspOs.h"

// A block of at least `size` bytes at a multiple of `alignment` (0 counts as 1), with the raw
// block's address, the size and the alignment kept just below it (`TspOs::alignedAlloc`). Null
// when memory runs out.
inline void* h264_aligned_alloc(std::size_t size, std::size_t alignment) {
  return TspOs::alignedAlloc(size, alignment);
}
// Releases a block from h264_aligned_alloc; null is ignored.
inline void h264_aligned_free(void* block) { TspOs::alignedFree(block); }

// Copies n bytes between ranges that do not overlap.
inline void h264_memcpy(void* destination, const void* source, std::size_t n) {
  TspOs::copy(destination, source, n);
}

// Leaves the MMX state so that floating-point code may run again.
void clear_mmx_state();
