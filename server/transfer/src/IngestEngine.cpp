#include "server/transfer/IngestEngine.h"

#include "TransferJob.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "server/transfer/TransferStatus.h"

#include <algorithm>
#include <charconv>

namespace varn {

namespace job {
orbel::util::OrbelScheduler::processor_handle createJob(
    orbel::util::OrbelScheduler& scheduler, std::shared_ptr<IngestMgrImpl> engine,
    IngestMgrImpl::DataPtr data, XferManager manager, ProgressCallback progress);
}

using namespace job;
namespace ds = downloadstate;

namespace {

// Items that start, queue or probe work: the only ones a suspend-all or a shutdown drops.
constexpr orbel::util::OrbelWorker::Tag kDroppable = 1;

// A work item never lets an exception escape onto an engine thread.
std::function<void()> guarded(std::function<void()> item) {
  return [item = std::move(item)] {
    try {
      item();
    } catch (const std::exception& error) {
      SV_LOG(ERR, "IngestMgr", "work item failed: %s", error.what());
    } catch (...) {
      SV_LOG(ERR, "IngestMgr", "work item failed");
    }
  };
}

bool isPositionFailure(const MoxStatus& status) {
  const uint32_t code = status.first.getCode();
  return status.first.getSeverity() == 3 && (code == 11 || code == 12 || code == 101);
}

void storePosition(Asset asset, int position) {
  const MoxStatus result = asset.setPriority(position);
  if (isPositionFailure(result)) throw orbel::mox::util::MoxStatusExceptionWrapper(result);
}

MoxStatus notQueued() { return xferStatus(3, xfercode::kNotQueued); }

unsigned configuredWaitLimit() {
  const std::string text =
      *MoxConfig::optionalString(enginekey::kWaitLimitMs, std::to_string(enginekey::kWaitLimitDefaultMs));
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return enginekey::kWaitLimitDefaultMs;
  return value;
}

}  // namespace

int nextTransferId() {
  static std::mutex idMutex;
  static int nextId = 0;
  std::lock_guard lock(idMutex);
  return nextId++;
}

TransferStatus toTransferStatus(int state) {
  switch (state) {
    case ds::kNew: return TransferStatus::None;
    case ds::kTransferring: return TransferStatus::Started;
    case ds::kFinished: return TransferStatus::Completed;
    case ds::kPaused: return TransferStatus::Queued;
    case ds::kSuspended: return TransferStatus::Paused;
    case ds::kWaiting: return TransferStatus::Progressing;
    case ds::kRemoved: return TransferStatus::Paused;
    case ds::kFailed: return TransferStatus::Removed;
    case ds::kPreparing: return TransferStatus::Failed;
    default: return TransferStatus::Queued;
  }
}

MoxStatus translateJobFailure(const MoxStatus& status) {
  uint32_t code = xfercode::kNotQueued;
  switch (status.first.getCode()) {
    case 11: code = xfercode::kJobTranslation223; break;
    case 12: code = xfercode::kJobTranslation225; break;
    case 101: code = xfercode::kJobFailed; break;
    default: break;
  }
  return xferStatus(3, code, status.first);
}

// --- construction and threads -----------------------------------------------------------------

IngestMgrImpl::IngestMgrImpl(XferManager manager, AssetList assetStore,
                             const TransferCallbacks& callbacks, IngestEngineOptions options)
    : manager_(std::move(manager)),
      assetStore_(std::move(assetStore)),
      onError_(callbacks.onServiceStatus),
      onState_(callbacks.onTransferStatus),
      onProgress_(callbacks.onTransferProgress),
      onSessionStatus_(callbacks.onTransferError),
      onSessionData_(callbacks.onTransferData),
      onSessionHeaders_(callbacks.onTransferHeaders),
      onSessionText_(callbacks.onTransferMessage),
      onCompletion_(callbacks.onTransferStatusPair),
      onSessionBuffer_(callbacks.onTransferChunk),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : sentrava::platform::systemClock()),
      waitingProbe_(&clock_),
      activeProbe_(&clock_),
      finished_(&clock_),
      marker_(options_.markerFolder.empty() ? MoxConfig::getActiveBrand() : options_.markerFolder) {
  scheduler_ = std::make_unique<orbel::util::OrbelScheduler>(true);
  schedulerThread_ = std::thread([this] { (*scheduler_)(0); });
  worker_ = std::make_unique<orbel::util::OrbelWorker>(true);
  workerThread_ = std::thread([this] { worker_->run(); });
  control_ = std::make_unique<orbel::util::OrbelWorker>(true);
  controlThread_ = std::thread([this] { control_->run(); });
}

