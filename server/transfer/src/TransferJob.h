#pragma once
// The job of one queued download: a boost::statechart machine run by the engine's scheduler.
// Waiting, Running and Paused lie inside Active; Removed and Finished react to nothing. The
// running state owns the download's transfer session. States call back into the engine when
// they are entered (through a weak reference: a job never keeps its engine alive).

#include "server/transfer/IngestEngine.h"

#include <boost/mpl/list.hpp>
#include <boost/statechart/asynchronous_state_machine.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/event.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/transition.hpp>

namespace varn::job {

namespace sc = boost::statechart;

struct EvQueue : sc::event<EvQueue> {};
struct EvStart : sc::event<EvStart> {};
struct EvPreempt : sc::event<EvPreempt> {};
struct EvCancel : sc::event<EvCancel> {};
struct EvComplete : sc::event<EvComplete> {};
struct EvProbeWaiting : sc::event<EvProbeWaiting> {};
struct EvProbeActive : sc::event<EvProbeActive> {};
struct EvStatus : sc::event<EvStatus> {
  explicit EvStatus(MoxStatus status = MoxStatus()) : status(status) {}
  MoxStatus status;
};
// The second variant's: a new download prepares first; a failure ends it in state 9.
struct EvPrepare : sc::event<EvPrepare> {};
struct EvFail : sc::event<EvFail> {
  explicit EvFail(MoxStatus status) : status(status) {}
  MoxStatus status;
};

struct Idle;
struct Active;
struct Waiting;
struct Running;
struct Paused;
struct Removed;
struct Finished;

using ProgressCallback = std::function<void(int32_t, uint64_t, uint64_t, uint32_t, uint32_t)>;

class TransferJob
    : public sc::asynchronous_state_machine<TransferJob, Idle, orbel::util::OrbelScheduler> {
 public:
  TransferJob(my_context context, std::shared_ptr<IngestMgrImpl> engine,
              IngestMgrImpl::DataPtr data, XferManager manager, ProgressCallback progress);
  ~TransferJob() override;

  std::shared_ptr<IngestMgrImpl> engine() const { return engine_.lock(); }
  XferManager& manager() { return manager_; }
  const IngestMgrImpl::DataPtr& data() const { return data_; }

 private:
  std::weak_ptr<IngestMgrImpl> engine_;
  XferManager manager_;
  IngestMgrImpl::DataPtr data_;
  ProgressCallback progress_;  // kept for the job's life; progress goes through the engine
};

// Calls `call` on the job's engine when it still exists.
template <class Context, class Call>
void withEngine(Context& state, Call&& call) {
  if (auto engine = state.outermost_context().engine()) call(*engine);
}

// Records a probe's answer in the download's record, then acknowledges it.
template <class State>
void acknowledgeProbe(State& state, bool waitingProbe, bool answer) {
  auto& job = state.outermost_context();
  if (waitingProbe) job.data()->waitingAck = answer;
  else job.data()->activeAck = answer;
  withEngine(state, [&](IngestMgrImpl& engine) {
    if (waitingProbe) engine.acknowledgeWaitingProbe(job.data());
    else engine.acknowledgeActiveProbe(job.data());
  });
}

template <class State>
sc::result answerProbe(State& state, bool waitingProbe, bool answer) {
  acknowledgeProbe(state, waitingProbe, answer);
  return state.discard_event();
}

}  // namespace varn::job
