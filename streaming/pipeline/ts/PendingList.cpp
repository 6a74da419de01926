#include "pipeline/ts/PendingList.h"

namespace orbel::abr {

bool flushPendingList(PendingList& pending) {
  if (!pending.sink) return false;
  const bool handed = !pending.items.empty();
  if (handed) pending.sink->deliver(pending.items);
  pending.items.clear();
  pending.sink.reset();
  pending.owner.reset();
  return handed;
}

}  // namespace orbel::abr