IngestMgrImpl::~IngestMgrImpl() {
  // The owner calls shutdown; threads still running here are ended so none outlives us.
  if (!stopped_) {
    try {
      stop();
    } catch (...) {
    }
  }
}

std::shared_ptr<IngestMgrPolicy> IngestMgrImpl::makePolicy() const {
  return std::make_shared<IngestMgrPolicy>();
}

orbel::util::OrbelScheduler::processor_handle IngestMgrImpl::makeJob(const DataPtr& td) {
  return createJob(*scheduler_, shared_from_this(), td, manager_, onProgress_);
}

IngestMgrImpl::EventPtr IngestMgrImpl::newDownloadEvent() const { return new EvQueue; }

void IngestMgrImpl::start(const TransferCallbacks& callbacks) {
  policy_ = options_.policy ? options_.policy : makePolicy();
  policy_->readSettings();
  std::weak_ptr<IngestMgrImpl> self = weak_from_this();
  policy_->setOnChanged([self] {
    if (auto engine = self.lock()) engine->onAccountChanged();
  });
  policy_->setOnEnabledChanged([self] {
    if (auto engine = self.lock()) engine->onStreamingPolicyChanged();
  });
  policy_->setOnQueueStateChanged(callbacks.onQueueStateChanged);
}

std::chrono::milliseconds IngestMgrImpl::waitLimit() const {
  if (options_.waitLimit.count() > 0) return options_.waitLimit;
  return std::chrono::milliseconds(configuredWaitLimit());
}

void IngestMgrImpl::postWork(std::function<void()> item, bool droppable) {
  scheduler_->queue_work_item(guarded(std::move(item)), droppable ? kDroppable : 0);
}

void IngestMgrImpl::postToWorker(std::function<void()> item) {
  worker_->queueWorkItem(guarded(std::move(item)));
}

void IngestMgrImpl::postEvent(const EntryPtr& entry, const EventPtr& event, bool droppable) {
  scheduler_->queue_event(entry->job, event, droppable ? kDroppable : 0);
}

void IngestMgrImpl::postEventFirst(const EntryPtr& entry, const EventPtr& event) {
  scheduler_->queue_event_first(entry->job, event, kDroppable);
}

void IngestMgrImpl::postEventToJob(const DataPtr& td, const EventPtr& event) {
  Lock lock(queueLock_);
  if (EntryPtr entry = findByData(td)) postEvent(entry, event);
}

void IngestMgrImpl::dropPendingWork() {
  scheduler_->discard_queued_if([](orbel::util::OrbelWorker::Tag tag) { return tag == kDroppable; });
}

// --- lookups ----------------------------------------------------------------------------------

IngestMgrImpl::EntryPtr IngestMgrImpl::findByAsset(const Asset& asset) {
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_)
    if (e->data->asset == asset) return e;
  return nullptr;
}

IngestMgrImpl::EntryPtr IngestMgrImpl::findByKey(const std::string& key) {
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_)
    if (e->data->asset.getObjectId() == key) return e;
  return nullptr;
}

IngestMgrImpl::EntryPtr IngestMgrImpl::findByData(const DataPtr& td) {
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_)
    if (e->data == td) return e;
  return nullptr;
}

int IngestMgrImpl::stateOf(const EntryPtr& entry) const { return entry->data->asset.getStatus(); }

bool IngestMgrImpl::isQueued(const Asset& asset) { return findByAsset(asset) != nullptr; }
bool IngestMgrImpl::isQueuedKey(const std::string& key) { return findByKey(key) != nullptr; }

int IngestMgrImpl::getQueuePosition(const Asset& asset) {
  Lock lock(queueLock_);
  return findByAsset(asset) ? asset.getPriority() : -1;
}

int IngestMgrImpl::queueLength() {
  Lock lock(queueLock_);
  return static_cast<int>(queue_.size());
}

void IngestMgrImpl::listQueuedAssets(std::vector<Asset>& out) {
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_) out.push_back(e->data->asset);
}

