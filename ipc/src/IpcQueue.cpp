#include "ipc/IpcQueue.h"

#include "SegmentChecks.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "common/NamedEvent.h"
#include "platform/SharedFile.h"
#include "platform/TimerClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ios>
#include <mutex>
#include <thread>
#include <vector>

namespace sp = sentrava::platform;

namespace ipc {
namespace {

constexpr size_t kLongestName = 200;  // leaves room for the event suffixes in a file name
constexpr unsigned kSliceMs = 10;
constexpr unsigned kHandshakePollMs = 20;
constexpr unsigned kSegmentPollMs = 250;
constexpr unsigned kOpenRetryMs = 50;

bool validName(const std::string& name) {
  return name.size() <= kLongestName && sp::isValidObjectName(name);
}

// The time a wait may take on the queue's clock: 0 milliseconds means no limit.
class Budget {
 public:
  Budget(sp::MonotonicClock& clock, unsigned ms)
      : clock_(clock),
        unlimited_(ms == 0),
        deadline_(clock.now() + std::chrono::milliseconds(ms)) {}
  bool expired() const { return !unlimited_ && clock_.now() >= deadline_; }
  unsigned slice(unsigned ms) const {
    if (unlimited_) return ms;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock_.now()).count();
    return left <= 0 ? 0 : static_cast<unsigned>(std::min<long long>(left, ms));
  }

 private:
  sp::MonotonicClock& clock_;
  bool unlimited_;
  sp::MonotonicTime deadline_;
};

}  // namespace

// The mapped segment file.
struct Segment {
  sp::SharedFile file;
  sp::SharedMapping mapping;

  uint8_t* base() const { return mapping.data(); }
  std::atomic_ref<uint8_t> writerState() const { return std::atomic_ref<uint8_t>(base()[0]); }
  std::atomic_ref<uint8_t> readerState() const { return std::atomic_ref<uint8_t>(base()[1]); }
  std::atomic_ref<uint32_t> readerBeat() const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base() + 4));
  }
  std::atomic_ref<uint32_t> writerBeat() const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base() + 8));
  }
};

// One connection: the slots as both ends agreed on them at the handshake, and their events.
// Messages hold it, so a message outliving a reconnect or the queue never touches memory
// that is gone, and is recognised as stale.
struct Connection {
  std::shared_ptr<Segment> segment;
  int32_t slotSize = 0;
  int32_t slotCount = 0;
  std::vector<std::unique_ptr<NamedEvent>> full;   // "_bcf_" i: slot i became full
  std::vector<std::unique_ptr<NamedEvent>> freed;  // "_bce_" i: slot i became free
  // Writer: slots handed out and not yet committed. Their full byte is still 0, so without
  // this a second sending thread could be handed the same slot when the ring wraps around.
  std::unique_ptr<std::atomic<bool>[]> handedOut;

  uint8_t* slot(int32_t i) const {
    return segment->base() + kHeaderBytes +
           static_cast<uint64_t>(i) * (static_cast<uint64_t>(slotSize) + kSlotHeaderBytes);
  }
  std::atomic_ref<uint8_t> fullFlag(int32_t i) const {
    return std::atomic_ref<uint8_t>(slot(i)[0]);
  }

  bool openEvents(const std::string& name, bool create, sp::MonotonicClock& clock) {
    for (int32_t i = 0; i < slotCount; ++i) {
      full.push_back(std::make_unique<NamedEvent>(NamedEvent::Pause(), clock));
      freed.push_back(std::make_unique<NamedEvent>(NamedEvent::Pause(), clock));
      if (!full.back()->open(create, name + "_bcf_" + std::to_string(i)) ||
          !freed.back()->open(create, name + "_bce_" + std::to_string(i)))
        return false;
    }
    return true;
  }
};

struct QueueState : std::enable_shared_from_this<QueueState> {
  QueueState(IpcQueue::Role r, std::shared_ptr<sp::TimerClock> watchdog, sp::MonotonicClock& waits)
      : role(r),
        watchdogClock(watchdog ? std::move(watchdog) : sp::steadyTimerClock()),
        clock(waits) {}

