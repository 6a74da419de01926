#include "session/DeliveryThread.h"

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <string>

#include "session/AbrLoggingManager.h"
#include "session/ControlOperation.h"
#include "session/DeliveryStatistics.h"
#include "session/HandOverOperation.h"
#include "session/ItemQueue.h"
#include "session/PcrClock.h"
#include "session/QueryOperation.h"
#include "session/RateController.h"
#include "session/StreamOperation.h"
#include "session/ThroughputNotification.h"

namespace orbel::abr {
namespace {

const void* sessionKey(int32_t sessionId) {
  return reinterpret_cast<const void*>(static_cast<intptr_t>(sessionId));
}

}  // namespace

DeliveryThread::DeliveryThread(int32_t sessionId, RateController* rate, PcrClock* clock,
                               ItemQueue* queue, DeliveryStatistics* statistics,
                               StatisticsObserver* observer, int32_t reportIntervalMs,
                               TicketTarget* completionTarget)
    : sessionId_(sessionId),
      queue_(queue),
      statistics_(statistics),
      observer_(observer),
      clock_(clock),
      rateController_(rate),
      completionTarget_(completionTarget) {
  clock_->setReportInterval(reportIntervalMs);
}

DeliveryThread::~DeliveryThread() { stop(); }

void DeliveryThread::start() {
  std::lock_guard lock(mutex_);
  if (started_ || stop_) return;
  // Running from here on: a status query queued before the body's first pass is answered
  // by it.
  queue_->setConsumerRunning(true);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    queue_->setConsumerRunning(false);
    throw;
  }
  started_ = true;
}

void DeliveryThread::stop() {
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    stop_ = true;
    started = started_;
  }
  // What is queued from now on is not taken: a waiting asker gives up at once.
  if (started) queue_->setConsumerRunning(false);
  queue_->interrupt();
  if (thread_.joinable()) thread_.join();
}

bool DeliveryThread::stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

void DeliveryThread::reportPipelineLevel(int32_t level, int32_t consumed) {
  statistics_->setLevel(level);
  rateController_->setPipelineLevel(level, consumed);
}

void DeliveryThread::periodicChecks() {
  if (clock_->tick()) onSecond();
  if (clock_->reportDue(false)) statistics_->publish(observer_);
}

void DeliveryThread::run() {
  pthread_setname_np(pthread_self(), "Deliverer");
  AbrLoggingManager::ThreadScope scope(sessionKey(sessionId_), "Deliverer");
  for (;;) {
    if (stopping()) break;
    std::shared_ptr<StreamOperation> op;
    int32_t offset = 0;
    while (!stopping() && queue_->tryPop(op, offset)) {
      handleGuarded(op);
      op.reset();
    }
    deliverStep();
    periodicChecks();
    if (stopping()) break;
    if (waitForWork()) periodicChecks();
  }
  statistics_->setLevel(0);
  rateController_->setPipelineLevel(0, 0);
  onStopped();
  statistics_->reset(observer_);
}

void DeliveryThread::handleGuarded(const std::shared_ptr<StreamOperation>& op) {
  // The item boundary: whatever one item raises (a second answer to a query, a derived
  // controller's failure) is logged and the item dropped; the loop goes on.
  try {
    handleItem(op);
    return;
  } catch (const std::exception& e) {
    const std::string text = std::string("item of kind ") +
                             std::to_string(static_cast<int>(op->kind())) + " dropped: " + e.what();
    AbrLoggingManager::instance().log(sessionKey(sessionId_), "Deliverer", __FILE__, __LINE__, 2,
                                      text.c_str());
  } catch (...) {
    AbrLoggingManager::instance().log(sessionKey(sessionId_), "Deliverer", __FILE__, __LINE__, 2,
                                      "item dropped: unknown exception");
  }
  ++dropped_;
}

void DeliveryThread::handleItem(const std::shared_ptr<StreamOperation>& op) {
  if (!op) return;
  if (op->isControl()) {
    handleControl(op);
  } else if (op->isMessage()) {
    handleMessage(op);
  } else if (dataState_ != 0) {
    processItem(op);
  } else {
    flushPending();
  }
}

void DeliveryThread::handleControl(const std::shared_ptr<StreamOperation>& op) {
  if (op->isEndOfStream()) {
    onEndOfStream();
    return;
  }
  const bool isReset = op->kind() == StreamOperationKind::kReset;
  Ticket ticket;
  if (auto* control = dynamic_cast<ControlOperation*>(op.get())) {
    ticket = control->ticket();
    rate_ = control->rate();
    controlValue_ = control->value();
  }
  flushPending();
  clock_->clearReference();
  clock_->setRate(rate_, ClockTime::invalid());
  afterControl();
  rateController_->clearLevels();
  statistics_->setLevel(0);
  statistics_->setRate(rate_);
  ticket.release(completionTarget_);  // the null ticket completes nothing
  if (isReset) {
    held_.reset();
    afterReset();
  }
}

void DeliveryThread::handleMessage(const std::shared_ptr<StreamOperation>& op) {
  if (op->hasStatistics()) {
    bool selectedChanged = false;
    if (auto* n = dynamic_cast<ThroughputNotification*>(op.get())) {
      if (n->value) statistics_->noteValue(*n->value);
      if (n->downloadBitrate) selectedChanged = statistics_->setSelected(*n->downloadBitrate);
      if (n->amount) statistics_->add(*n->amount);
      if (n->extra) statistics_->setExtra(*n->extra);
      if (n->label) {
        if (n->label->text.empty()) {
          statistics_->clearLabel(n->label->index);
        } else {
          statistics_->setLabel(n->label->index, n->label->text, n->label->value);
        }
      }
    }
    if (op->stateValue() == 1 || selectedChanged ||
        (statistics_->haveValue() && clock_->reportDue(true))) {
      statistics_->publish(observer_);
    }
  } else if (op->isStatisticsUpdate()) {
    if (op->applyStatistics(*statistics_, statistics_->haveValue(), clock_->reportDue(true)))
      statistics_->publish(observer_);
    if (!op->updateApplies()) {
      dataState_ = op->updateFlag();
      flushPending();
    }
  } else if (op->isQuery()) {
    if (auto* query = dynamic_cast<QueryOperation*>(op.get())) {
      QueryAnswer answer;
      describe(answer);
      query->answer(std::move(answer));
    }
  } else if (op->isHandOver()) {
    if (auto* handOver = dynamic_cast<HandOverOperation*>(op.get())) {
      if (handOver->object()) {
        held_ = handOver->object();
      } else if (held_ && *static_cast<const uint8_t*>(held_.get()) != 0) {
        held_.reset();
      }
    }
  } else {
    dataState_ = op->stateValue();
    flushPending();
  }
}

}  // namespace orbel::abr