bool IngestMgrImpl::getProgressCounts(const Asset& asset, uint32_t& done, uint32_t& total,
                                      TransferStatus& status) {
  Lock lock(queueLock_);
  if (!findByAsset(asset)) return false;
  done = static_cast<uint32_t>(asset.getTransferredDuration());
  total = static_cast<uint32_t>(asset.getDuration());
  status = toTransferStatus(asset.getStatus());
  return true;
}

bool IngestMgrImpl::getProgressBytes(const Asset& asset, uint64_t& done, uint64_t& total,
                                     TransferStatus& status) {
  Lock lock(queueLock_);
  if (!findByAsset(asset)) return false;
  done = asset.getTransferredBytes();
  total = asset.getSize();
  status = toTransferStatus(asset.getStatus());
  return true;
}

bool IngestMgrImpl::assetOfTransfer(int id, Asset& out) {
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_)
    if (e->data->id == id) {
      out = e->data->asset;
      return true;
    }
  return false;
}

bool IngestMgrImpl::isTransferringKey(const std::string& key) {
  Lock lock(queueLock_);
  EntryPtr entry = findByKey(key);
  return entry && isTransferringState(stateOf(entry));
}

int IngestMgrImpl::countRunning() {
  Lock lock(queueLock_);
  return static_cast<int>(std::count_if(queue_.begin(), queue_.end(), [this](const EntryPtr& e) {
    return stateOf(e) == ds::kTransferring;
  }));
}

int IngestMgrImpl::countActive() {
  Lock lock(queueLock_);
  return static_cast<int>(std::count_if(queue_.begin(), queue_.end(), [this](const EntryPtr& e) {
    return isActiveState(stateOf(e));
  }));
}

bool IngestMgrImpl::anyActive() {
  Lock lock(queueLock_);
  return std::any_of(queue_.begin(), queue_.end(),
                     [this](const EntryPtr& e) { return isActiveState(stateOf(e)); });
}

int IngestMgrImpl::countTransferring() {
  Lock lock(queueLock_);
  return static_cast<int>(std::count_if(queue_.begin(), queue_.end(), [this](const EntryPtr& e) {
    return isTransferringState(stateOf(e));
  }));
}

bool IngestMgrImpl::isCancellable(const std::string& key) {
  return isQueuedKey(key) && !hasLocalSession(key);
}

// --- the download queue -----------------------------------------------------------------------

void IngestMgrImpl::queueDownload(const Asset& asset, int& id) {
  std::lock_guard lock(operationLock_);
  id = nextTransferId();
  // A key nobody took (a cancel of the earlier download, a probe that timed out) must not
  // answer the waits for this one.
  const std::string key = asset.getObjectId();
  finished_.forget(key);
  waitingProbe_.forget(key);
  activeProbe_.forget(key);
  const int given = id;
  postWork([this, asset, given] {
    int transfer = given;
    enqueueTransfer(asset, transfer, false);
  });
}

void IngestMgrImpl::enqueueTransfer(const Asset& asset, int& id, bool restored) {
  if (!queuesWhileStopping()) {
    std::lock_guard lock(stoppingLock_);
    if (stopping_) return;
  }
  if (restored) id = nextTransferId();
  auto td = std::make_shared<TransferData>(id, asset, clock_.now());
  auto entry = std::make_shared<Entry>();
  entry->data = td;
  entry->job = makeJob(td);
  {
    Lock lock(queueLock_);
    if (!restored) storePosition(asset, static_cast<int>(queue_.size()));
    queue_.push_back(entry);
  }
  scheduler_->initiate_processor(entry->job);
  if (!restored) postEvent(entry, newDownloadEvent(), true);
}

void IngestMgrImpl::reviveTransfer(const EntryPtr& entry) {
  Asset asset = entry->data->asset;
  switch (stateOf(entry)) {
    case ds::kNew:
    case ds::kWaiting: postEvent(entry, new EvQueue, true); break;
    case ds::kTransferring:
      asset.setStatusDetail(xferStatus(3, xfercode::kQueueFailure));
      postEvent(entry, new EvStatus());
      break;
    case ds::kPaused: postEvent(entry, new EvStatus()); break;
    case ds::kSuspended: postEvent(entry, new EvProbeWaiting, true); break;
    default: break;
  }
}

