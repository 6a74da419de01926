#include "session/AbrSession.h"

#include "common/Log.h"
#include "session/HttpTransferChannel.h"
#include "session/HttpTransport.h"
#include "session/SessionAction.h"
#include "session/SessionTask.h"

namespace orbel::abr {

namespace {
constexpr const char* kAbrSessionLog = "abr.session";
}

// One event on its way to the state machine.
class SessionEventTask : public SessionTask {
 public:
  SessionEventTask(AbrSession* session, std::shared_ptr<SessionEvent> event)
      : session_(session), event_(std::move(event)) {}

 protected:
  void run() override { session_->processEvent(*event_); }

 private:
  AbrSession* session_;
  std::shared_ptr<SessionEvent> event_;
};

AbrSession::AbrSession(const Setup& setup)
    : transport_(setup.transport),
      clock_(setup.clock),
      machine_(setup.parts),
      coreServices_(setup.coreServices),
      registry_(setup.registry),
      statusSink_(setup.statusSink),
      items_(setup.parts.itemQueue),
      limits_(setup.limits) {
  // One transfer channel per stream slot: 0 video (and the tune's documents), 1 audio, 2
  // subtitles.
  if (transport_ != nullptr) {
    for (int32_t id : {0, 1, 2}) {
      channels_[id] = std::make_shared<HttpTransferChannel>(*transport_, static_cast<uint32_t>(id));
      machine_.context().slot(id).channel = channels_[id];
    }
  }
  queue_.setClock(clock_, setup.waits);
  queue_.setIdentity(setup.parts.host != nullptr ? setup.parts.host->identity() : this, "Receiver");
  // A task that throws leaves the worker running and the session shut down.
  queue_.setFailureHandler([this](const char*) { machine_.forceShutdown(); });
  if (registry_ != nullptr) registry_->add(this);
  queue_.start();
}

AbrSession::~AbrSession() {
  closing_ = true;
  // Not shut down: the state machine is ended on the worker (nothing starts a request after
  // it), then the requests the client still runs are ended as the shutdown ends them, while
  // the worker takes their completions, so that none reports to the session once it is gone.
  if (!requestsEnded_) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    queue_.push(std::make_shared<CallTask>([this, done] {
      machine_.forceShutdown();
      done->set_value();
    }));
    waitDone(future, limits_.stop, timeouts_);
    endRequests();
  }
  queue_.stop();
  if (registry_ != nullptr) registry_->remove(this);
  for (int32_t id : {0, 1, 2}) {
    StreamRecord& slot = machine_.context().slot(id);
    slot.transfer.reset();
    slot.channel.reset();
  }
  for (auto& channel : channels_) channel.reset();
}

void AbrSession::processEvent(SessionEvent& event) {
  std::unique_ptr<SessionAction> action = machine_.process(event);
  if (action) action->execute(*this);
}

void AbrSession::handleEvent(std::shared_ptr<SessionEvent> event) {
  queue_.push(std::make_shared<SessionEventTask>(this, std::move(event)));
}

void AbrSession::handleEventDelayed(std::shared_ptr<SessionTask>& task, int32_t delayMs,
                                    std::shared_ptr<SessionEvent> event) {
  task = std::make_shared<SessionEventTask>(this, std::move(event));
  if (queue_.hasClock() && delayMs > 0) {
    queue_.pushAt(
        static_cast<int32_t>(static_cast<uint32_t>(queue_.now()) + static_cast<uint32_t>(delayMs)),
        task);
  } else {
    queue_.push(task);
  }
}

int32_t AbrSession::now() { return queue_.now(); }

void AbrSession::handleEventAbsolute(std::shared_ptr<SessionTask>& task, int32_t dueMs,
                                     std::shared_ptr<SessionEvent> event) {
  task = std::make_shared<SessionEventTask>(this, std::move(event));
  queue_.pushAt(dueMs, task);
}

void AbrSession::setUrl(const std::string& address) {
  handleEvent(std::make_shared<ExSetUrl>(address, 0));
}

void AbrSession::queryUrl(const std::string& address) {
  handleEvent(std::make_shared<ExSetUrl>(address, 1));
}

