#include "session/SessionEvents.h"

#include "session/SessionAction.h"
#include "session/SessionContext.h"
#include "session/SessionState.h"
#include "session/Transfer.h"
#include "session/StateTransition.h"

namespace orbel::abr {

#define ORBEL_DEFINE_DISPATCH(Event)                                                   \
  StateTransition& Event::dispatch(StateTransition& transition, SessionState& state) { \
    return state.handle(transition, *this);                                            \
  }
ORBEL_SESSION_EVENTS(ORBEL_DEFINE_DISPATCH)
#undef ORBEL_DEFINE_DISPATCH

namespace {
// A result of `source` is seen only while its slot still holds that transfer (an event made
// without a source, by a test or a later re-post, always is).
bool holdsTransfer(SessionContext& context, uint32_t transferId, const Transfer* source) {
  if (source == nullptr) return true;
  return context.slot(static_cast<int32_t>(transferId)).transfer.get() == source;
}
}  // namespace

#define ORBEL_DEFINE_TRANSFER_CHECK(Event)                       \
  bool Event::isCurrent(SessionContext& context) const {         \
    return holdsTransfer(context, transferId, source);           \
  }
ORBEL_DEFINE_TRANSFER_CHECK(EFragmentTransferFailed)
ORBEL_DEFINE_TRANSFER_CHECK(EFragmentTransferComplete)
ORBEL_DEFINE_TRANSFER_CHECK(EFragmentPieceReceived)
ORBEL_DEFINE_TRANSFER_CHECK(EDocumentTransferFailed)
ORBEL_DEFINE_TRANSFER_CHECK(EDocumentTransferComplete)
#undef ORBEL_DEFINE_TRANSFER_CHECK

bool ETransferRedirected::isCurrent(SessionContext& context) const {
  return holdsTransfer(context, transferId, transfer.get());
}

EFragmentTransferFailed::~EFragmentTransferFailed() {
  if (channel && !pieces.empty()) channel->releasePieces(pieces.data(), pieces.size());
}

EFragmentTransferComplete::~EFragmentTransferComplete() {
  if (channel && !pieces.empty()) channel->releasePieces(pieces.data(), pieces.size());
}

ECancelAllTransfers::ECancelAllTransfers() = default;
ECancelAllTransfers::~ECancelAllTransfers() = default;

std::shared_ptr<ExGracefulStop> ExGracefulStop::takeFrom(ExGracefulStop& source) {
  auto copy = std::make_shared<ExGracefulStop>();
  copy->listener = source.listener;
  copy->stream = source.stream;
  copy->completion = std::move(source.completion);
  copy->shutdown = source.shutdown;
  copy->returnToIdle = source.returnToIdle;
  copy->reply = source.reply;
  copy->ticket = source.ticket;
  copy->notify = source.notify;
  return copy;
}

}  // namespace orbel::abr
