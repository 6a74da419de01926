// Aligned blocks of the converter: a raw host block with a small header below the returned
// address.
#pragma once

#include <cstdint>

// A block of at least `size` usable bytes at a multiple of `alignment` (0 counts as 1), or
// null when memory is exhausted. The header directly below the address holds the raw block's
// address, the size and the alignment, in this order.
void* colconv_aligned_alloc(uint32_t size, uint32_t alignment);

// Releases a block of colconv_aligned_alloc; the block must not be null.
void colconv_aligned_free(void* block);