void IngestMgrImpl::cancelTransfer(const std::string& key) {
  std::lock_guard lock(operationLock_);
  postWork([this, key] { doCancelTransfer(key); });
}

void IngestMgrImpl::doCancelTransfer(const std::string& key) {
  Lock lock(queueLock_);
  if (EntryPtr entry = findByKey(key)) postEvent(entry, new EvCancel);
  else finished_.post(key);  // releases a waiter for a download that is not there
}

void IngestMgrImpl::renumberQueue() {
  Lock lock(queueLock_);
  int position = 0;
  for (const EntryPtr& e : queue_) storePosition(e->data->asset, position++);
}

void IngestMgrImpl::swapWithNext(std::list<EntryPtr>::iterator at) {
  Lock lock(queueLock_);
  EntryPtr moved = *at;
  auto next = queue_.erase(at);
  EntryPtr following = *next;
  storePosition(following->data->asset, following->data->asset.getPriority() - 1);
  queue_.insert(std::next(next), moved);
  storePosition(moved->data->asset, moved->data->asset.getPriority() + 1);
  if (policy_->mayRun(anyActive()) && stateOf(following) != ds::kTransferring &&
      stateOf(following) == ds::kWaiting && stateOf(moved) == ds::kTransferring)
    postEvent(moved, new EvPreempt);
  queueChanged();
}

bool IngestMgrImpl::moveDown(const Asset& asset) {
  Lock lock(queueLock_);
  auto at = std::find_if(queue_.begin(), queue_.end(),
                         [&](const EntryPtr& e) { return e->data->asset == asset; });
  if (at == queue_.end() || std::next(at) == queue_.end()) return false;
  swapWithNext(at);
  return true;
}

bool IngestMgrImpl::moveUp(const Asset& asset) {
  Lock lock(queueLock_);
  auto at = std::find_if(queue_.begin(), queue_.end(),
                         [&](const EntryPtr& e) { return e->data->asset == asset; });
  if (at == queue_.end() || at == queue_.begin()) return false;
  swapWithNext(std::prev(at));
  return true;
}

bool IngestMgrImpl::moveToTop(const Asset& asset) {
  Lock lock(queueLock_);
  auto at = std::find_if(queue_.begin(), queue_.end(),
                         [&](const EntryPtr& e) { return e->data->asset == asset; });
  if (at == queue_.end()) return false;
  if (at == queue_.begin()) return true;
  EntryPtr entry = *at;
  queue_.erase(at);
  queue_.push_front(entry);
  renumberQueue();
  queueChanged();
  if (asset.getStatus() == ds::kWaiting && countRunning() == kMaxRunning) {
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it)
      if (stateOf(*it) == ds::kTransferring) {
        postEvent(*it, new EvPreempt);
        break;
      }
  }
  return true;
}

void IngestMgrImpl::removeJob(const DataPtr& td) {
  Lock lock(queueLock_);
  auto at = std::find_if(queue_.begin(), queue_.end(),
                         [&](const EntryPtr& e) { return e->data == td; });
  if (at == queue_.end()) return;
  scheduler_->destroy_processor((*at)->job);
  int position = td->asset.getPriority();
  for (auto it = queue_.erase(at); it != queue_.end(); ++it)
    storePosition((*it)->data->asset, position++);
}

void IngestMgrImpl::discardAllJobs() {
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_) scheduler_->destroy_processor(e->job);
  queue_.clear();
  // No download of this engine is active any more: a waiting one discarded at a sign-out
  // would otherwise leave the marker until the next state change.
  marker_.hold(false);
}

void IngestMgrImpl::restoreQueue() {
  policy_->setPaused(true);
  restoreDone_.reset();
  postWork([this] { restoreFromCatalogue(); });
  restoreDone_.wait();
  postWork([this] { policy_->resume(); });
}