void AbrSession::seek(int32_t position, int32_t mode, SeekReference reference) {
  auto event = std::make_shared<ExSeekRequest>();
  event->position = position;
  event->mode = mode;
  event->reference = reference;
  handleEvent(std::move(event));
}

void AbrSession::seekToTime(uint64_t targetTime, SeekReference reference) {
  auto event = std::make_shared<ExSeekRequest>();
  event->targetTime = targetTime;
  event->position = 0;
  event->mode = kSeekFromBase;
  event->reference = reference;
  handleEvent(std::move(event));
}

void AbrSession::setSeekBounds(uint64_t lower, uint64_t upper) {
  if (isValidTime(lower) && isValidTime(upper) && lower >= upper) {
    lower = kNoTime;
    upper = kNoTime;
  }
  handleEvent(std::make_shared<ExSetSeekBounds>(lower, upper));
}

void AbrSession::refreshStreams() { handleEvent(std::make_shared<ExRefreshStreams>()); }

void AbrSession::refreshSubchannels() { handleEvent(std::make_shared<ExRefreshSubchannels>()); }

void AbrSession::preprocessComplete(int32_t value, const PreprocessedFragment& fragment,
                                    int32_t size) {
  auto event = std::make_shared<EPreprocessComplete>();
  event->status = 1;
  event->value = value;
  event->transferId = fragment.transferId;
  event->time = fragment.time;
  event->bytes = fragment.bytes;
  event->bytesExtra = fragment.bytesExtra;
  event->size = size;
  handleEvent(std::move(event));
}

template <typename T>
bool AbrSession::waitAnswer(std::future<T>& future, std::chrono::milliseconds limit, T& answer,
                            const TimeoutCount& timeouts) {
  if (future.wait_until(std::chrono::steady_clock::now() + limit) != std::future_status::ready) {
    ++*timeouts;
    SV_LOG(WRN, kAbrSessionLog, "no answer from the session within %lld ms",
           static_cast<long long>(limit.count()));
    return false;
  }
  try {
    answer = future.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // the event went unanswered
  }
}

void AbrSession::waitDone(std::future<void>& future, std::chrono::milliseconds limit,
                          const TimeoutCount& timeouts) {
  if (future.wait_until(std::chrono::steady_clock::now() + limit) != std::future_status::ready) {
    ++*timeouts;
    SV_LOG(WRN, kAbrSessionLog, "stop not complete within %lld ms", static_cast<long long>(limit.count()));
  }
}

int32_t AbrSession::queryCurrentPosition(int32_t kind) {
  // The limit and the count are taken before posting: the session may go while the caller
  // waits.
  const std::chrono::milliseconds limit = limits_.query;
  const TimeoutCount timeouts = timeouts_;
  auto event = std::make_shared<ExQueryCurrentPosition>(kind);
  std::future<CurrentPositionAnswer> future = event->answer.get_future();
  handleEvent(std::move(event));
  CurrentPositionAnswer answer;
  return waitAnswer(future, limit, answer, timeouts) ? answer.position : 0;
}

int32_t AbrSession::queryAttainedPosition(int32_t& value) {
  const std::chrono::milliseconds limit = limits_.query;
  const TimeoutCount timeouts = timeouts_;
  auto event = std::make_shared<ExQueryAttainedPosition>();
  std::future<AttainedPositionAnswer> future = event->answer.get_future();
  handleEvent(std::move(event));
  AttainedPositionAnswer answer;
  if (!waitAnswer(future, limit, answer, timeouts)) {
    value = 0;
    return 0;
  }
  value = answer.words[2];
  return answer.words[1];
}

void AbrSession::stop(TicketTarget* notify, bool reply, bool returnToIdle, bool noWait,
                      Ticket ticket) {
  auto event = std::make_shared<ExGracefulStop>();
  event->shutdown = false;
  event->returnToIdle = returnToIdle;
  event->reply = reply;
  event->ticket = ticket;
  event->notify = notify;
  const std::chrono::milliseconds limit = limits_.stop;
  const TimeoutCount timeouts = timeouts_;
  std::future<void> future = event->completion.get_future();
  handleEvent(std::move(event));
  if (!noWait) waitDone(future, limit, timeouts);
}

