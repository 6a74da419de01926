#include "convert/AlignedMemory.h"

#include <cstddef>
#include <cstring>

#include "host/TspOs.h"

namespace {

// Directly below the returned address: raw block address, requested size, alignment.
struct BlockHeader {
  void* raw;
  uint32_t size;
  uint32_t alignment;
};
constexpr std::size_t kHeaderSize = sizeof(BlockHeader);

}  // namespace

void* colconv_aligned_alloc(uint32_t size, uint32_t alignment) {
  if (alignment == 0) alignment = 1;
  const uint64_t rawSize = uint64_t{size} + alignment + kHeaderSize;
  if (rawSize > UINT32_MAX) return nullptr;
  void* raw = TspOs::alloc(rawSize);
  if (!raw) return nullptr;
  const auto rawAddress = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t address = (rawAddress + kHeaderSize + alignment - 1) / alignment * alignment;
  const BlockHeader header{raw, size, alignment};
  std::memcpy(reinterpret_cast<void*>(address - kHeaderSize), &header, kHeaderSize);
  return reinterpret_cast<void*>(address);
}

void colconv_aligned_free(void* block) {
  BlockHeader header;
  std::memcpy(&header, static_cast<uint8_t*>(block) - kHeaderSize, kHeaderSize);
  TspOs::free(header.raw);
}
