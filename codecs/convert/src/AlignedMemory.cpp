#include "convert/AlignedMemory.h"

#include "host/TspOs.h"

// The decoder host's aligned blocks: its header below the address is this one.
void* colconv_aligned_alloc(uint32_t size, uint32_t alignment) {
  return TspOs::alignedAlloc(size, alignment);
}

void colconv_aligned_free(void* block) { TspOs::alignedFree(block); }
