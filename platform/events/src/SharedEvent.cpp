#include "platform/SharedEvent.h"

#include "platform/Futex.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace sentrava::platform {
namespace {

constexpr uint64_t kEventBytes = 8;  // pending releases, waiters

using SleepResult = WaitResult;  // the clock's, not the event's

uint32_t* pendingWord(const SharedMapping& mapping) {
  return reinterpret_cast<uint32_t*>(mapping.data());
}
uint32_t* waiterWord(const SharedMapping& mapping) {
  return reinterpret_cast<uint32_t*>(mapping.data()) + 1;
}

// One sleep on the shared word, as the event's clock sees it. The system's clock ends it with
// the futex's own deadline. A clock moved by hand ends it with wakeAll(), which, unlike a
// condition's broadcast, would be lost if it came just before the sleeper was on the word:
// so it wakes the word's sleepers again and again until this one has woken. (The others see
// a wake-up without a cause, which they are ready for.)
class WordSleep final : public TimedWait {
 public:
  explicit WordSleep(uint32_t* word) : word_(word) {}

  void block() override {
    asleep_.store(true);
    lock_.unlock();
    if (!kicked_.load()) failed_ = futexWait(word_, 0, nullptr) == FutexResult::kFailed;
    kicked_.store(false);  // before the lock: the waker holds it until this
    asleep_.store(false);
    lock_.lock();
  }
  WaitResult blockUntil(MonotonicTime deadline) override {
    lock_.unlock();
    FutexResult slept = futexWait(word_, 0, &deadline);
    lock_.lock();
    switch (slept) {
      case FutexResult::kTimedOut: return WaitResult::kTimedOut;
      case FutexResult::kFailed: return WaitResult::kFailed;
      default: return WaitResult::kWoken;
    }
  }
  bool tryLock() override { return lock_.try_lock(); }
  void unlock() override { lock_.unlock(); }
  void wakeAll() override {
    kicked_.store(true);
    while (asleep_.load() && kicked_.load()) {
      futexWake(word_);
      std::this_thread::yield();
    }
  }

  // The sleep, from the waiting thread: its lock held from before the clock's wait to after.
  WaitResult sleepUntil(MonotonicClock& clock, MonotonicTime deadline) {
    std::lock_guard hold(lock_);
    WaitResult result = clock.wait(*this, deadline);
    return failed_ ? WaitResult::kFailed : result;
  }

 private:
  uint32_t* word_;
  std::mutex lock_;
  std::atomic<bool> asleep_{false};
  std::atomic<bool> kicked_{false};
  bool failed_ = false;
};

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

  const bool limited = milliseconds != kInfinite;
  const MonotonicTime deadline =
      limited ? clock_.now() + std::chrono::milliseconds(milliseconds) : MonotonicTime{};
  waiters.fetch_add(1, std::memory_order_acq_rel);
  WaitResult result = WaitResult::TimedOut;
  for (;;) {
    if (take()) {
      result = WaitResult::Signalled;
      break;
    }
    SleepResult slept = SleepResult::kWoken;
    if (!limited) {
      if (futexWait(pendingWord(mapping_), 0, nullptr) == FutexResult::kFailed)
        slept = SleepResult::kFailed;
    } else {
      slept = WordSleep(pendingWord(mapping_)).sleepUntil(clock_, deadline);
    }
    if (slept == SleepResult::kTimedOut) {
      result = take() ? WaitResult::Signalled : WaitResult::TimedOut;
      break;
    }
    if (slept == SleepResult::kFailed) {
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
