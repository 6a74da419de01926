#pragma once
// A named auto-reset event shared by the processes of one user session: one signal releases
// exactly one wait. Names live in the session-local namespace ("Local\" + name).

#include <memory>
#include <string>

class NamedEventImpl {
 public:
  explicit NamedEventImpl(std::string name);
  virtual ~NamedEventImpl();  // closes the handle
  // 0 signalled, 2 timed out, 1 failed or no handle.
  virtual int wait(unsigned milliseconds);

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
  std::unique_ptr<Handle> handle_;
};

class NamedEvent {
 public:
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;

  NamedEvent();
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
  // error) pauses the caller for a second (not when `milliseconds` is 0) and gives false.
  bool wait(unsigned milliseconds);

 private:
  std::unique_ptr<NamedEventImpl> impl_;
};

// The private folder below the user data root that holds the named events and their
// namespaces; empty when the user data root is not an absolute path.
std::string namedObjectFolder();
