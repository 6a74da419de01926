#include "server/api/DeferredCallQueue.h"

#include <algorithm>

namespace quorvinapi {

DeferredCallQueue::DeferredCallQueue() : deferral_{{0, {0}}, {1, {0}}} {}

DeferredCallQueue::~DeferredCallQueue() { clear(); }

bool DeferredCallQueue::deferrable(int kind) const {
  auto found = deferral_.find(kind);
  return found != deferral_.end() &&
         std::find(found->second.begin(), found->second.end(), 0) != found->second.end();
}

void DeferredCallQueue::post(int kind, Call call) {
  std::lock_guard lock(mutex_);
  if (!released_ && deferrable(kind)) {
    kept_.push_back(std::move(call));
    return;
  }
  if (call) call();
}

void DeferredCallQueue::release(int code) {
  if (code != 0) return;
  std::lock_guard lock(mutex_);
  released_ = true;
  // Released first, so calls posted by a running call run at once. The list is taken out
  // before running, so such a post cannot touch the vector being walked.
  std::vector<Call> calls;
  calls.swap(kept_);
  for (auto& call : calls)
    if (call) call();
}

void DeferredCallQueue::clear() {
  std::vector<Call> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(kept_);
  }
  // Bound arguments are destroyed outside the lock.
}

}  // namespace quorvinapi
