// A buffer with guard bytes on both sides, placed at a chosen alignment: the memory a test hands
// a kernel, alone or as an area of the kernel check.
//
// The content starts zeroed. The 64 guard bytes on each side hold a known pattern; a changed
// guard byte is a write outside the buffer. Under AddressSanitizer the guard bytes are poisoned
// while the buffer lives, so a read outside it is reported as well, by the sanitizer itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KERNELCHECK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNELCHECK_ASAN 1
#endif
#endif
#ifdef KERNELCHECK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kernelcheck {

// Where a buffer's anchor byte lies: its address is `offset` modulo `align`.
struct Placement {
  int align = 16;
  int offset = 0;
};

class GuardedBuffer {
 public:
  static constexpr int kGuardBytes = 64;

  // `bytes` bytes whose byte `anchor` lies at the placement (by default the first byte).
  explicit GuardedBuffer(size_t bytes, Placement placement = {}, size_t anchor = 0) : size_(bytes) {
    const size_t align = placement.align > 0 ? static_cast<size_t>(placement.align) : 1;
    storage_.reset(new uint8_t[bytes + 2 * kGuardBytes + align]());
    uintptr_t at = reinterpret_cast<uintptr_t>(storage_.get()) + kGuardBytes + anchor;
    const uintptr_t wanted = static_cast<uintptr_t>(placement.offset) % align;
    at += (wanted + align - at % align) % align;
    data_ = reinterpret_cast<uint8_t*>(at - anchor);
    for (int i = 0; i < kGuardBytes; ++i) {
      data_[-1 - i] = guardByte(i);
      data_[size_ + i] = guardByte(kGuardBytes + i);
    }
    poison(true);
  }
  ~GuardedBuffer() {
    if (storage_) poison(false);
  }
  GuardedBuffer(GuardedBuffer&& other) noexcept
      : storage_(std::move(other.storage_)), data_(other.data_), size_(other.size_) {}
  GuardedBuffer& operator=(GuardedBuffer&&) = delete;
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data_, data_ + size_); }

  // The first changed guard byte, as an index from data() (negative before the buffer), or
  // nothing when every guard byte is intact.
  std::optional<long> changedGuard() const {
    poison(false);
    std::optional<long> changed;
    for (int i = 0; i < kGuardBytes && !changed; ++i) {
      if (data_[-1 - i] != guardByte(i))
        changed = -1L - i;
      else if (data_[size_ + i] != guardByte(kGuardBytes + i))
        changed = static_cast<long>(size_) + i;
    }
    poison(true);
    return changed;
  }
  bool guardsIntact() const { return !changedGuard(); }

 private:
  static uint8_t guardByte(int i) { return static_cast<uint8_t>(0xA5 ^ (i * 29)); }

  void poison(bool on) const {
#ifdef KERNELCHECK_ASAN
    if (on) {
      ASAN_POISON_MEMORY_REGION(data_ - kGuardBytes, kGuardBytes);
      ASAN_POISON_MEMORY_REGION(data_ + size_, kGuardBytes);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(data_ - kGuardBytes, kGuardBytes);
      ASAN_UNPOISON_MEMORY_REGION(data_ + size_, kGuardBytes);
    }
#else
    (void)on;
#endif
  }

  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kernelcheck
