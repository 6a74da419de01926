#pragma once
// Keeps the computer awake while the page forbids the screen saver: a thread nudges the
// desktop's idle detection at once and then every 50 passes of at most one second each,
// until the screen saver is allowed again.

#include "platform/IdleNudger.h"
#include "server/power/WaitableEvent.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvinapi {

class KeepAwakeController {
 public:
  static constexpr int kPassesPerNudge = 50;
  static constexpr std::chrono::milliseconds kPassTime{1000};

  // The desktop's nudger and a steady-clock event.
  KeepAwakeController();
  // A null event stands for one that could not be made: every request then fails.
  KeepAwakeController(std::shared_ptr<sentrava::platform::IdleNudger> nudger,
                      std::unique_ptr<WaitableEvent> event);
  // Stops the thread first.
  virtual ~KeepAwakeController();
  KeepAwakeController(const KeepAwakeController&) = delete;
  KeepAwakeController& operator=(const KeepAwakeController&) = delete;

  // False allows no screen saver (starts the thread), true allows it again (stops it).
  // True when the controller is in the asked state afterwards.
  virtual bool setAllowScreenSaver(bool allow);

 private:
  bool start();
  bool stop();
  void run();

  std::shared_ptr<sentrava::platform::IdleNudger> nudger_;
  std::unique_ptr<WaitableEvent> event_;
  std::recursive_mutex mutex_;  // over start and stop
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace quorvinapi
