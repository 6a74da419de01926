#pragma once
// The states of the session frame: the idle state, in which every session starts; the final
// shutdown state; and the tuning state's shell, which holds the tune loader's slot until the
// tuning state itself comes.

#include <memory>
#include <string>

#include "session/RequestDescription.h"
#include "session/SessionState.h"

namespace orbel::abr {

class IdleState : public SessionState {
 public:
  // Entry: the tune result goes, the address strategy is set anew.
  explicit IdleState(std::shared_ptr<SessionContext> context);
  using SessionState::handle;

  StateTransition& handle(StateTransition& t, EResetRedirection& e) override;
  StateTransition& handle(StateTransition& t, ExDeliveryModeChange& e) override;
  StateTransition& handle(StateTransition& t, EDispatchFrame& e) override;
  StateTransition& handle(StateTransition& t, ECheckCancelCompletion& e) override;
  StateTransition& handle(StateTransition& t, EEndOfStream& e) override;
  StateTransition& handle(StateTransition& t, EPositionComplete& e) override;
  StateTransition& handle(StateTransition& t, ETuneComplete& e) override;
  StateTransition& handle(StateTransition& t, EProtocolSelectionComplete& e) override;
  StateTransition& handle(StateTransition& t, ECancelAllTransfers& e) override;
  StateTransition& handle(StateTransition& t, ERetrySetUrl& e) override;
  StateTransition& handle(StateTransition& t, ExSetSeekBounds& e) override;
  StateTransition& handle(StateTransition& t, ExGracefulStop& e) override;
  StateTransition& handle(StateTransition& t, ExRefreshStreams& e) override;
  StateTransition& handle(StateTransition& t, ExRefreshSubchannels& e) override;
  StateTransition& handle(StateTransition& t, ExQueryCurrentPosition& e) override;
  StateTransition& handle(StateTransition& t, ExQueryAttainedPosition& e) override;
  StateTransition& handle(StateTransition& t, ExSeekRequest& e) override;
  StateTransition& handle(StateTransition& t, ExSetUrl& e) override;

  std::string name() const override { return "IdleState"; }
  std::unique_ptr<SessionState> clone() const override;

  // Builds the manifest request; tuning when it is usable, a retry when not yet.
  StateTransition& tune(StateTransition& transition);
};

class ShutdownState : public SessionState {
 public:
  explicit ShutdownState(std::shared_ptr<SessionContext> context)
      : SessionState(std::move(context)) {}
  using SessionState::handle;

#define ORBEL_SHUTDOWN_IGNORES(Event) StateTransition& handle(StateTransition& t, Event&) override;
  ORBEL_SESSION_EVENTS(ORBEL_SHUTDOWN_IGNORES)
#undef ORBEL_SHUTDOWN_IGNORES

  std::string name() const override { return "ShutdownState"; }
  bool isFinal() const override { return true; }
  std::unique_ptr<SessionState> clone() const override;
};

// Where the tune download puts its loader.
struct TuneLoaderSlot {
  bool started = false;
  RequestDescription description;
  const void* identity = nullptr;
};

// The tuning state's shell: it holds the loader slot and answers every event as unhandled.
class TuningState : public SessionState {
 public:
  explicit TuningState(std::shared_ptr<SessionContext> context)
      : SessionState(std::move(context)), loader_(std::make_shared<TuneLoaderSlot>()) {}
  using SessionState::handle;

  std::string name() const override { return "TuningState"; }
  std::unique_ptr<SessionState> clone() const override;
  const std::shared_ptr<TuneLoaderSlot>& loaderSlot() const { return loader_; }

 private:
  std::shared_ptr<TuneLoaderSlot> loader_;
};

}  // namespace orbel::abr