  const IpcQueue::Role role;
  const std::shared_ptr<sp::TimerClock> watchdogClock;
  sp::MonotonicClock& clock;
  void sleepMs(unsigned ms) { clock.sleepUntil(clock.now() + std::chrono::milliseconds(ms)); }
  Budget budget(unsigned ms) { return Budget(clock, ms); }
  std::atomic<unsigned> watchdogPeriodMs{IpcQueue::kWatchdogPeriodMs};
  bool writer() const { return role == IpcQueue::Role::Writer; }

  std::recursive_mutex operation;  // connect, receive/acquire, close, watchdog start
  std::string name;
  std::string folder;
  std::atomic<int32_t> slotSize{0};
  std::atomic<int32_t> slotCount{0};
  std::atomic<int32_t> current{0};
  std::atomic<bool> closing{false};
  std::atomic<bool> connected{false};
  std::atomic<unsigned> connectsBegun{0};
  bool announced = false;
  std::shared_ptr<Segment> segment;

  std::mutex liveMutex;
  std::shared_ptr<Connection> liveConnection;
  std::shared_ptr<Connection> live() {
    std::lock_guard lock(liveMutex);
    return liveConnection;
  }
  void setLive(std::shared_ptr<Connection> c) {
    std::lock_guard lock(liveMutex);
    liveConnection = std::move(c);
  }

  // The watchdog. `watchGeneration` names the current thread; a thread that is no longer the
  // current one (stopped, or detached from inside its own callback) only finishes.
  std::mutex watchMutex;
  std::condition_variable watchWake;
  uint64_t watchGeneration = 0;
  bool watchActive = false;  // the current thread has not finished
  bool watchArmed = false;   // it may still call back
  std::thread watchThread;
  std::function<void(void*)> onDisconnect;
  void* disconnectUser = nullptr;

  uint32_t openSegment(bool create, uint64_t bytes, int attempts, std::shared_ptr<Segment>& out);
  uint32_t writerConnect(unsigned timeoutMs);
  uint32_t readerConnect(unsigned timeoutMs);
  uint32_t readerConnectOnce(Budget& budget);
  uint32_t handOut(const std::shared_ptr<Connection>& c, std::unique_ptr<IpcMessage>& out);
  void startWatchdog();
  void stopWatchdog();
  void watch(std::shared_ptr<Connection> c, uint64_t generation);
  void callBack(uint64_t generation);
};

template <class Ready, class Up>
void waitForSlot(IpcQueue::Mode mode, const Budget& budget, NamedEvent& event, Ready ready, Up up) {
  if (mode == IpcQueue::kNoWait) return;
  while (!ready() && up()) {
    unsigned slice = mode == IpcQueue::kTimed ? budget.slice(kSliceMs) : kSliceMs;
    if (slice == 0) return;
    event.wait(slice);
  }
}

// --- segment and handshake ------------------------------------------------------------------

uint32_t QueueState::openSegment(bool create, uint64_t bytes, int attempts,
                                 std::shared_ptr<Segment>& out) {
  int error = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) sleepMs(kOpenRetryMs);
    auto s = std::make_shared<Segment>();
    error = s->file.open(folder, name, create);
    if (error == 0 && create) error = s->file.grow(bytes);
    if (error == 0) error = s->mapping.map(s->file, bytes);
    if (error == 0) {
      out = std::move(s);
      return kQueueOk;
    }
  }
  if (create || error != ENOENT)
    SV_LOG(ERR, "ipc", "queue %s: segment %s/%s: %s", name.c_str(), folder.c_str(), name.c_str(),
           std::strerror(error));
  return kQueueOpenFailed;
}

