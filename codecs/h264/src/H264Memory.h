// Memory of the H.264 decoder core: the host allocator every block comes from, 16-byte
// aligned blocks, the block copy used for records, and leaving the MMX state.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the decoder's memory comes from. The streaming element's decoder host installs its
// own allocator once at start-up; until then (and in tests) the C library's is used. A test
// can install one that fails to check the decoder's behaviour when memory runs out.
struct H264HostAllocator {
  void* (*alloc)(std::size_t size, void* user);
  void (*free)(void* block, void* user);
  void* user;
};

// Installs `allocator` (copied), or the C library's allocator again for null.
void h264_set_host_allocator(const H264HostAllocator* allocator);
void* h264_host_alloc(std::size_t size);
void h264_host_free(void* block);

// A block of at least `size` bytes at a multiple of `alignment` (0 counts as 1), with the
// host allocator's pointer, the size and the alignment kept in a header just before it.
// Null when the host allocator fails.
void* h264_aligned_alloc(std::size_t size, std::size_t alignment);
// Releases a block from h264_aligned_alloc; null is ignored.
void h264_aligned_free(void* block);

// Copies n bytes between ranges that do not overlap.
void h264_memcpy(void* destination, const void* source, std::size_t n);

// Leaves the MMX state so that floating-point code may run again.
void clear_mmx_state();