void IngestMgrImpl::restoreFromCatalogue() {
  struct Signal {
    orbel::util::Synchronizer& done;
    ~Signal() { done.signal(); }
  } signal{restoreDone_};
  const std::string account = currentAccount();
  std::vector<Asset> assets;
  if (assetStore_.state()) {
    std::lock_guard listLock(assetStore_.state()->lock);
    for (AssetIterator all = assetStore_.iterator(); all.hasNext();) assets.push_back(all.next());
  }
  Lock lock(queueLock_);
  for (const Asset& asset : assets) {
    if (isRestorableKind(asset) && isRestorableState(asset.getStatus()) &&
        asset.getOwner() == account) {
      int unused = 0;
      finished_.forget(asset.getObjectId());
      enqueueTransfer(asset, unused, true);
    }
  }
  std::vector<EntryPtr> ordered(queue_.begin(), queue_.end());
  std::stable_sort(ordered.begin(), ordered.end(), [](const EntryPtr& a, const EntryPtr& b) {
    return a->data->asset.getPriority() < b->data->asset.getPriority();
  });
  queue_.assign(ordered.begin(), ordered.end());
  for (const EntryPtr& e : queue_) reviveTransfer(e);
}

// --- scheduling and bulk control ----------------------------------------------------------------

bool IngestMgrImpl::suspendingAll() {
  std::lock_guard flag(suspendAllLock_);
  return suspendingAll_;
}

void IngestMgrImpl::startNextWaiting() {
  // While an account change suspends everything, a download it preempted starts no other:
  // the queue it belongs to is about to be discarded.
  if (suspendingAll()) return;
  if (!policy_->mayRun(anyActive())) return;
  if (countRunning() >= kMaxRunning) return;
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_)
    if (stateOf(e) == ds::kWaiting) {
      postEventFirst(e, new EvStart);
      return;
    }
}

void IngestMgrImpl::startWaitingJobs() {
  if (suspendingAll()) return;
  Lock lock(queueLock_);
  int free = kMaxRunning - countRunning();
  for (auto it = queue_.begin(); free > 0 && it != queue_.end(); ++it)
    if (stateOf(*it) == ds::kWaiting) {
      postEventFirst(*it, new EvStart);
      --free;
    }
}

void IngestMgrImpl::preemptAllRunning() {
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_)
    if (stateOf(e) == ds::kTransferring) postEvent(e, new EvPreempt);
}

void IngestMgrImpl::preemptTransferring() {
  Lock lock(queueLock_);
  for (const EntryPtr& e : queue_)
    if (isTransferringState(stateOf(e))) postEvent(e, new EvPreempt);
}

void IngestMgrImpl::onJobWaiting(const DataPtr& td) {
  Asset asset = td->asset;
  const int previous = asset.getStatus();
  handleJobState(td, ds::kWaiting);
  if (previous == ds::kTransferring) asset.persistTransferProgress();
  if (asset.getOwner() != currentAccount()) return;
  if (!policy_->mayRun(true)) return;
  if (previous == ds::kTransferring) {
    startNextWaiting();
    return;
  }
  Lock lock(queueLock_);
  EntryPtr self = findByData(td);
  if (!self) return;
  if (countRunning() >= kMaxRunning) {
    for (auto it = queue_.rbegin(); it != queue_.rend() && *it != self; ++it)
      if (stateOf(*it) == ds::kTransferring) {
        postEvent(*it, new EvPreempt);
        break;
      }
  } else {
    postEventFirst(self, new EvStart);
  }
}

std::string IngestMgrImpl::currentAccount() {
  std::lock_guard lock(accountMutex_);
  return currentAccount_;
}

void IngestMgrImpl::setCurrentAccount(const std::string& account) {
  std::lock_guard lock(accountMutex_);
  currentAccount_ = account;
}

void IngestMgrImpl::onAccountChanged() {
  // Raised on any thread, the scheduler's too (a failure, a resume, a pause), while callers
  // may hold the operation lock and wait for the scheduler: the reaction runs on the control
  // thread, where it may wait for the scheduler in turn.
  std::weak_ptr<IngestMgrImpl> self = weak_from_this();
  control_->queueWorkItem(guarded([self] {
    if (auto engine = self.lock()) engine->accountChanged();
  }));
}

void IngestMgrImpl::waitForControl() {
  orbel::util::Synchronizer done;
  control_->queueWorkItem([&done] { done.signal(); });
  done.wait();
}

void IngestMgrImpl::waitForScheduler() {
  orbel::util::Synchronizer done;
  postWork([&done] { done.signal(); });
  done.wait();
}