uint32_t QueueState::writerConnect(unsigned timeoutMs) {
  stopWatchdog();
  std::lock_guard lock(operation);
  if (!segment || slotCount == 0) return kQueueNotConnected;
  Segment& seg = *segment;
  seg.readerState().store(0, std::memory_order_release);
  connected = false;
  setLive(nullptr);

  Budget budget = this->budget(timeoutMs);
  ++connectsBegun;
  while (seg.readerState().load(std::memory_order_acquire) != 1 && !closing && !budget.expired())
    sleepMs(kHandshakePollMs);
  if (closing) return kQueueNotConnected;
  if (seg.readerState().load(std::memory_order_acquire) != 1) return kQueueTimedOut;

  auto c = std::make_shared<Connection>();
  c->segment = segment;
  c->slotSize = slotSize;
  c->slotCount = slotCount;
  c->handedOut = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(c->slotCount));
  storeLE32(seg.base() + 12, c->slotSize);
  storeLE32(seg.base() + 16, c->slotCount);
  for (int32_t i = 0; i < c->slotCount; ++i) {
    c->fullFlag(i).store(0, std::memory_order_relaxed);
    storeLE32(c->slot(i) + 4, i);
    storeLE32(c->slot(i) + 8, 0);
  }
  current = 0;
  if (!c->openEvents(name, true, clock)) return kQueueOpenFailed;
  if (closing) return kQueueNotConnected;  // see close: no watchdog after it
  seg.writerState().store(1, std::memory_order_release);
  connected = true;
  setLive(std::move(c));
  startWatchdog();
  return kQueueOk;
}

uint32_t QueueState::readerConnect(unsigned timeoutMs) {
  Budget budget = this->budget(timeoutMs);
  for (;;) {
    uint32_t result = readerConnectOnce(budget);
    if (result != kQueueNotConnected || closing) return result;
  }
}

uint32_t QueueState::readerConnectOnce(Budget& budget) {
  stopWatchdog();
  ++connectsBegun;
  for (;;) {
    {
      std::lock_guard lock(operation);
      if (segment || (!closing && openSegment(false, kHeaderBytes, 1, segment) == kQueueOk)) break;
    }
    if (closing || budget.expired()) return kQueueTimedOut;
    // The writer's segment is looked for every kSegmentPollMs; the wait goes a slice at a
    // time, so a close ends it at once.
    const unsigned poll = std::max(1u, budget.slice(kSegmentPollMs));
    for (unsigned waited = 0; waited < poll && !closing; waited += kSliceMs)
      sleepMs(std::min(kSliceMs, poll - waited));
  }

  std::unique_lock lock(operation);
  Segment& seg = *segment;
  if (connected) {
    seg.writerState().store(0, std::memory_order_release);
    connected = false;
    setLive(nullptr);
  }
  if (seg.readerState().load(std::memory_order_acquire) != 0 && !announced) {
    // Another reader holds the queue (or its writer has not yet noticed that it is gone).
    segment.reset();
    lock.unlock();
    sleepMs(kHandshakePollMs);
    return budget.expired() ? kQueueTimedOut : kQueueNotConnected;
  }
  if (!announced) {
    seg.writerState().store(0, std::memory_order_release);
    announced = true;
  }
  seg.readerState().store(1, std::memory_order_release);
  while (seg.writerState().load(std::memory_order_acquire) != 1 && !closing && !budget.expired()) {
    sleepMs(kHandshakePollMs);
    if (seg.readerState().load(std::memory_order_acquire) != 1)
      seg.readerState().store(1, std::memory_order_release);
  }
  if (closing) return kQueueNotConnected;
  if (seg.writerState().load(std::memory_order_acquire) != 1) return kQueueTimedOut;

  // The geometry comes from the peer: it must describe slots that lie inside the file.
  int32_t size = 0, count = 0;
  uint64_t fileBytes = segment->file.size();
  switch (
      checkGeometry(seg.base(), std::max<uint64_t>(seg.mapping.length(), fileBytes), size, count)) {
    case GeometryCheck::kFits: break;
    case GeometryCheck::kInvalid:
      SV_LOG(ERR, "ipc", "queue %s: refused geometry of %d slots of %d bytes", name.c_str(), count,
             size);
      return kQueueOpenFailed;
    case GeometryCheck::kDoesNotFit:
      SV_LOG(ERR, "ipc", "queue %s: %d slots of %d bytes do not fit in a segment of %llu bytes",
             name.c_str(), count, size, static_cast<unsigned long long>(fileBytes));
      return kQueueOpenFailed;
  }
  uint64_t bytes = segmentBytes(size, count);
  std::shared_ptr<Segment> whole = segment;
  if (whole->mapping.length() < bytes) {
    if (uint32_t result = openSegment(false, bytes, 3, whole)) return result;
  }
  auto c = std::make_shared<Connection>();
  c->segment = whole;
  c->slotSize = size;
  c->slotCount = count;
  if (!c->openEvents(name, false, clock)) return kQueueOpenFailed;
  if (closing) return kQueueNotConnected;  // see close: no watchdog after it
  segment = whole;
  slotSize = size;
  slotCount = count;
  current = 0;
  connected = true;
  setLive(std::move(c));
  announced = false;
  startWatchdog();
  return kQueueOk;
}

