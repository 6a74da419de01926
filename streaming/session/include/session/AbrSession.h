#pragma once
// One adaptive-streaming session: its task queue with the "Receiver" worker and its state
// machine. Every request from outside becomes one event on the queue; only the queries and
// the stop requests wait for the state machine's answer, each within a limit.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/DeliveryModeRegistry.h"
#include "session/ItemQueue.h"
#include "session/MessageClientTransport.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionStateMachine.h"
#include "session/SessionTaskQueue.h"
#include "session/TransferScheduling.h"

namespace sentrava::platform {
class MonotonicClock;
}

namespace orbel::abr {

class HttpTransferChannel;

class HttpTransport;
class MillisecondClock;

// A fragment the element has preprocessed.
struct PreprocessedFragment {
  int32_t transferId = 0;
  uint64_t time = kNoTime;
  std::vector<uint8_t> bytes;
  uint32_t bytesExtra = 0;
};

class AbrSession : public FragmentTransfers,
                   public DocumentTransfers,
                   public SessionEventQueue,
                   public DeliveryModeSink,
                   public TransferCompletionQueue {
 public:
  // How long the waiting calls wait (on the steady clock).
  struct Limits {
    std::chrono::milliseconds query{60000};
    std::chrono::milliseconds stop{30000};
    // The shutdown's wait for the queue to empty after its stop.
    std::chrono::milliseconds drain{30000};
  };

  struct Setup {
    SessionParts parts;
    HttpTransport* transport = nullptr;
    MillisecondClock* clock = nullptr;
    // The clock of the worker's timed waits (the system's unless a test moves it).
    sentrava::platform::MonotonicClock* waits = nullptr;
    CoreServices* coreServices = nullptr;
    DeliveryModeRegistry* registry = nullptr;
    StatusSink* statusSink = nullptr;
    uint32_t requestSizes[3] = {0, 0, 0};
    Limits limits;
  };

  explicit AbrSession(const Setup& setup);
  // Ends the requests its channels still run, as the shutdown does, shut down or not.
  ~AbrSession() override;
  AbrSession(const AbrSession&) = delete;
  AbrSession& operator=(const AbrSession&) = delete;

  // The element's requests.
  void setUrl(const std::string& address);
  void queryUrl(const std::string& address);
  void seek(int32_t position, int32_t mode, SeekReference reference);
  void seekToTime(uint64_t targetTime, SeekReference reference);
  void setSeekBounds(uint64_t lower, uint64_t upper);
  void refreshStreams();
  void refreshSubchannels();
  void preprocessComplete(int32_t value, const PreprocessedFragment& fragment, int32_t size);
  int32_t queryCurrentPosition(int32_t kind);
  int32_t queryAttainedPosition(int32_t& value);
  void stop(TicketTarget* notify, bool reply, bool returnToIdle, bool noWait, Ticket ticket);
  // The stop, then the requests the client still runs for the session are ended.
  void shutdown(TicketTarget* notify);

  // FragmentTransfers, DocumentTransfers.
  void startFragmentTransfer(int32_t a, const SegmentLocation& location, const std::string& address,
                             int32_t b, const FragmentInfo& fragment) override;
  void startFragmentTransferDelayed(std::shared_ptr<SessionTask>& task, int32_t a,
                                    const SegmentLocation& location, const std::string& address,
                                    int32_t b, const FragmentInfo& fragment,
                                    int32_t delayMs) override;
  void startDocumentTransfer(int32_t a, const std::string& pairFirst, const std::string& pairSecond,
                             const std::string& text, int32_t b) override;
  void reloadPlaylist(int32_t a, const std::string& pairFirst, const std::string& pairSecond,
                      const std::string& text, int32_t b) override;
  void reloadPlaylistAt(std::shared_ptr<SessionTask>& task, int32_t a, int32_t dueMs,
                        const std::string& pairFirst, const std::string& pairSecond,
                        const std::string& text, int32_t b) override;

  // SessionEventQueue.
  void handleEvent(std::shared_ptr<SessionEvent> event) override;
  void handleEventDelayed(std::shared_ptr<SessionTask>& task, int32_t delayMs,
                          std::shared_ptr<SessionEvent> event) override;
  int32_t now() override;
  void handleEventAbsolute(std::shared_ptr<SessionTask>& task, int32_t dueMs,
                           std::shared_ptr<SessionEvent> event) override;
  // Queues a task that is already waiting for its time to run with the events now (a task
  // runs once, so the later turn does nothing). Any thread may call it.
  void runSoon(std::shared_ptr<SessionTask> task) { queue_.push(std::move(task)); }
  CoreServices* coreServices() override { return coreServices_; }
  AbrSession* session() override { return this; }
  DocumentTransfers* documentTransfers() override { return this; }
  const std::string& sessionText() override { return text_; }
  void setSessionText(const std::string& text) override { text_ = text; }
  StatusSink* statusSink() override { return statusSink_; }
  // A delivery thread takes the session's item queue.
  bool delivererRunning() override { return items_ != nullptr && items_->consumerRunning(); }
  // From the start of the shutdown (or the destruction) on.
  bool stopping() override { return closing_.load(); }

  // DeliveryModeSink: every change is accepted and posted.
  bool acceptMode(int32_t previous, int32_t next) override {
    return changeDeliveryMode(previous, next);
  }
  bool changeDeliveryMode(int32_t previous, int32_t next);

  // TransferCompletionQueue: run on the worker in order with the events.
  void asyncTransferCompleteTask(TransferListener* listener, HttpRequest* request,
                                 int64_t word) override;
  void asyncObjectDataFreedTask(int32_t a, int32_t b, int64_t c) override;

  // A task of the worker, for what must run in the session's order.
  void post(std::shared_ptr<SessionTask> task) { queue_.push(std::move(task)); }
  SessionTaskQueue& taskQueue() { return queue_; }
  // Only on the worker (from a task).
  SessionStateMachine& stateMachine() { return machine_; }
  // Waits that ran out their limit.
  uint32_t waitTimeouts() const { return *timeouts_; }

 private:
  // The count of waits that ran out, shared with every caller that waits: the session may go
  // while a caller waits for its answer, so the waits are static and touch no member.
  using TimeoutCount = std::shared_ptr<std::atomic<uint32_t>>;

  // The event-processing step of every event task.
  void processEvent(SessionEvent& event);
  void endRequests();
  template <typename T>
  static bool waitAnswer(std::future<T>& future, std::chrono::milliseconds limit, T& answer,
                         const TimeoutCount& timeouts);
  static void waitDone(std::future<void>& future, std::chrono::milliseconds limit,
                       const TimeoutCount& timeouts);

  HttpTransport* transport_;
  MillisecondClock* clock_;
  SessionTaskQueue queue_;
  SessionStateMachine machine_;
  CoreServices* coreServices_;
  DeliveryModeRegistry* registry_;
  StatusSink* statusSink_;
  ItemQueue* items_;
  std::atomic<bool> closing_{false};
  std::string text_;
  Limits limits_;
  // The slots' channels as made (a test may give a slot another).
  std::array<std::shared_ptr<HttpTransferChannel>, 3> channels_;
  // The shutdown ended the channels' requests (the destruction need not).
  bool requestsEnded_ = false;
  TimeoutCount timeouts_ = std::make_shared<std::atomic<uint32_t>>(0);

  friend class SessionEventTask;
};

}  // namespace orbel::abr