void IngestMgrImpl::accountChanged() {
  if (stopped_) return;
  std::lock_guard lock(operationLock_);
  const std::string account = policy_->accountId();
  const std::string current = currentAccount();
  if (!account.empty() && account != current) {
    const bool hadAccount = !current.empty();
    setCurrentAccount(account);
    if (hadAccount) suspendAllAndDiscard();
    restoreQueue();
  } else if (!account.empty()) {
    if (policy_->mayRun(anyActive())) {
      postWork([this] { startWaitingJobs(); }, true);
    } else {
      bool stopping;
      {
        std::lock_guard flag(stoppingLock_);
        stopping = stopping_;
      }
      if (stopping) postWork([this] { preemptTransferring(); });
      else postWork([this] { preemptAllRunning(); });
    }
  } else if (!current.empty()) {
    setCurrentAccount(std::string());
    suspendAllAndDiscard();
  }
}

void IngestMgrImpl::suspendAllAndDiscard() {
  suspendAllDone_.reset();
  policy_->stopMonitors();
  {
    std::lock_guard lock(operationLock_);
    dropPendingWork();
    postWork([this] { beginSuspendAll(); });
  }
  suspendAllDone_.wait();
  {
    std::lock_guard flag(suspendAllLock_);
    suspendingAll_ = false;
  }
  std::lock_guard lock(operationLock_);
  discardAllJobs();
  queueChanged();
}

void IngestMgrImpl::beginSuspendAll() {
  if (countTransferring() > 0) {
    {
      std::lock_guard flag(suspendAllLock_);
      suspendingAll_ = true;
    }
    preemptTransferring();
  } else {
    suspendAllDone_.signal();
  }
}

bool IngestMgrImpl::shutdown() {
  std::lock_guard once(shutdownMutex_);
  if (stopped_) return false;
  bool suspending;
  {
    std::lock_guard flag(suspendAllLock_);
    suspending = suspendingAll_;
  }
  if (suspending) suspendAllDone_.wait();
  stopDone_.reset();
  {
    std::lock_guard lock(operationLock_);
    dropPendingWork();
    postWork([this] { beginShutdown(); });
  }
  stopDone_.wait();
  stop();
  return false;
}

void IngestMgrImpl::beginShutdown() {
  const int n = countTransferring();
  policy_->setEnabled(false);
  if (n > 0) {
    std::lock_guard flag(stoppingLock_);
    stopping_ = true;
  }
  policy_->pause();
  if (n == 0) {
    stopDone_.signal();
  } else {
    preemptTransferring();  // the switch-off above reaches the jobs through this
  }
}

void IngestMgrImpl::stop() {
  if (stopped_.exchange(true)) return;
  if (policy_) policy_->shutdownMonitors();
  // The sessions' callbacks hold the engine: closing them lets it go.
  closeAllSessions();
  {
    Lock lock(queueLock_);
    for (const EntryPtr& e : queue_) scheduler_->destroy_processor(e->job);
  }
  control_->terminate();
  if (controlThread_.joinable()) controlThread_.join();
  scheduler_->terminate();
  if (schedulerThread_.joinable()) schedulerThread_.join();
  worker_->terminate();
  if (workerThread_.joinable()) workerThread_.join();
  Lock lock(queueLock_);
  queue_.clear();
  marker_.hold(false);
}

void IngestMgrImpl::setTransfersAllowed(bool allowed) {
  if (!allowed && anyActive() && marker_.held()) marker_.hold(false);
  policy_->setTransfersAllowed(allowed);
  queueChanged();
}

bool IngestMgrImpl::transfersAllowed() const { return policy_->transfersAllowed(); }
void IngestMgrImpl::setEnabled(bool enabled) { policy_->setEnabled(enabled); }
bool IngestMgrImpl::evaluatePolicy() { return policy_->mayRun(false); }
bool IngestMgrImpl::getDownloadWhileStreaming() const { return policy_->downloadWhileStreaming(); }
void IngestMgrImpl::setDownloadWhileStreaming(bool allowed) {
  policy_->setDownloadWhileStreaming(allowed);
}
void IngestMgrImpl::setAccountState(bool value, const std::string& text) {
  policy_->setAccountState(value, text);
}
void IngestMgrImpl::setAccountId(bool value, const std::string& id) {
  policy_->setAccountId(value, id);
}
void IngestMgrImpl::setPolicyPaused(bool paused) { policy_->setPaused(paused); }

// --- state reporting --------------------------------------------------------------------------