// Hands out the current slot, which is full, after checking what the writer put in it.
uint32_t QueueState::handOut(const std::shared_ptr<Connection>& c,
                             std::unique_ptr<IpcMessage>& out) {
  int32_t index = current;
  SlotHeader header = readSlotHeader(c->slot(index));
  current = (index + 1) % c->slotCount;
  SlotCheck verdict = checkSlot(header, index, c->slotSize);
  if (verdict == SlotCheck::kMessage) {
    out.reset(new IpcMessage(shared_from_this(), c, index, header.used, false));
    return kQueueOk;
  }
  if (verdict == SlotCheck::kSpoilt)
    SV_LOG(ERR, "ipc", "queue %s: slot %d refused (index %d, %d bytes used of %d)", name.c_str(),
           index, header.index, header.used, c->slotSize);
  c->fullFlag(index).store(0, std::memory_order_release);
  c->freed[index]->signal();
  return kQueueNotConnected;
}

// --- watchdog -----------------------------------------------------------------------------------

void QueueState::startWatchdog() {
  std::thread previous;
  {
    std::lock_guard lock(watchMutex);
    if (watchActive || !connected) return;
    previous = std::move(watchThread);  // a thread that has finished
    uint64_t generation = ++watchGeneration;
    watchActive = true;
    watchArmed = true;
    watchThread = std::thread(
        [self = shared_from_this(), c = live(), generation] { self->watch(c, generation); });
  }
  if (previous.joinable()) {
    if (previous.get_id() == std::this_thread::get_id())
      previous.detach();
    else
      previous.join();
  }
}

void QueueState::stopWatchdog() {
  std::thread thread;
  {
    std::lock_guard lock(watchMutex);
    ++watchGeneration;
    watchActive = false;
    watchArmed = false;
    thread = std::move(watchThread);
  }
  watchWake.notify_all();
  if (!thread.joinable()) return;
  // From the disconnect callback itself: the thread ends right after, holding the state.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void QueueState::watch(std::shared_ptr<Connection> c, uint64_t generation) {
  auto finished = [this, generation] {
    std::lock_guard lock(watchMutex);
    if (watchGeneration == generation) watchActive = false;
  };
  const Segment& seg = *c->segment;
  std::atomic_ref<uint32_t> own = writer() ? seg.writerBeat() : seg.readerBeat();
  std::atomic_ref<uint32_t> peer = writer() ? seg.readerBeat() : seg.writerBeat();
  std::atomic_ref<uint8_t> ownState = writer() ? seg.writerState() : seg.readerState();
  own.store(0, std::memory_order_relaxed);
  uint32_t remembered = peer.load(std::memory_order_relaxed);
  int misses = 0;
  bool changedOnce = false;
  bool lost = false;
  while (!lost) {
    if (!connected) break;
    if (ownState.load(std::memory_order_acquire) != 1) {
      lost = true;
      break;
    }
    {
      std::unique_lock lock(watchMutex);
      auto due = watchdogClock->now() + std::chrono::milliseconds(watchdogPeriodMs.load());
      while (watchGeneration == generation && watchdogClock->now() < due)
        watchdogClock->waitUntil(watchWake, lock, due);
      if (watchGeneration != generation) break;
    }
    own.fetch_add(1, std::memory_order_relaxed);
    uint32_t seen = peer.load(std::memory_order_relaxed);
    if (seen == remembered) {
      lost = ++misses > 4;
    } else if (!changedOnce) {
      changedOnce = true;
      remembered = seen;
    } else if (seen < remembered) {
      lost = true;  // the peer started again
    } else {
      remembered = seen;
      misses = 0;
    }
  }
  if (lost) callBack(generation);
  finished();
}

