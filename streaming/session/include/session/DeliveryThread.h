#pragma once
// The base of the session's consumer controllers and the owner of its "Deliverer" thread: the
// thread takes stream operations from the session's item queue, applies the control items
// itself, feeds the delivery statistics, ticks the stream clock and calls the derived
// controller's operations for the delivery proper.
//
// A derived controller must call stop() in its own destructor: the thread calls its
// operations, which are gone once the base destructor runs. No exception leaves the thread
// body: an item that throws is logged at the item boundary and dropped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "parsers/Ticket.h"

namespace orbel::abr {

class DeliveryStatistics;
class ItemQueue;
class PcrClock;
class RateController;
class StatisticsObserver;
class StreamOperation;
struct QueryAnswer;

class DeliveryThread {
 public:
  // `observer` (the session core's statistics interface) and `completionTarget` (notified
  // when a control item's ticket asks for it) may be null.
  DeliveryThread(int32_t sessionId, RateController* rate, PcrClock* clock, ItemQueue* queue,
                 DeliveryStatistics* statistics, StatisticsObserver* observer,
                 int32_t reportIntervalMs, TicketTarget* completionTarget = nullptr);
  virtual ~DeliveryThread();
  DeliveryThread(const DeliveryThread&) = delete;
  DeliveryThread& operator=(const DeliveryThread&) = delete;

  virtual void pipelineOperationA() = 0;
  virtual void pipelineOperationB() = 0;
  virtual void describe(QueryAnswer& answer) = 0;
  virtual void onControllerHook() {}
  virtual void onOutputEmpty() {}
  virtual void onItemStates(int32_t, int32_t) {}
  // Reached through the session's forwarding operations; the track deliverer defines them.
  virtual void restartPacing() {}
  virtual void updatePosition(int64_t) {}
  virtual void addPids(const uint64_t*, size_t) {}
  virtual void handleItem(const std::shared_ptr<StreamOperation>& op);
  virtual void deliverStep() = 0;
  virtual bool waitForWork() = 0;
  virtual void onSecond() = 0;
  virtual void afterControl() = 0;
  virtual void afterReset() = 0;
  virtual void processItem(const std::shared_ptr<StreamOperation>& op) = 0;
  virtual void onStopped() = 0;
  virtual void flushPending() = 0;
  virtual void onEndOfStream() = 0;

  // Starts the thread once (a stopped delivery thread is not restarted); a failure to make
  // the thread is thrown as std::system_error.
  void start();
  // Sets the stop flag, interrupts the queue's wait and joins the thread; once.
  void stop();
  void reportPipelineLevel(int32_t level, int32_t consumed);

  bool stopping();
  int32_t rate() const { return rate_; }
  int32_t controlValue() const { return controlValue_; }
  int32_t dataState() const { return dataState_; }
  const std::shared_ptr<void>& heldObject() const { return held_; }
  // Items that threw at the item boundary.
  uint32_t droppedItems() const { return dropped_; }

 protected:
  ItemQueue* queue() const { return queue_; }
  PcrClock* streamClock() const { return clock_; }
  DeliveryStatistics* statistics() const { return statistics_; }
  RateController* rateController() const { return rateController_; }
  std::vector<std::shared_ptr<StreamOperation>>& controllerItems() { return items_; }
  int32_t controllerValue = 0;

 private:
  void run();
  void handleGuarded(const std::shared_ptr<StreamOperation>& op);
  void periodicChecks();
  void handleControl(const std::shared_ptr<StreamOperation>& op);
  void handleMessage(const std::shared_ptr<StreamOperation>& op);

  std::thread thread_;
  int32_t sessionId_;
  ItemQueue* queue_;
  std::vector<std::shared_ptr<StreamOperation>> items_;
  DeliveryStatistics* statistics_;
  StatisticsObserver* observer_;
  PcrClock* clock_;
  RateController* rateController_;
  std::shared_ptr<void> held_;
  int32_t rate_ = 1000;
  int32_t controlValue_ = 0;
  int32_t dataState_ = 1;
  std::mutex mutex_;
  bool stop_ = false;
  bool started_ = false;
  TicketTarget* completionTarget_;
  uint32_t dropped_ = 0;
};

}  // namespace orbel::abr