void IngestMgrImpl::handleJobState(const DataPtr& td, int state) {
  Asset asset = td->asset;
  MoxStatus stored;
  {
    Lock lock(queueLock_);
    stored = asset.getStatus() == state ? MoxStatus() : asset.setStatus(state);
  }
  if (state == ds::kTransferring && stored.first.getSeverity() == 3)
    postEventToJob(td, new EvStatus(translateJobFailure(stored)));
  {
    std::lock_guard flag(stoppingLock_);
    if (state != ds::kRemoved && state != ds::kPreparing && !stopping_ && onState_) {
      const int id = td->id;
      const auto record = static_cast<uint32_t>(asset.getRecordId());
      const TransferStatus reported = toTransferStatus(state);
      postToWorker([this, id, record, reported] { onState_(id, record, reported); });
    }
  }
  // Every job's change passes here (10,000 of them in a large restore): no count of the whole
  // queue unless it is needed, or the restore grew with the square of the queue.
  if (!anyActive()) {
    policy_->stopMonitors();
    marker_.hold(false);
  } else if (!marker_.held() && policy_->transfersAllowed()) {
    marker_.hold(true);
  }
  // Both flags are set on the scheduler, where this runs, so they cannot change in between.
  bool waited = false;
  {
    std::lock_guard flag(stoppingLock_);
    waited = stopping_;
  }
  {
    std::lock_guard flag(suspendAllLock_);
    waited = waited || suspendingAll_;
  }
  if (!waited || countTransferring() != 0) return;
  {
    std::lock_guard flag(stoppingLock_);
    if (stopping_) stopDone_.signal();
  }
  std::lock_guard flag(suspendAllLock_);
  if (suspendingAll_) suspendAllDone_.signal();
}

void IngestMgrImpl::onJobStarted(const DataPtr& td) { handleJobState(td, ds::kTransferring); }

void IngestMgrImpl::onJobPaused(const DataPtr& td) {
  const int previous = td->asset.getStatus();
  handleJobState(td, ds::kPaused);
  if (previous == ds::kTransferring) {
    Asset(td->asset).persistTransferProgress();
    startNextWaiting();
  }
}

void IngestMgrImpl::onJobSuspended(const DataPtr& td) { handleJobState(td, ds::kSuspended); }

void IngestMgrImpl::onJobFinished(const DataPtr& td) {
  Lock lock(queueLock_);
  const int previous = td->asset.getStatus();
  handleJobState(td, ds::kFinished);
  if (previous == ds::kTransferring) startNextWaiting();
  removeJob(td);
  finished_.post(td->asset.getObjectId());
}

void IngestMgrImpl::onJobRemoved(const DataPtr& td) {
  Lock lock(queueLock_);
  const int previous = td->asset.getStatus();
  handleJobState(td, ds::kRemoved);
  if (previous == ds::kTransferring && !cancelAllRunning_) startNextWaiting();
  removeJob(td);
  finished_.post(td->asset.getObjectId());
  if (cancelAllRunning_ && queue_.empty()) cancelAllDone_.signal();
}

void IngestMgrImpl::reportTransferError(const MoxStatus& status) {
  policy_->markTransferFailure();
  if (onError_) onError_(status);
}

void IngestMgrImpl::onSessionResult(const MoxStatus& status, const DataPtr& td) {
  const uint32_t code = status.first.getCode();
  const bool sameAccount = td->asset.getOwner() == currentAccount();
  std::unique_lock flag(stoppingLock_);
  if (status.first.getComponent() == kTransferComponent && !stopping_ && sameAccount) {
    flag.unlock();
    if (code == xfercode::kTransferComplete) {
      postEventToJob(td, new EvComplete);
    } else if (code == 127) {
      std::weak_ptr<IngestMgrImpl> self = weak_from_this();
      postToWorker([self] {
        if (auto engine = self.lock()) engine->policy_->setAccountId(false, std::string());
      });
    } else if (status.first.getSeverity() == 3) {
      postEventToJob(td, new EvStatus(status));
    }
    return;
  }
  flag.unlock();
  if (code == xfercode::kTransferComplete) {
    handleJobState(td, ds::kFinished);
  } else if (status.first.getSeverity() == 3) {
    Asset(td->asset).setStatusDetail(status);
    handleJobState(td, ds::kPaused);
  }
}

void IngestMgrImpl::acknowledgeWaitingProbe(const DataPtr& td) {
  waitingProbe_.post(td->asset.getObjectId());
}

