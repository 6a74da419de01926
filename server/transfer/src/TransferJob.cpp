#include "TransferJob.h"

#include "server/transfer/TransferStatus.h"

namespace varn::job {

struct Idle : sc::simple_state<Idle, TransferJob> {
  using reactions =
      boost::mpl::list<sc::transition<EvQueue, Waiting>, sc::transition<EvStatus, Paused>>;
};

struct Active : sc::simple_state<Active, TransferJob, Waiting> {
  using reactions = sc::transition<EvCancel, Removed>;
};

// Probe answers: waiting true only while the job waits for a slot; active true while it
// transfers or is paused.
struct Waiting : sc::state<Waiting, Active> {
  using reactions =
      boost::mpl::list<sc::transition<EvStart, Running>, sc::custom_reaction<EvProbeWaiting>,
                       sc::custom_reaction<EvProbeActive>>;
  explicit Waiting(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) {
      e.onJobWaiting(this->outermost_context().data());
    });
  }
  sc::result react(const EvProbeWaiting&) { return answerProbe(*this, true, true); }
  sc::result react(const EvProbeActive&) { return answerProbe(*this, false, false); }
};

struct Paused : sc::state<Paused, Active> {
  using reactions = boost::mpl::list<sc::custom_reaction<EvProbeWaiting>,
                                     sc::custom_reaction<EvProbeActive>>;
  explicit Paused(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) {
      e.onJobPaused(this->outermost_context().data());
    });
  }
  sc::result react(const EvProbeWaiting&) { return answerProbe(*this, true, false); }
  sc::result react(const EvProbeActive&) { return answerProbe(*this, false, true); }
};

struct Running : sc::state<Running, Active> {
  using reactions =
      boost::mpl::list<sc::custom_reaction<EvComplete>, sc::custom_reaction<EvStatus>,
                       sc::custom_reaction<EvPreempt>, sc::custom_reaction<EvCancel>,
                       sc::custom_reaction<EvProbeWaiting>, sc::custom_reaction<EvProbeActive>>;

  explicit Running(my_context context) : my_base(context) {
    TransferJob& job = this->outermost_context();
    asset_ = job.data()->asset;
    auto engine = job.engine();
    if (!engine) return;
    MoxStatus result = job.manager().createSession(asset_, session_, std::string(), false);
    if (isXferSuccess(result)) {
      XferSessionCallbacks callbacks;
      const IngestMgrImpl::DataPtr data = job.data();
      // The session's last callbacks can come while it ends: they hold the engine.
      callbacks.onStatus = [engine, data](const MoxStatus& status) {
        engine->onSessionResult(status, data);
      };
      callbacks.onProgress = [engine, data](unsigned, uint64_t done, uint64_t total,
                                            unsigned doneUnits, unsigned totalUnits) {
        engine->onSessionProgress(done, total, doneUnits, totalUnits, data);
      };
      // Downloads from a set-top box are never retried by their session; saying so also
      // gives the library the store option it needs for them.
      if (asset_.getExtraKind() == 1 || asset_.getExtraKind() == 2) session_.disableRetries();
      if (auto again = job.engine()) again->onJobStarted(data);
      result = session_.start(callbacks);
      if (isXferSuccess(result)) return;
    }
    engine->postEventToJob(job.data(), new EvStatus(result));
  }

  sc::result react(const EvComplete&) {
    session_.close();
    return transit<Finished>();
  }
  sc::result react(const EvStatus& event) {
    auto engine = this->outermost_context().engine();
    if (!engine) return discard_event();
    session_.close();
    asset_.setStatusDetail(event.status);
    const uint32_t code = event.status.first.getCode();
    if (code == xfercode::kJobFailed || code == xfercode::kJobTranslation223)
      engine->reportTransferError(event.status);
    return transit<Paused>();
  }
  sc::result react(const EvPreempt&) {
    if (!isXferSuccess(session_.close())) return discard_event();
    asset_.setStatusDetail(xferStatus(3, xfercode::kQueueFailure));
    return transit<Paused>();
  }
  sc::result react(const EvCancel&) {
    if (!isXferSuccess(session_.close())) return discard_event();
    return transit<Removed>();
  }
  sc::result react(const EvProbeWaiting&) { return answerProbe(*this, true, false); }
  sc::result react(const EvProbeActive&) { return answerProbe(*this, false, true); }

 private:
  XferSession session_;
  Asset asset_;
};

struct Removed : sc::state<Removed, TransferJob> {
  explicit Removed(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) {
      e.onJobRemoved(this->outermost_context().data());
    });
  }
};

struct Finished : sc::state<Finished, TransferJob> {
  explicit Finished(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) {
      e.onJobFinished(this->outermost_context().data());
    });
  }
};

TransferJob::TransferJob(my_context context, std::shared_ptr<IngestMgrImpl> engine,
                         IngestMgrImpl::DataPtr data, XferManager manager,
                         ProgressCallback progress)
    : my_base(context),
      engine_(engine),
      manager_(std::move(manager)),
      data_(std::move(data)),
      progress_(std::move(progress)) {}

TransferJob::~TransferJob() { terminate(); }

// The machine's creation in the engine's scheduler (the states are defined only here).
orbel::util::OrbelScheduler::processor_handle createJob(
    orbel::util::OrbelScheduler& scheduler, std::shared_ptr<IngestMgrImpl> engine,
    IngestMgrImpl::DataPtr data, XferManager manager, ProgressCallback progress) {
  return scheduler.create_processor<TransferJob>(std::move(engine), std::move(data),
                                                 std::move(manager), std::move(progress));
}

}  // namespace varn::job