void QueueState::callBack(uint64_t generation) {
  std::function<void(void*)> callback;
  void* user;
  {
    std::lock_guard lock(watchMutex);
    if (!connected || !watchArmed || watchGeneration != generation) return;
    watchArmed = false;
    callback = onDisconnect;
    user = disconnectUser;
  }
  if (callback) callback(user);
}

}  // namespace ipc

using ipc::QueueState;

// --- streams and messages -----------------------------------------------------------------

void IpcOutputStream::write(const void* data, size_t length) {
  if (length == 0) return;
  std::memcpy(reserve(length), data, length);
}

uint8_t* IpcOutputStream::reserve(size_t length) {
  if (length > capacity_ - written_)
    ipc::raise(ipc::kMessageTooLong, static_cast<uint32_t>(std::ios_base::badbit));
  uint8_t* at = base_ + written_;
  written_ += length;
  return at;
}

void IpcInputStream::read(void* out, size_t length) {
  if (length == 0) return;
  std::memcpy(out, view(length), length);
}

const uint8_t* IpcInputStream::view(size_t length) {
  if (length > used_ - position_)
    ipc::raise(ipc::kMessageTooShort,
               static_cast<uint32_t>(std::ios_base::eofbit | std::ios_base::failbit));
  const uint8_t* at = base_ + position_;
  position_ += length;
  return at;
}

IpcMessage::IpcMessage(std::shared_ptr<QueueState> queue,
                       std::shared_ptr<ipc::Connection> connection, int32_t index, int32_t used,
                       bool writing)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      slotSize_(connection_->slotSize),
      index_(index),
      used_(used),
      writing_(writing) {
  uint8_t* payload = connection_->slot(index) + ipc::kSlotHeaderBytes;
  if (writing_) {
    out_.base_ = payload;
    out_.capacity_ = static_cast<size_t>(slotSize_);
  } else {
    in_.base_ = payload;
    in_.used_ = static_cast<size_t>(used_);
  }
}

IpcMessage::~IpcMessage() {
  if (!done_) finish();
}

uint32_t IpcMessage::finish() {
  done_ = true;
  // A message from before a reconnect or a close no longer owns its slot.
  if (connection_ != queue_->live()) return ipc::kQueueNotConnected;
  if (writing_) {
    ipc::storeLE32(connection_->slot(index_) + 8, static_cast<int32_t>(out_.written()));
    connection_->fullFlag(index_).store(1, std::memory_order_release);
    connection_->handedOut[index_] = false;  // after the full byte: acquire relies on the order
    connection_->full[index_]->signal();
  } else {
    connection_->fullFlag(index_).store(0, std::memory_order_release);
    connection_->freed[index_]->signal();
  }
  return ipc::kQueueOk;
}

int32_t IpcMessage::usedBytes() const {
  return writing_ ? static_cast<int32_t>(out_.written()) : used_;
}
IpcOutputStream& IpcMessage::output() { return out_; }
IpcInputStream& IpcMessage::input() { return in_; }

// --- IpcQueue ------------------------------------------------------------------------------

IpcQueue::IpcQueue(Role role, std::shared_ptr<sp::TimerClock> watchdogClock,
                   sp::MonotonicClock& clock)
    : state_(std::make_shared<QueueState>(role, std::move(watchdogClock), clock)) {}

