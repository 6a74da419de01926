#include "engine/EngineCallbackAdapter.h"

#include "session/AbrLoggingManager.h"
#include "session/HttpTransport.h"
#include "session/MessageClientTransport.h"

namespace orbel::abr {

EngineCallbackAdapter::EngineCallbackAdapter(const ElementCallbackTable& table,
                                             const EngineSettings& settings,
                                             EngineRegistry* registry)
    : playbackClock_(this),
      settings_(settings),
      table_(table),
      context_(settings.context),
      registry_(registry) {
  // A registration that throws passes to the caller; the members built so far go with it.
  if (registry_ != nullptr) registry_->registerEngine(this);
}

EngineCallbackAdapter::~EngineCallbackAdapter() {
  if (registry_ != nullptr) registry_->unregisterEngine(this);
}

int32_t EngineCallbackAdapter::relayTransferHeader(EngineCallbackAdapter* engine,
                                                   HttpRequest* transfer,
                                                   TransferListener* consumer, int32_t value) {
  AbrLoggingManager::ThreadScope scope(engine, "HTTP");
  if (consumer == nullptr || engine == nullptr) return 0;
  return consumer->onTransferHeaders(transfer, value, engine->clockNow());
}

void EngineCallbackAdapter::relayTransferData(EngineCallbackAdapter* engine, HttpRequest* transfer,
                                              TransferListener* consumer,
                                              const TransferPiece* block, int32_t word) {
  AbrLoggingManager::ThreadScope scope(engine, "HTTP");
  if (consumer == nullptr || engine == nullptr) return;
  consumer->onTransferData(transfer, block, word, engine->clockNow());
}

void EngineCallbackAdapter::relayTransferComplete(EngineCallbackAdapter* engine,
                                                  HttpRequest* transfer,
                                                  TransferListener* consumer, int32_t status) {
  AbrLoggingManager::ThreadScope scope(engine, "HTTP");
  if (consumer == nullptr || engine == nullptr) return;
  const int32_t now = engine->clockNow();
  if (TransferCompletionQueue* queue = engine->transferCompletions()) {
    const int64_t word = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(now)) << 32 |
                                              static_cast<uint32_t>(status));
    queue->asyncTransferCompleteTask(consumer, transfer, word);
    return;
  }
  consumer->onTransferComplete(transfer, status, now);
}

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
