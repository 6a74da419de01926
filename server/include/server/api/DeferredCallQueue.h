#pragma once
// Holds back calls of the deferrable kinds until the page session has initialised.
//
// A call posted under a deferrable kind before the queue is released is kept, in arrival
// order; release(0) runs the kept calls in that order and lets every later call run at
// once. Calls of other kinds always run at once. Calls run under the queue's recursive lock,
// so a running call may post again.

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace quorvinapi {

class DeferredCallQueue {
 public:
  using Call = std::function<void()>;

  // Kinds 0 and 1 are deferrable.
  DeferredCallQueue();
  ~DeferredCallQueue();
  DeferredCallQueue(const DeferredCallQueue&) = delete;
  DeferredCallQueue& operator=(const DeferredCallQueue&) = delete;

  void post(int kind, Call call);
  // Code 0 releases the queue and runs the kept calls; any other code changes nothing.
  void release(int code);
  // Drops the kept calls without running them; the released state stays.
  void clear();

 private:
  bool deferrable(int kind) const;

  std::recursive_mutex mutex_;
  std::map<int, std::vector<int>> deferral_;  // kind -> states; deferrable when it holds 0
  std::vector<Call> kept_;
  bool released_ = false;
};

}  // namespace quorvinapi
