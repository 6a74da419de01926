#include "engine/EngineCallbackAdapter.h"

namespace orbel::abr {

EngineCallbackAdapter::EngineCallbackAdapter(const ElementCallbackTable& table,
                                             const EngineSettings& settings)
    : table_(table), settings_(settings), context_(settings.context) {}

bool EngineCallbackAdapter::currentPts(uint64_t& out) {
  out = ~uint64_t{0};
  if (!table_.e11) return false;
  out = table_.e11(this);
  return true;
}

int32_t EngineCallbackAdapter::stop(uint32_t flags) {
  const bool idle = (flags & 0x2) != 0;
  const bool asynchronous = (flags & 0x8) != 0;
  if (flags & 0x1) {
    Ticket ticket = flush_.issue();
    if (asynchronous) ticket.setNotify();
    stopSession(idle, idle && (flags & 0x4) != 0, asynchronous, ticket);
    // A session that never completes the ticket must not hang the element's stop.
    if (idle && !asynchronous && ticket.number() != 0 && !flush_.waitFor(ticket, stopWait_)) {
      logStopTimeout();
    }
  }
  const int32_t state = (flags & 0x10) && asynchronous ? 3 : 0;
  return reportState(state, false, !asynchronous);
}

int32_t EngineCallbackAdapter::seekInMode(int32_t mode, int32_t value) {
  if (mode != 2) return 1;
  pendingValue_ = value;
  pendingKind_ = 2;
  postSeek(2, value);
  return 0;
}

}  // namespace orbel::abr
