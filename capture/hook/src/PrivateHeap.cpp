#include "HookInternals.h"

#include <cstring>
#include <sys/mman.h>

namespace Pictar::hook {
namespace {

// Each block is a mapping of its own, its first 16 bytes holding the mapping's length.
constexpr size_t kHeader = 16;

size_t mappedLength(size_t bytes) { return (bytes + kHeader + kPageSize - 1) & ~(kPageSize - 1); }

}  // namespace

void* heapAllocate(size_t bytes) {
  if (bytes > (size_t(1) << 40)) return nullptr;
  size_t length = mappedLength(bytes);
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  *static_cast<size_t*>(mapping) = length;
  return static_cast<uint8_t*>(mapping) + kHeader;
}

void* heapReallocate(void* block, size_t bytes) {
  if (block == nullptr) return heapAllocate(bytes);
  size_t old = *reinterpret_cast<size_t*>(static_cast<uint8_t*>(block) - kHeader) - kHeader;
  void* grown = heapAllocate(bytes);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, old < bytes ? old : bytes);
  heapFree(block);
  return grown;
}

void heapFree(void* block) {
  if (block == nullptr) return;
  uint8_t* mapping = static_cast<uint8_t*>(block) - kHeader;
  munmap(mapping, *reinterpret_cast<size_t*>(mapping));
}

}  // namespace Pictar::hook
