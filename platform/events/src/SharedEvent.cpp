#include "platform/SharedEvent.h"

#include "platform/Futex.h"

#include <atomic>

namespace sentrava::platform {
namespace {

constexpr uint64_t kEventBytes = 8;  // pending releases, waiters

uint32_t* pendingWord(const SharedMapping& mapping) {
  return reinterpret_cast<uint32_t*>(mapping.data());
}
uint32_t* waiterWord(const SharedMapping& mapping) {
  return reinterpret_cast<uint32_t*>(mapping.data()) + 1;
}

MonotonicTime deadlineAfter(unsigned milliseconds) {
  return systemClock().now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

int SharedEvent::open(const std::string& folder, const std::string& name, bool create,
                      bool* existed) {
  close();
  if (existed) *existed = false;
  std::string space;
  std::string leaf = name;
  if (size_t slash = name.rfind('\\'); slash != std::string::npos) {
    space = name.substr(0, slash);
    leaf = name.substr(slash + 1);
    if (!isValidObjectName(space) || space.find('\\') != std::string::npos) return EINVAL;
  }
  if (!isValidObjectName(leaf)) return EINVAL;
  std::string where = space.empty() ? folder : folder + "/" + space;
  if (int error = preparePrivateFolder(where)) return error;
  bool created = false;
  if (int error = file_.open(where, leaf, create, &created)) return error;
  // A creator that has not yet sized its new file leaves it short; either end sizes it.
  int error = file_.grow(kEventBytes);
  if (error == 0) error = mapping_.map(file_, kEventBytes);
  if (error != 0) {
    close();
    return error;
  }
  if (existed) *existed = !created;
  return 0;
}

void SharedEvent::close() {
  mapping_.unmap();
  file_.close();
}

bool SharedEvent::signal() {
  if (!isOpen()) return false;
  std::atomic_ref<uint32_t> pending(*pendingWord(mapping_));
  std::atomic_ref<uint32_t> waiters(*waiterWord(mapping_));
  uint32_t current = pending.load(std::memory_order_relaxed);
  for (;;) {
    uint32_t cap = std::max<uint32_t>(1, waiters.load(std::memory_order_acquire));
    if (current >= cap) return true;  // every waiter (or the next one) is already released
    if (pending.compare_exchange_weak(current, current + 1, std::memory_order_release,
                                      std::memory_order_relaxed))
      break;
  }
  futexWake(pendingWord(mapping_), 1);
  return true;
}

uint32_t SharedEvent::waiting() const {
  if (!isOpen()) return 0;
  return std::atomic_ref<uint32_t>(*waiterWord(mapping_)).load(std::memory_order_acquire);
}

uint32_t SharedEvent::pendingReleases() const {
  if (!isOpen()) return 0;
  return std::atomic_ref<uint32_t>(*pendingWord(mapping_)).load(std::memory_order_acquire);
}

SharedEvent::WaitResult SharedEvent::wait(unsigned milliseconds) {
  if (!isOpen()) return WaitResult::Failed;
  std::atomic_ref<uint32_t> pending(*pendingWord(mapping_));
  std::atomic_ref<uint32_t> waiters(*waiterWord(mapping_));
  auto take = [&pending] {
    uint32_t current = pending.load(std::memory_order_relaxed);
    while (current > 0)
      if (pending.compare_exchange_weak(current, current - 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return true;
    return false;
  };
  if (take()) return WaitResult::Signalled;
  if (milliseconds == 0) return WaitResult::TimedOut;

  MonotonicTime deadline{};
  if (milliseconds != kInfinite) deadline = deadlineAfter(milliseconds);
  waiters.fetch_add(1, std::memory_order_acq_rel);
  WaitResult result = WaitResult::TimedOut;
  for (;;) {
    if (take()) {
      result = WaitResult::Signalled;
      break;
    }
    FutexResult slept =
        futexWait(pendingWord(mapping_), 0, milliseconds == kInfinite ? nullptr : &deadline);
    if (slept == FutexResult::kTimedOut) {
      result = take() ? WaitResult::Signalled : WaitResult::TimedOut;
      break;
    }
    if (slept == FutexResult::kFailed) {
      result = WaitResult::Failed;
      break;
    }
  }
  // A waiter that vanished without this step leaves the count high; that only lets one more
  // signal be kept for a later wait.
  uint32_t count = waiters.load(std::memory_order_relaxed);
  while (count > 0 && !waiters.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
  return result;
}

}  // namespace sentrava::platform
