// The job of one download of the second engine variant: Preparing (state 10, its own
// session) before Queued (Waiting and Running), Paused and Suspended inside Active; a
// failure ends the download in state 9 through the engine, which removes the job.
#include "TransferJob.h"

#include "server/transfer/OttIngestEngine.h"
#include "server/transfer/TransferStatus.h"

#include <boost/mpl/list.hpp>

namespace varn::ottjob {

using namespace varn::job;
namespace sc = boost::statechart;

struct Idle;
struct Active;
struct Preparing;
struct Queued;
struct Waiting;
struct Running;
struct Paused;
struct Suspended;
struct Removed;
struct Finished;

// A download that gave up its preparation because it was preempted.
MoxStatus preemptedStatus() { return xferStatus(3, xfercode::kStoredDetail177); }

class OttTransferJob
    : public sc::asynchronous_state_machine<OttTransferJob, Idle, orbel::util::OrbelScheduler> {
 public:
  OttTransferJob(my_context context, std::shared_ptr<IngestMgrOttImpl> engine,
                 IngestMgrImpl::DataPtr data, XferManager manager, ProgressCallback progress)
      : my_base(context),
        engine_(engine),
        manager_(std::move(manager)),
        data_(std::move(data)),
        progress_(std::move(progress)) {}
  ~OttTransferJob() override { terminate(); }

  std::shared_ptr<IngestMgrOttImpl> engine() const { return engine_.lock(); }
  XferManager& manager() { return manager_; }
  const IngestMgrImpl::DataPtr& data() const { return data_; }
  Asset asset() const { return data_->asset; }

  // The event reaches this job after the current step.
  void post(const IngestMgrImpl::EventPtr& event) {
    if (auto engine = this->engine()) engine->postEventToJob(data_, event);
  }

 private:
  std::weak_ptr<IngestMgrOttImpl> engine_;
  XferManager manager_;
  IngestMgrImpl::DataPtr data_;
  ProgressCallback progress_;  // kept for the job's life; progress goes through the engine
};

struct Idle : sc::simple_state<Idle, OttTransferJob> {
  using reactions =
      boost::mpl::list<sc::transition<EvPrepare, Preparing>, sc::transition<EvQueue, Waiting>,
                       sc::transition<EvProbeWaiting, Suspended>,
                       sc::transition<EvStatus, Paused>, sc::custom_reaction<EvFail>>;
  sc::result react(const EvFail& event) {
    OttTransferJob& job = outermost_context();
    job.asset().setStatusDetail(event.status);
    if (auto engine = job.engine()) engine->failJob(job.data());
    return discard_event();
  }
};

struct Active : sc::simple_state<Active, OttTransferJob, Preparing> {
  using reactions =
      boost::mpl::list<sc::transition<EvCancel, Removed>, sc::custom_reaction<EvProbeWaiting>,
                       sc::custom_reaction<EvProbeActive>>;
  sc::result react(const EvProbeWaiting&) { return answerProbe(*this, true, true); }
  sc::result react(const EvProbeActive&) { return answerProbe(*this, false, true); }
};

struct Preparing : sc::state<Preparing, Active> {
  using reactions = boost::mpl::list<sc::transition<EvQueue, Waiting>, sc::custom_reaction<EvFail>,
                                     sc::custom_reaction<EvPreempt>>;

  explicit Preparing(my_context context) : my_base(context) {
    OttTransferJob& job = outermost_context();
    auto engine = job.engine();
    if (!engine) return;
    const IngestMgrImpl::DataPtr data = job.data();
    MoxStatus result = job.manager().createSession(job.asset(), session_, std::string(), false);
    if (result.first.getSeverity() != 0) {
      job.asset().setStatusDetail(result);
      job.post(new EvFail(result));
      return;
    }
    session_.disableRetries();
    XferSessionCallbacks callbacks;
    callbacks.onStatus = [engine, data](const MoxStatus& status) {
      engine->onPrepareResult(status, data);
    };
    callbacks.onProgress = [engine, data](unsigned, uint64_t done, uint64_t total,
                                          unsigned doneUnits, unsigned totalUnits) {
      engine->onSessionProgress(done, total, doneUnits, totalUnits, data);
    };
    callbacks.onText = [engine, data](const std::string& text) {
      engine->onSessionText(text, data);
    };
    engine->onJobPreparing(data);
    result = session_.start(callbacks);
    if (result.first.getSeverity() != 0) job.post(new EvFail(result));
  }
  ~Preparing() { session_.close(); }

  sc::result react(const EvFail& event) {
    OttTransferJob& job = outermost_context();
    // A preempted download keeps its reason.
    if (job.asset().getStatusDetail() != preemptedStatus()) job.asset().setStatusDetail(event.status);
    if (auto engine = job.engine()) engine->failJob(job.data());
    return discard_event();
  }
  sc::result react(const EvPreempt&) {
    OttTransferJob& job = outermost_context();
    session_.close();
    job.asset().setStatusDetail(preemptedStatus());
    if (auto engine = job.engine()) engine->failJob(job.data());
    return discard_event();
  }

