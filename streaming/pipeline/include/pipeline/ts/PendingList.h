#pragma once
// Stream operations a pipeline object holds back until it can hand them on at once, with the
// sink that takes them and the object that owns them while they wait.

#include <memory>
#include <vector>

namespace orbel::abr {

class StreamOperation;

class PendingListSink {
 public:
  virtual ~PendingListSink() = default;
  // Takes the list and delivers it.
  virtual void deliver(std::vector<std::shared_ptr<StreamOperation>>& items) = 0;
};

struct PendingList {
  std::vector<std::shared_ptr<StreamOperation>> items;
  std::shared_ptr<PendingListSink> sink;
  std::shared_ptr<void> owner;
};

// Hands a non-empty list to its sink (true), then empties it and lets go of sink and owner.
// A list without a sink keeps its items (false).
bool flushPendingList(PendingList& pending);

}  // namespace orbel::abr
