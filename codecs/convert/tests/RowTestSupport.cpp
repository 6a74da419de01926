#include "RowTestSupport.h"

#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define COLCONV_TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define COLCONV_TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define COLCONV_TEST_POISON(p, n) ((void)(p), (void)(n))
#define COLCONV_TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace colconv_test {

GuardedRow::GuardedRow(std::size_t bytes, bool eightOnly) : bytes_(bytes) {
  const std::size_t total = kGuard + 8 + bytes + kGuard;
  storage_ = static_cast<uint8_t*>(::operator new (total, std::align_val_t{16}));
  std::memset(storage_, kCanary, total);
  data_ = storage_ + kGuard + (eightOnly ? 8 : 0);
  std::memset(data_, 0, bytes_);
  poison(true);
}

GuardedRow::GuardedRow(GuardedRow&& other) noexcept
    : storage_(other.storage_), data_(other.data_), bytes_(other.bytes_) {
  other.storage_ = nullptr;
}

GuardedRow::~GuardedRow() {
  if (!storage_) return;
  poison(false);
  ::operator delete (storage_, std::align_val_t{16});
}

void GuardedRow::poison(bool on) const {
  uint8_t* end = data_ + bytes_;
  const std::size_t before = static_cast<std::size_t>(data_ - storage_);
  const std::size_t after = static_cast<std::size_t>(storage_ + kGuard + 8 + bytes_ + kGuard - end);
  if (on) {
    COLCONV_TEST_POISON(storage_, before);
    COLCONV_TEST_POISON(end, after);
  } else {
    COLCONV_TEST_UNPOISON(storage_, before);
    COLCONV_TEST_UNPOISON(end, after);
  }
}

bool GuardedRow::canariesIntact() const {
  poison(false);
  bool intact = true;
  for (const uint8_t* p = storage_; p < data_; ++p) intact &= *p == kCanary;
  const uint8_t* end = storage_ + kGuard + 8 + bytes_ + kGuard;
  for (const uint8_t* p = data_ + bytes_; p < end; ++p) intact &= *p == kCanary;
  poison(true);
  return intact;
}

void fill(uint8_t* row, std::size_t bytes, Fill how, std::mt19937& rng) {
  for (std::size_t i = 0; i < bytes; ++i) {
    switch (how) {
      case Fill::kRandom: row[i] = static_cast<uint8_t>(rng()); break;
      case Fill::kZero: row[i] = 0; break;
      case Fill::kMax: row[i] = 0xFF; break;
      case Fill::kAlternate: row[i] = (i / 2) % 2 ? 0xFF : 0x00; break;
    }
  }
}

AlignedBuffer::AlignedBuffer(std::size_t bytes)
    : data_(static_cast<uint8_t*>(::operator new (bytes ? bytes : 1, std::align_val_t{16}))),
      bytes_(bytes) {
  std::memset(data_, 0, bytes ? bytes : 1);
}

AlignedBuffer::~AlignedBuffer() { ::operator delete (data_, std::align_val_t{16}); }

}  // namespace colconv_test