IpcQueue::~IpcQueue() { close(); }

std::string IpcQueue::segmentFolder() {
  std::shared_ptr<std::string> base = MoxConfig::getBaseDirectory();
  if (!base || base->empty() || base->front() != '/') return {};
  std::string sm = *base + "/sm";
  std::string folder = sm + "/boost_interprocess";
  if (sp::preparePrivateFolder(sm) != 0 || sp::preparePrivateFolder(folder) != 0) return {};
  return folder;
}

uint32_t IpcQueue::open(const std::string& name, int32_t slotSize, int32_t slotCount) {
  QueueState& s = *state_;
  std::lock_guard lock(s.operation);
  if (!s.writer() || s.slotSize != 0) return ipc::kQueueAlreadyOpen;
  if (!ipc::validName(name) || !ipc::validGeometry(slotSize, slotCount))
    return ipc::kQueueOpenFailed;
  s.name = name;
  s.folder = segmentFolder();
  if (s.folder.empty()) return ipc::kQueueOpenFailed;
  if (uint32_t result = s.openSegment(true, ipc::segmentBytes(slotSize, slotCount), 3, s.segment))
    return result;
  s.slotSize = slotSize;
  s.slotCount = slotCount;
  return ipc::kQueueOk;
}

uint32_t IpcQueue::setName(const std::string& name) {
  QueueState& s = *state_;
  std::lock_guard lock(s.operation);
  if (s.writer() || s.slotSize != 0) return ipc::kQueueAlreadyOpen;
  if (!ipc::validName(name)) return ipc::kQueueOpenFailed;
  s.name = name;
  s.folder = segmentFolder();
  s.segment.reset();
  return s.folder.empty() ? ipc::kQueueOpenFailed : ipc::kQueueOk;
}

uint32_t IpcQueue::connect(unsigned timeoutMs) {
  if (state_->closing) return ipc::kQueueNotConnected;
  if (state_->name.empty()) return ipc::kQueueNotConnected;
  return state_->writer() ? state_->writerConnect(timeoutMs) : state_->readerConnect(timeoutMs);
}

uint32_t IpcQueue::acquire(Mode mode, unsigned timeoutMs, std::unique_ptr<IpcMessage>& message) {
  message.reset();
  QueueState& s = *state_;
  if (!s.writer() || !s.connected || s.slotCount == 0 || s.closing) return ipc::kQueueNotConnected;
  std::lock_guard lock(s.operation);
  std::shared_ptr<ipc::Connection> c = s.live();
  if (!c) return ipc::kQueueNotConnected;
  const ipc::Segment& seg = *c->segment;
  auto writerUp = [&] { return seg.writerState().load(std::memory_order_acquire) == 1; };
  if (!writerUp()) return ipc::kQueuePeerClosed;
  int32_t index = s.current;
  // The handed-out mark is read first: a commit sets the full byte before it clears the mark,
  // so a slot seen returned is seen full until the reader frees it. Read the other way round,
  // a commit falling between the two reads made a full slot look free, and a second sending
  // thread wrote over a call the reader had not read yet.
  auto isFree = [&] {
    return !c->handedOut[index] && c->fullFlag(index).load(std::memory_order_acquire) == 0;
  };
  ipc::waitForSlot(mode, s.budget(timeoutMs), *c->freed[index], isFree,
                   [&] { return !s.closing && writerUp(); });
  if (isFree() && !s.closing && writerUp()) {
    c->handedOut[index] = true;
    message.reset(new IpcMessage(state_, c, index, 0, true));
    s.current = (index + 1) % c->slotCount;
    return ipc::kQueueOk;
  }
  return writerUp() ? ipc::kQueueOk : ipc::kQueuePeerClosed;
}

uint32_t IpcQueue::commit(std::unique_ptr<IpcMessage> message) {
  if (state_->slotCount == 0 || !message || !message->writing_ || message->done_)
    return ipc::kQueueNotConnected;
  return message->finish();
}