void AbrSession::shutdown(TicketTarget* notify) {
  closing_ = true;
  auto event = std::make_shared<ExGracefulStop>();
  event->shutdown = true;
  event->returnToIdle = true;
  event->reply = true;
  event->notify = notify;
  std::future<void> future = event->completion.get_future();
  handleEvent(std::move(event));
  waitDone(future, limits_.stop, timeouts_);
  endRequests();
  requestsEnded_ = true;
  // Bounded as well: the stop itself may have timed out behind a task that does not end.
  bool drained = true;
  queue_.waitUntilEmpty(limits_.drain, &drained);
  if (!drained) {
    ++*timeouts_;
    SV_LOG(WRN, kAbrSessionLog, "session queue not empty %lld ms after the shutdown",
           static_cast<long long>(limits_.drain.count()));
  }
}

void AbrSession::endRequests() {
  // A request the stop left to the client (one a transfer gave up, its abort not yet reported)
  // reports through this session's queue: it is cancelled and waited for here (while the
  // worker runs: the binding of a request ends when the worker has taken its completion), so
  // that no completion comes after the session's end.
  for (const std::shared_ptr<HttpTransferChannel>& channel : channels_) {
    if (!channel || channel->cancelAndWait(limits_.drain) == 0) continue;
    ++*timeouts_;
    SV_LOG(WRN, kAbrSessionLog, "a request still running %lld ms after the session's end",
           static_cast<long long>(limits_.drain.count()));
  }
}

void AbrSession::startFragmentTransfer(int32_t a, const SegmentLocation& location,
                                       const std::string& address, int32_t b,
                                       const FragmentInfo& fragment) {
  std::shared_ptr<SessionTask> task;
  startFragmentTransferDelayed(task, a, location, address, b, fragment, 0);
}

void AbrSession::startFragmentTransferDelayed(std::shared_ptr<SessionTask>& task, int32_t a,
                                              const SegmentLocation& location,
                                              const std::string& address, int32_t b,
                                              const FragmentInfo& fragment, int32_t delayMs) {
  auto event = std::make_shared<EStartFragmentTransfer>();
  event->valueA = a;
  event->valueB = b;
  event->address = address;
  event->location = location;
  event->fragment = fragment;
  handleEventDelayed(task, delayMs, std::move(event));
}

void AbrSession::startDocumentTransfer(int32_t a, const std::string& pairFirst,
                                       const std::string& pairSecond, const std::string& text,
                                       int32_t b) {
  handleEvent(
      std::make_shared<EStartDocumentTransfer>(DocumentRequest{text, pairFirst, pairSecond, a, b}));
}

void AbrSession::reloadPlaylist(int32_t a, const std::string& pairFirst,
                                const std::string& pairSecond, const std::string& text, int32_t b) {
  handleEvent(
      std::make_shared<EReloadPlaylist>(DocumentRequest{text, pairFirst, pairSecond, a, b}));
}

void AbrSession::reloadPlaylistAt(std::shared_ptr<SessionTask>& task, int32_t a, int32_t dueMs,
                                  const std::string& pairFirst, const std::string& pairSecond,
                                  const std::string& text, int32_t b) {
  handleEventAbsolute(
      task, dueMs,
      std::make_shared<EReloadPlaylist>(DocumentRequest{text, pairFirst, pairSecond, a, b}));
}

bool AbrSession::changeDeliveryMode(int32_t, int32_t next) {
  handleEvent(std::make_shared<ExDeliveryModeChange>(next));
  return true;
}

void AbrSession::asyncTransferCompleteTask(TransferListener* listener, HttpRequest* request,
                                           int64_t word) {
  const auto code = static_cast<int32_t>(static_cast<uint32_t>(word));
  const auto time = static_cast<int32_t>(static_cast<uint64_t>(word) >> 32);
  queue_.push(std::make_shared<CallTask>(
      [listener, request, code, time] { listener->onTransferComplete(request, code, time); }));
}

void AbrSession::asyncObjectDataFreedTask(int32_t, int32_t, int64_t) {
  queue_.push(std::make_shared<CallTask>(nullptr));
}

}  // namespace orbel::abr
