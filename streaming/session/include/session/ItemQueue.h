#pragma once
// The blocking queue through which the session hands stream operations to its delivery
// thread, with the four side values that producers and consumer controllers exchange.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace orbel::abr {

class StreamOperation;

// What a wait asks before it blocks.
class WaitGuard {
 public:
  virtual ~WaitGuard() = default;
  virtual bool shouldWait() = 0;
};

class ItemQueue {
 public:
  virtual ~ItemQueue() = default;

  // Where a stream operation is handed over: at the back of the queue.
  virtual void handOver(std::shared_ptr<StreamOperation> item) { push(std::move(item)); }

  virtual void push(std::shared_ptr<StreamOperation> item);
  // The offset is written whether or not an item was taken.
  virtual bool tryPop(std::shared_ptr<StreamOperation>& item, int32_t& offset);
  // Unless interrupted or the guard says no: until an item is queued, at most `ms` (0: no
  // limit). Clears the interrupt; true when an item is queued.
  virtual bool wait(uint32_t ms, WaitGuard* guard);
  virtual void interrupt();
  virtual void setOffset(int32_t value);
  virtual int32_t offset();
  virtual void setMark(int32_t value);
  virtual int32_t mark();
  virtual bool flag() { return flag_; }
  virtual void setFlag(bool value) { flag_ = value; }
  virtual bool lowLevel();
  virtual void setLowLevel(bool value);

  size_t count();

  // Whether a delivery thread takes the items: set while one runs (from its start until it
  // is asked to stop), so a producer can tell whether a question it queues gets an answer.
  void setConsumerRunning(bool running) { consumerRunning_.store(running); }
  bool consumerRunning() const { return consumerRunning_.load(); }

 private:
  std::list<std::shared_ptr<StreamOperation>> items_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t offset_ = 0;
  int32_t mark_ = -1;
  bool flag_ = false;
  bool lowLevel_ = false;
  bool interrupted_ = false;
  std::atomic<bool> consumerRunning_{false};
};

}  // namespace orbel::abr