void IngestMgrImpl::acknowledgeActiveProbe(const DataPtr& td) {
  activeProbe_.post(td->asset.getObjectId());
}

MoxStatus IngestMgrImpl::probe(const Asset& asset, bool waiting) {
  KeyedRendezvous& rendezvous = waiting ? waitingProbe_ : activeProbe_;
  const std::string key = asset.getObjectId();
  std::lock_guard lock(operationLock_);
  rendezvous.forget(key);  // a late answer of an earlier probe is no answer to this one
  postWork([this, asset, key, waiting, &rendezvous] {
    bool stopping;
    {
      std::lock_guard flag(stoppingLock_);
      stopping = stopping_;
    }
    EntryPtr entry;
    int state = 0;
    if (!stopping) {
      Lock queue(queueLock_);
      entry = findByAsset(asset);
      if (entry) state = stateOf(entry);
    }
    // Only a job in Waiting, Running or Paused answers; for the others the key comes now.
    const bool answers = entry && answersProbes(state);
    if (!answers) {
      rendezvous.post(key);
      return;
    }
    if (waiting) postEvent(entry, new EvProbeWaiting);
    else postEvent(entry, new EvProbeActive);
  });
  if (!rendezvous.wait(key, waitLimit())) {
    rendezvous.forget(key);
    return notQueued();
  }
  Lock queue(queueLock_);
  EntryPtr entry = findByKey(key);
  if (!entry) return notQueued();
  if (waiting)
    return entry->data->waitingAck ? xferSuccess() : MoxStatus(MoxStatusVal(3, 16, 1049100));
  return entry->data->activeAck ? xferSuccess() : MoxStatus(MoxStatusVal(3, 16, 1049079));
}

MoxStatus IngestMgrImpl::probeWaiting(const Asset& asset) { return probe(asset, true); }
MoxStatus IngestMgrImpl::probeActive(const Asset& asset) { return probe(asset, false); }

bool IngestMgrImpl::waitForFinished(const std::string& key) {
  return finished_.wait(key, waitLimit());
}

bool IngestMgrImpl::cancelAll() {
  std::vector<std::string> keys;
  std::chrono::milliseconds limit{0};
  {
    Lock lock(queueLock_);
    if (queue_.empty()) return true;
    cancelAllRunning_ = true;
    cancelAllDone_.reset();
    for (const EntryPtr& e : queue_) {
      const std::string key = e->data->asset.getObjectId();
      if (isCancellable(key)) keys.push_back(key);
    }
    limit = options_.cancelAllPerDownload * static_cast<int>(queue_.size());
  }
  for (const std::string& key : keys) cancelTransfer(key);
  bool result = true;
  if (!keys.empty()) result = cancelAllDone_.timedWait(static_cast<unsigned>(limit.count()));
  Lock lock(queueLock_);
  cancelAllRunning_ = false;
  return result;
}

// --- progress ---------------------------------------------------------------------------------

void IngestMgrImpl::onSessionProgress(uint64_t doneBytes, uint64_t totalBytes,
                                      uint32_t doneUnits, uint32_t totalUnits,
                                      const DataPtr& td) {
  std::weak_ptr<IngestMgrImpl> self = weak_from_this();
  postWork([self, doneBytes, totalBytes, doneUnits, totalUnits, td] {
    if (auto engine = self.lock())
      engine->applyProgress(doneBytes, totalBytes, doneUnits, totalUnits, td);
  });
}

void IngestMgrImpl::applyProgress(uint64_t doneBytes, uint64_t totalBytes, uint32_t doneUnits,
                                  uint32_t totalUnits, const DataPtr& td) {
  ProgressOutcome outcome;
  {
    Lock lock(queueLock_);  // the asset's fields are read by the catalogue's queries
    AssetProgressFields fields(td->asset);
    outcome = varn::applyProgress({doneBytes, totalBytes, doneUnits, totalUnits}, td->stamps,
                                  fields, progressStep_, clock_.now());
  }
  if (!outcome.notify || !onProgress_) return;
  const int32_t record = td->asset.getRecordId();
  const ProgressReport r = outcome.reported;
  postToWorker([this, record, r] {
    onProgress_(record, r.doneBytes, r.totalBytes, r.doneUnits, r.totalUnits);
  });
}

}  // namespace varn