uint32_t IpcQueue::receive(Mode mode, unsigned timeoutMs, std::unique_ptr<IpcMessage>& message) {
  message.reset();
  QueueState& s = *state_;
  if (s.writer() || !s.connected || s.slotCount == 0 || s.closing) return ipc::kQueueNotConnected;
  std::lock_guard lock(s.operation);
  std::shared_ptr<ipc::Connection> c = s.live();
  if (!c) return ipc::kQueueNotConnected;
  const ipc::Segment& seg = *c->segment;
  auto readerUp = [&] { return seg.readerState().load(std::memory_order_acquire) == 1; };
  ipc::Budget budget = s.budget(timeoutMs);
  for (;;) {
    int32_t index = s.current;
    auto isFull = [&] { return c->fullFlag(index).load(std::memory_order_acquire) == 1; };
    ipc::waitForSlot(mode, budget, *c->full[index], isFull,
                     [&] { return !s.closing && readerUp(); });
    if (!isFull() || s.closing) return readerUp() ? ipc::kQueueOk : ipc::kQueuePeerClosed;
    uint32_t result = s.handOut(c, message);
    if (result == ipc::kQueueOk || mode != kWait) return result;
  }
}

uint32_t IpcQueue::releaseMessage(std::unique_ptr<IpcMessage> message) {
  if (state_->slotCount == 0 || !message || message->writing_ || message->done_)
    return ipc::kQueueNotConnected;
  return message->finish();
}

// The operation lock is taken whether or not the queue is connected yet: a connect that is
// finishing holds it and looks at `closing` before it counts as connected and starts its
// watchdog. Without the lock, a connect that had passed its last look finished after the
// close: the queue counted as connected, and its watchdog, which no close stopped any more,
// kept the queue's state alive and beating for the peer until the watchdog ended the state
// on its own thread (std::terminate, its thread object still joinable).
uint32_t IpcQueue::close() {
  QueueState& s = *state_;
  if (s.closing.exchange(true)) return ipc::kQueueOk;
  std::shared_ptr<ipc::Connection> c = s.live();
  if (c) c->full[s.current]->signal();  // a receive holding the lock wakes and sees `closing`
  {
    std::lock_guard lock(s.operation);
    if (s.connected.exchange(false)) {
      c = s.live();
      if (c)
        (s.writer() ? c->segment->readerState() : c->segment->writerState())
            .store(2, std::memory_order_release);
      s.setLive(nullptr);
    }
  }
  s.stopWatchdog();
  return ipc::kQueueOk;
}

void IpcQueue::setWatchdogPeriod(unsigned ms) { state_->watchdogPeriodMs = ms ? ms : 1; }

void IpcQueue::setDisconnectCallback(std::function<void(void*)> callback, void* user) {
  QueueState& s = *state_;
  {
    std::lock_guard lock(s.watchMutex);
    s.onDisconnect = std::move(callback);
    s.disconnectUser = user;
  }
  if (s.connected) s.startWatchdog();
}

namespace {
// One of the connected segment's heartbeat words: this end's (`own`) or the peer's.
uint32_t heartbeat(QueueState& s, bool own) {
  std::shared_ptr<ipc::Connection> c = s.live();
  if (!c) return 0;
  const ipc::Segment& seg = *c->segment;
  return (s.writer() == own ? seg.writerBeat() : seg.readerBeat()).load(std::memory_order_relaxed);
}
}  // namespace

uint32_t IpcQueue::beats() const { return heartbeat(*state_, true); }
uint32_t IpcQueue::peerBeats() const { return heartbeat(*state_, false); }

unsigned IpcQueue::connectsBegun() const { return state_->connectsBegun; }
bool IpcQueue::isConnected() const { return state_->connected; }
bool IpcQueue::isClosing() const { return state_->closing; }
const std::string& IpcQueue::name() const { return state_->name; }
int32_t IpcQueue::slotSize() const { return state_->slotSize; }
int32_t IpcQueue::slotCount() const { return state_->slotCount; }
