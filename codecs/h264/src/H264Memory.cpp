#include "H264Memory.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <mmintrin.h>
#endif

namespace {

void* libcAlloc(std::size_t size, void*) { return std::malloc(size); }
void libcFree(void* block, void*) { std::free(block); }

H264HostAllocator g_allocator = {libcAlloc, libcFree, nullptr};

// Kept just before every aligned block.
struct AlignedHeader {
  void* raw;
  std::size_t size;
  std::size_t alignment;
};

}  // namespace

void h264_set_host_allocator(const H264HostAllocator* allocator) {
  g_allocator = allocator ? *allocator : H264HostAllocator{libcAlloc, libcFree, nullptr};
}

void* h264_host_alloc(std::size_t size) { return g_allocator.alloc(size, g_allocator.user); }

void h264_host_free(void* block) {
  if (block) g_allocator.free(block, g_allocator.user);
}

void* h264_aligned_alloc(std::size_t size, std::size_t alignment) {
  if (alignment == 0) alignment = 1;
  std::size_t total = size + alignment + sizeof(AlignedHeader);
  if (total < size) return nullptr;
  auto* raw = static_cast<unsigned char*>(h264_host_alloc(total));
  if (!raw) return nullptr;
  std::uintptr_t first = reinterpret_cast<std::uintptr_t>(raw) + sizeof(AlignedHeader);
  std::uintptr_t aligned = (first + alignment - 1) / alignment * alignment;
  unsigned char* block = raw + (aligned - reinterpret_cast<std::uintptr_t>(raw));
  AlignedHeader header{raw, size, alignment};
  std::memcpy(block - sizeof header, &header, sizeof header);
  return block;
}

void h264_aligned_free(void* block) {
  if (!block) return;
  AlignedHeader header;
  std::memcpy(&header, static_cast<unsigned char*>(block) - sizeof header, sizeof header);
  h264_host_free(header.raw);
}

void h264_memcpy(void* destination, const void* source, std::size_t n) {
  // The C library's copy already moves large blocks with the widest stores the processor has.
  if (n) std::memcpy(destination, source, n);
}

void clear_mmx_state() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_empty();
#endif
}
