#pragma once
// The thread that owns the overlay's windows: every change of their styles, places, stacking,
// alpha and regions runs on it, as closures posted to its queue (the private window messages
// of the system this was designed on), and it handles the windows' own events between them.
// Its loop waits on a wake-up event beside the windows' X connections.
//
// By hand, nothing runs until the owner calls runPending (the tests drive it so).

#include "platform/OwnWindow.h"
#include "platform/ProcessWatch.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace renderer {

class WindowThread {
 public:
  enum class Mode { kOwnThread, kByHand };

  explicit WindowThread(Mode mode);
  // Ends the loop and joins the thread; closures still queued are dropped.
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // Queues the closure and wakes the thread; returns at once.
  void post(std::function<void()> task);
  // Runs the closure on the thread and waits for it (at once on the thread itself, and by
  // hand on the caller's).
  void call(const std::function<void()>& task);
  // The windows whose pending events the thread handles (the window outlives its watch).
  void watch(sentrava::platform::OwnWindow* window);
  void unwatch(sentrava::platform::OwnWindow* window);
  // Runs the queued closures (also those they queue) and handles the windows' events; the
  // number of closures run.
  size_t runPending();
  bool isCurrent() const;
  Mode mode() const { return mode_; }

 private:
  void loop();
  bool takeTask(std::function<void()>& task);

  const Mode mode_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<sentrava::platform::OwnWindow*> windows_;
  sentrava::platform::WakeEvent wake_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace renderer
