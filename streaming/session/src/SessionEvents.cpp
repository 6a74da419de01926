#include "session/SessionEvents.h"

#include "session/SessionAction.h"
#include "session/SessionState.h"
#include "session/StateTransition.h"

namespace orbel::abr {

#define ORBEL_DEFINE_DISPATCH(Event)                                                   \
  StateTransition& Event::dispatch(StateTransition& transition, SessionState& state) { \
    return state.handle(transition, *this);                                            \
  }
ORBEL_SESSION_EVENTS(ORBEL_DEFINE_DISPATCH)
#undef ORBEL_DEFINE_DISPATCH

ECancelAllTransfers::ECancelAllTransfers() = default;
ECancelAllTransfers::~ECancelAllTransfers() = default;

std::shared_ptr<ExGracefulStop> ExGracefulStop::takeFrom(ExGracefulStop& source) {
  auto copy = std::make_shared<ExGracefulStop>();
  copy->listener = source.listener;
  copy->completion = std::move(source.completion);
  copy->shutdown = source.shutdown;
  copy->returnToIdle = source.returnToIdle;
  copy->reply = source.reply;
  copy->ticket = source.ticket;
  copy->notify = source.notify;
  return copy;
}

}  // namespace orbel::abr
