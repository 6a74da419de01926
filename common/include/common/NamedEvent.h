#pragma once
// A named auto-reset event shared by the processes of one user session: one signal releases
// exactly one wait. Names live in the session-local namespace ("Local\" + name).

#include "platform/MonotonicClock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class NamedEventImpl {
 public:
  enum class WaitResult : int {
    signalled = 0,
    failed = 1,  // also a wait without a handle
    timedOut = 2,
  };

  // Timed waits are measured on `clock`.
  explicit NamedEventImpl(std::string name, sentrava::platform::MonotonicClock& clock =
                                                sentrava::platform::systemClock());
  virtual ~NamedEventImpl();  // closes the handle
  virtual WaitResult wait(unsigned milliseconds);

  // Creates the event or opens the existing one; `existed` tells which.
  bool createOrOpen(bool& existed);
  void closeHandle();
  bool hasHandle() const;
  bool signal();
  const std::string& name() const { return name_; }
  const void* handle() const;

 private:
  struct Handle;
  std::string name_;  // with its namespace prefix
  sentrava::platform::MonotonicClock& clock_;
  std::unique_ptr<Handle> handle_;
};

class NamedEvent {
 public:
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;
  static constexpr std::chrono::milliseconds kFailurePause{1000};
  // How a failed wait pauses its caller.
  using Pause = std::function<void(std::chrono::milliseconds)>;

  // A failed wait sleeps for the pause, or calls `pause` with it when one is given (tests).
  // Timed waits are measured on `clock`.
  explicit NamedEvent(Pause pause = {}, sentrava::platform::MonotonicClock& clock =
                                            sentrava::platform::systemClock());
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Creates or opens "Local\" + name. Without `create` the result tells whether a handle was
  // obtained; with it, an event that already existed is opened once more and gets the
  // low-integrity label. Names that are not one plain file name are refused.
  bool open(bool create, const std::string& name);
  // Sets the event when a handle is held.
  void signal();
  // True when signalled within the time (kInfinite: no limit). A failure (no handle, wait
  // error) pauses the caller for kFailurePause (not when `milliseconds` is 0) and gives false.
  bool wait(unsigned milliseconds);

 private:
  Pause pause_;
  sentrava::platform::MonotonicClock& clock_;
  std::unique_ptr<NamedEventImpl> impl_;
};

// The private folder below the user data root that holds the named events and their
// namespaces; empty when the user data root is not an absolute path.
std::string namedObjectFolder();
