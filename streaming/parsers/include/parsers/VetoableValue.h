#pragma once
// A shared integer whose changes its listeners may refuse. Listeners are called with the
// value's lock held and must not call back into it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orbel::abr {

class VetoListener {
 public:
  virtual ~VetoListener() = default;
  // False refuses the change.
  virtual bool propose(int32_t from, int32_t to) = 0;
  virtual void committed() = 0;
};

class VetoableValue {
 public:
  enum Result : int { kRefused = 0, kChanged = 1, kUnchanged = 2 };

  explicit VetoableValue(int32_t initial = 0) : value_(initial) {}

  void addListener(VetoListener* listener);
  void removeListener(VetoListener* listener);
  // kUnchanged when the value already equals `value` (no lock, no listener); kChanged when
  // every listener agreed (then, with `commit`, each is told); kRefused when one refused (the
  // listeners before it are asked to go back, the value stays).
  int change(int32_t value, bool commit);
  int32_t value() const { return value_.load(); }

 private:
  std::mutex mutex_;
  std::vector<VetoListener*> listeners_;
  // Atomic so that the unlocked equality test of change() is no data race.
  std::atomic<int32_t> value_;
};

}  // namespace orbel::abr
