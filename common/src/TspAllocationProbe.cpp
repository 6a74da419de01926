#include "common/TspAllocationProbe.h"

namespace {

constinit std::atomic<TspAllocationProbe*> gProbe{nullptr};

}  // namespace

TspAllocationProbe::TspAllocationProbe(long allowed)
    : previous_(gProbe.exchange(this)), allowed_(allowed) {}

TspAllocationProbe::~TspAllocationProbe() { gProbe.store(previous_); }

bool TspAllocationProbe::admitAllocation() {
  TspAllocationProbe* probe = gProbe.load(std::memory_order_acquire);
  if (!probe) return true;
  long count = probe->allocations_.load();
  do {
    if (count >= probe->allowed_.load()) return false;
  } while (!probe->allocations_.compare_exchange_weak(count, count + 1));
  return true;
}

void TspAllocationProbe::noteFree() {
  if (TspAllocationProbe* probe = gProbe.load(std::memory_order_acquire)) ++probe->frees_;
}
