#pragma once
// Signals turned into calls: the forwarder installs handlers for a set of signals; a handler
// only notes the signal and wakes the forwarder's own thread, which calls the function with
// the signal number, one signal at a time, in a normal thread context (it may lock, log and
// post thread messages). One forwarder per process at a time.

#include <functional>
#include <memory>
#include <vector>

namespace sentrava::platform {

class SignalForwarder {
 public:
  using Handler = std::function<void(int signal)>;

  SignalForwarder();
  // stop()
  ~SignalForwarder();
  SignalForwarder(const SignalForwarder&) = delete;
  SignalForwarder& operator=(const SignalForwarder&) = delete;

  // Installs the handlers (SA_RESTART) and starts the thread; false when a forwarder
  // already runs in this process or a handler cannot be installed (nothing is installed).
  bool start(const std::vector<int>& signals, Handler handler);
  // Restores the dispositions the signals had before start and joins the thread; signals
  // noted but not yet handed on are dropped.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sentrava::platform