 private:
  XferSession session_;
};

struct Queued : sc::simple_state<Queued, Active, Waiting> {
  using reactions = sc::custom_reaction<EvProbeWaiting>;
  sc::result react(const EvProbeWaiting&) {
    acknowledgeProbe(*this, true, true);
    return transit<Suspended>();
  }
};

struct Waiting : sc::state<Waiting, Queued> {
  using reactions = sc::transition<EvStart, Running>;
  explicit Waiting(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) { e.onJobWaiting(outermost_context().data()); });
  }
};

struct Running : sc::state<Running, Queued> {
  using reactions =
      boost::mpl::list<sc::custom_reaction<EvComplete>, sc::custom_reaction<EvStatus>,
                       sc::custom_reaction<EvPreempt>, sc::custom_reaction<EvCancel>,
                       sc::custom_reaction<EvProbeWaiting>>;

  explicit Running(my_context context) : my_base(context) {
    OttTransferJob& job = outermost_context();
    asset_ = job.asset();
    auto engine = job.engine();
    if (!engine) return;
    const IngestMgrImpl::DataPtr data = job.data();
    MoxStatus result = job.manager().createSession(asset_, session_, std::string(), false);
    if (result.first.getSeverity() == 0) {
      XferSessionCallbacks c;
      c.onStatus = [engine, data](const MoxStatus& status) { engine->onSessionResult(status, data); };
      c.onProgress = [engine, data](unsigned, uint64_t done, uint64_t total, unsigned doneUnits,
                                    unsigned totalUnits) {
        engine->onSessionProgress(done, total, doneUnits, totalUnits, data);
      };
      c.onTexts = [engine, data](std::string first, std::string second) {
        engine->onSessionTexts(first, second, data);
      };
      c.onData = [engine, data](unsigned, std::shared_ptr<ByteVector> bytes, unsigned length) {
        engine->forwardSessionData(data->asset.getRecordId(), std::move(bytes), length);
        return 0;
      };
      c.onValue = [engine, data](int64_t value) {
        engine->onSessionEvent(static_cast<int>(value), data);
      };
      c.onText = [engine, data](const std::string& text) { engine->onSessionText(text, data); };
      engine->onJobStarted(data);
      result = session_.start(c);
      if (result.first.getSeverity() == 0) return;
    }
    job.post(new EvStatus(result));
  }

  sc::result react(const EvComplete&) {
    session_.close();
    return transit<Finished>();
  }
  sc::result react(const EvStatus& event) {
    auto engine = outermost_context().engine();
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
    return transit<Waiting>();
  }
  sc::result react(const EvCancel&) {
    if (!isXferSuccess(session_.close())) return discard_event();
    return transit<Removed>();
  }
  sc::result react(const EvProbeWaiting&) {
    if (!isXferSuccess(session_.close())) return answerProbe(*this, true, false);
    acknowledgeProbe(*this, true, true);
    return transit<Suspended>();
  }

 private:
  XferSession session_;
  Asset asset_;
};

struct Paused : sc::state<Paused, Active> {
  using reactions = boost::mpl::list<sc::custom_reaction<EvProbeWaiting>,
                                     sc::custom_reaction<EvProbeActive>>;
  explicit Paused(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) { e.onJobPaused(outermost_context().data()); });
  }
  sc::result react(const EvProbeWaiting&) { return answerProbe(*this, true, false); }
  sc::result react(const EvProbeActive&) {
    acknowledgeProbe(*this, false, true);
    return transit<Waiting>();
  }
};

struct Suspended : sc::state<Suspended, Active> {
  using reactions = sc::custom_reaction<EvProbeActive>;
  explicit Suspended(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) { e.onJobSuspended(outermost_context().data()); });
  }
  sc::result react(const EvProbeActive&) {
    acknowledgeProbe(*this, false, true);
    return transit<Waiting>();
  }
};

struct Removed : sc::state<Removed, OttTransferJob> {
  explicit Removed(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) { e.onJobRemoved(outermost_context().data()); });
  }
};

struct Finished : sc::state<Finished, OttTransferJob> {
  explicit Finished(my_context context) : my_base(context) {
    withEngine(*this, [this](IngestMgrImpl& e) { e.onJobFinished(outermost_context().data()); });
  }
};

orbel::util::OrbelScheduler::processor_handle createOttJob(
    orbel::util::OrbelScheduler& scheduler, std::shared_ptr<IngestMgrOttImpl> engine,
    IngestMgrImpl::DataPtr data, XferManager manager, ProgressCallback progress) {
  return scheduler.create_processor<OttTransferJob>(std::move(engine), std::move(data),
                                                    std::move(manager), std::move(progress));
}

}  // namespace varn::ottjob
