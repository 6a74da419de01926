#pragma once
// The base transfer engine of the catalogue's downloads: a download queue of the catalogue's
// assets, one job state machine per queued download run by a scheduler thread, one download
// transferring at a time as the transfer policy allows, progress throttled, states, progress
// and results reported to the catalogue on a worker thread, and the downloads marker kept
// while downloads are active. The catalogue reaches it through the facade IngestMgr
// (IngestMgr.h).
//
// Threads: the scheduler (job machines and the engine's own posted work, first in first out,
// starts at the front), the worker (the catalogue's callbacks, in order) and a control thread
// that runs the reactions to a change of account, which wait for the scheduler and so never
// run on it. Lock order: the operation lock, then the queue lock; the flags' mutexes are
// taken alone. The blocking operations (probes, waitForFinished, cancelAll, shutdown) must not
// be called on the engine's own threads; every probe and waitForFinished is bounded.

#include "common/OrbelScheduler.h"
#include "common/Synchronizer.h"
#include "platform/MonotonicClock.h"
#include "server/catalogue/AssetList.h"
#include "server/catalogue/IngestManager.h"
#include "server/transfer/DownloadsMarker.h"
#include "server/transfer/KeyedRendezvous.h"
#include "server/transfer/ProgressThrottle.h"
#include "server/transfer/SessionEntries.h"
#include "server/transfer/TransferPolicy.h"
#include "server/transfer/XferManager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varn {

// The engine's settings.
namespace enginekey {
// The bound of every probe and of waitForFinished, in milliseconds (a whole decimal number).
inline constexpr const char* kWaitLimitMs = "transfer.engine.waitLimitMs";
inline constexpr unsigned kWaitLimitDefaultMs = 10000;
}  // namespace enginekey

// Download states stored in an asset.
namespace downloadstate {
inline constexpr int kNew = 1, kTransferring = 2, kFinished = 3, kPaused = 4, kSuspended = 5,
                     kWaiting = 6, kRemoved = 7, kFailed = 9, kPreparing = 10;
}

// The next number of the process's transfers (downloads and sessions).
int nextTransferId();

// The value the catalogue receives for a download state.
TransferStatus toTransferStatus(int downloadState);

// A failed status of the transfer component for a setter's status: codes 11 → 223,
// 12 → 225, 101 → 139, any other → 106; the input is the cause.
MoxStatus translateJobFailure(const MoxStatus& status);

// The per-download record shared by the queue entry, the job and the session's callbacks.
struct TransferData {
  TransferData(int id, Asset asset, sentrava::platform::MonotonicTime now)
      : id(id), asset(std::move(asset)), stamps(ProgressStamps::startingAt(now)) {}
  const int id;
  const Asset asset;
  ProgressStamps stamps;  // scheduler thread only
  std::atomic<bool> waitingAck{false}, activeAck{false};
};

// What a test or another owner gives the engine beyond the catalogue's handles.
struct IngestEngineOptions {
  sentrava::platform::MonotonicClock* clock = nullptr;  // waits and progress; null: the system's
  // The bound of probes and waitForFinished; zero: the setting enginekey::kWaitLimitMs.
  std::chrono::milliseconds waitLimit{0};
  // How long cancelAll waits per queued download.
  std::chrono::milliseconds cancelAllPerDownload{10000};
  // The brand folder of the downloads marker; empty: the active brand.
  std::string markerFolder;
  // The policy; null: an IngestMgrPolicy with the system's monitors.
  std::shared_ptr<IngestMgrPolicy> policy;
};

class IngestMgrImpl : public std::enable_shared_from_this<IngestMgrImpl> {
 public:
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;
  using DataPtr = std::shared_ptr<TransferData>;
  using EventPtr = orbel::util::OrbelScheduler::event_ptr_type;

  // Starts the scheduler, worker and control threads; `start` follows.
  IngestMgrImpl(XferManager manager, AssetList assetStore, const TransferCallbacks& callbacks,
                IngestEngineOptions options = {});
  virtual ~IngestMgrImpl();
  IngestMgrImpl(const IngestMgrImpl&) = delete;
  IngestMgrImpl& operator=(const IngestMgrImpl&) = delete;

  virtual void start(const TransferCallbacks& callbacks);

  // --- download queue
  void queueDownload(const Asset& asset, int& id);
  virtual void enqueueTransfer(const Asset& asset, int& id, bool restored);
  virtual void reviveTransfer(const EntryPtr& entry);
  void cancelTransfer(const std::string& key);
  bool isQueued(const Asset& asset);
  bool isQueuedKey(const std::string& key);
  int getQueuePosition(const Asset& asset);
  int queueLength();
  void listQueuedAssets(std::vector<Asset>& out);
  bool getProgressCounts(const Asset& asset, uint32_t& done, uint32_t& total, TransferStatus& s);
  bool getProgressBytes(const Asset& asset, uint64_t& done, uint64_t& total, TransferStatus& s);
  bool moveUp(const Asset& asset);
  bool moveDown(const Asset& asset);
  bool moveToTop(const Asset& asset);
  bool isCancellable(const std::string& key);
  // The asset of a transfer id; false when no entry has it.
  bool assetOfTransfer(int id, Asset& out);
  // The download of the key is in a transferring state.
  bool isTransferringKey(const std::string& key);
  int countRunning();
  int countActive();
  bool anyActive();  // countActive() != 0, stopping at the first
  int countTransferring();

  // --- probes and waits (bounded; (3, 12, 106) at the bound)
  MoxStatus probeWaiting(const Asset& asset);
  MoxStatus probeActive(const Asset& asset);
  // True when the download of the key was removed or finished within the bound.
  bool waitForFinished(const std::string& key);
  bool cancelAll();

  // --- switches and the policy
  void setProgressStep(uint8_t percent) { progressStep_ = percent; }
  void setTransfersAllowed(bool allowed);
  bool transfersAllowed() const;
  void setEnabled(bool enabled);
  bool evaluatePolicy();
  bool getDownloadWhileStreaming() const;
  void setDownloadWhileStreaming(bool allowed);
  void setAccountState(bool value, const std::string& text);
  void setAccountId(bool value, const std::string& id);
  void setPolicyPaused(bool paused);
  std::string currentAccount();
  const std::shared_ptr<IngestMgrPolicy>& policy() const { return policy_; }
  XferManager& transferManager() { return manager_; }

  // --- session lists: streaming sessions (counted by the policy) and local playback
  // Failures are reported through the session status callback with the key.
  void openStreamingSession(const Asset& asset, const std::string& text, int key, int& id);
  void openLocalSession(MoxStatus& status, const Asset& asset, const std::string& text, int key,
                        int& id);
  MoxStatus getStreamingSessionResult(MoxStatus& status, int key,
                                      std::shared_ptr<QueryResultList>& out);
  MoxStatus getStreamingSessionStatus(MoxStatus& status, int key);
  MoxStatus getStreamingSessionInfo(MoxStatus& status, int key,
                                    std::shared_ptr<QueryResultMap>& out);
  MoxStatus closeStreamingSession(MoxStatus& status, int key);
  bool closeLocalSession(int key);
  bool closeSession(int key);
  int closeAllSessions();
  bool hasLocalSession(const std::string& assetKey);
  bool hasLocalSessions();
  bool hasStreamingSessions();
  bool hasLocalSessionWithKey(int key);
  bool hasStreamingSessionWithKey(int key);
  bool isStreamingSessionWantedOpen(const std::string& assetKey);
  bool closeStreamingSessionOfAsset(const std::string& assetKey);
  bool findSessionAsset(int key, Asset& out);
  MoxStatus getSessionText(int key, std::string& text);
  // The data the streaming session of the key delivered, oldest first (at most
  // kKeptSessionData items; the oldest go first).
  std::vector<std::string> sessionData(int key);
  static constexpr size_t kKeptSessionData = 256;

  // --- the sessions' forwarders: each hands the catalogue's callback to the worker thread
  // (the data forwarder calls it on the caller's thread).
  void reportSessionStatus(int key, const MoxStatus& status);
  void forwardText(int id, const std::string& text);
  void forwardHeaders(int key, const std::shared_ptr<HeaderItems>& items);
  // The bytes are copied: the caller's buffer lives only for the call.
  void forwardBuffer(int key, unsigned first, const uint8_t* bytes, unsigned length);
  virtual void forwardSessionData(int key, std::shared_ptr<ByteVector> data, unsigned length);
  // Nothing in this engine; the second variant forwards them.
  virtual void notifyTexts(int, const std::string&, const std::string&) {}
  virtual void notifyValue(int, int) {}

  // Orderly stop: waits for the running transfer to leave its transferring state, then
  // stops and joins the engine's threads. Answers false; a second call does nothing.
  bool shutdown();
  bool stopped() const { return stopped_; }
  // Waits until the control thread has run everything posted to it so far (tests).
  void waitForControl();
  // Returns once the scheduler ran every item posted before the call.
  void waitForScheduler();

  // --- the job machine's calls (scheduler thread) and the session's (its own threads)
  void onJobWaiting(const DataPtr& td);
  void onJobStarted(const DataPtr& td);
  void onJobPaused(const DataPtr& td);
  void onJobSuspended(const DataPtr& td);
  void onJobRemoved(const DataPtr& td);
  void onJobFinished(const DataPtr& td);
  void acknowledgeWaitingProbe(const DataPtr& td);
  void acknowledgeActiveProbe(const DataPtr& td);
  void reportTransferError(const MoxStatus& status);
  void postEventToJob(const DataPtr& td, const EventPtr& event);
  void onSessionResult(const MoxStatus& status, const DataPtr& td);
  void onSessionProgress(uint64_t doneBytes, uint64_t totalBytes, uint32_t doneUnits,
                         uint32_t totalUnits, const DataPtr& td);
  const std::function<void(int32_t, uint64_t, uint64_t, uint32_t, uint32_t)>& progressCallback()
      const {
    return onProgress_;
  }
  size_t schedulerPending() const { return scheduler_->pending(); }
  const std::string& markerPath() const { return marker_.path(); }

 protected:
  virtual bool isRestorableKind(const Asset& asset) const { return asset.getExtraKind() == 1; }
  virtual bool isRestorableState(int state) const {
    return state == 1 || state == 2 || state == 4 || state == 5 || state == 6;
  }
  virtual bool isTransferringState(int state) const { return state == 2; }
  virtual bool isActiveState(int state) const { return state == 2 || state == 6; }
  virtual void queueChanged() {}
  virtual void stop();
  // What the second variant changes of the queue: its policy, its jobs, the event that
  // starts a new download, and whether a stopping engine still takes downloads.
  virtual std::shared_ptr<IngestMgrPolicy> makePolicy() const;
  virtual orbel::util::OrbelScheduler::processor_handle makeJob(const DataPtr& td);
  virtual EventPtr newDownloadEvent() const;
  virtual bool queuesWhileStopping() const { return false; }
  // The states whose jobs answer probes (the others get the key at once).
  virtual bool answersProbes(int state) const {
    return state == downloadstate::kWaiting || state == downloadstate::kTransferring ||
           state == downloadstate::kPaused;
  }

  // The second variant builds on the engine's own machinery below.
  using Lock = std::lock_guard<std::recursive_mutex>;

  // Handing events to jobs; a droppable event starts, queues or probes work.
  void postEvent(const EntryPtr& entry, const EventPtr& event, bool droppable = false);
  void postEventFirst(const EntryPtr& entry, const EventPtr& event);
  void postWork(std::function<void()> item, bool droppable = false);
  void postToWorker(std::function<void()> item);

  EntryPtr findByAsset(const Asset& asset);  // queue lock held
  EntryPtr findByKey(const std::string& key);
  EntryPtr findByData(const DataPtr& td);
  int stateOf(const EntryPtr& entry) const;

  void handleJobState(const DataPtr& td, int state);
  void startNextWaiting();
  bool suspendingAll();  // an account change is suspending every download
  void startWaitingJobs();
  void preemptAllRunning();
  void preemptTransferring();
  void swapWithNext(std::list<EntryPtr>::iterator at);
  void renumberQueue();
  void doCancelTransfer(const std::string& key);
  void removeJob(const DataPtr& td);
  void discardAllJobs();
  void restoreQueue();
  void restoreFromCatalogue();
  void onAccountChanged();
  void accountChanged();
  void setCurrentAccount(const std::string& account);
  void suspendAllAndDiscard();
  void beginSuspendAll();
  void beginShutdown();
  void applyProgress(uint64_t doneBytes, uint64_t totalBytes, uint32_t doneUnits,
                     uint32_t totalUnits, const DataPtr& td);
  MoxStatus probe(const Asset& asset, bool waiting);
  void dropPendingWork();
  std::chrono::milliseconds waitLimit() const;
  void claimSessionSlot(const std::string& importType);
  void releaseSessionSlot(const std::string& importType);
  void onStreamingPolicyChanged();
  std::shared_ptr<StreamingSessionEntry> findStreaming(int key);  // list lock held

  XferManager manager_;
  AssetList assetStore_;
  std::mutex accountMutex_;  // guards currentAccount_ alone: the scheduler reads it
  std::string currentAccount_;
  std::function<void(MoxStatus)> onError_;
  std::function<void(int32_t, uint32_t, TransferStatus)> onState_;
  std::function<void(int32_t, uint64_t, uint64_t, uint32_t, uint32_t)> onProgress_;
  std::function<void(uint32_t, const MoxStatus&)> onSessionStatus_;
  std::function<void(uint32_t, std::shared_ptr<std::vector<uint8_t>>, uint32_t)> onSessionData_;
  std::function<void(uint32_t, std::shared_ptr<std::vector<QuorvinTypes::HTTPHeader>>)>
      onSessionHeaders_;
  std::function<void(int32_t, const std::string&)> onSessionText_;
  std::function<void(int32_t, MoxStatusVal, MoxStatusVal)> onCompletion_;  // never called
  std::function<void(uint32_t, uint32_t, const uint8_t*, uint32_t)> onSessionBuffer_;
  IngestEngineOptions options_;
  sentrava::platform::MonotonicClock& clock_;
  KeyedRendezvous waitingProbe_, activeProbe_, finished_;
  std::unique_ptr<orbel::util::OrbelScheduler> scheduler_;
  std::unique_ptr<orbel::util::OrbelWorker> worker_, control_;
  std::thread schedulerThread_, workerThread_, controlThread_;
  std::list<EntryPtr> queue_;
  mutable std::recursive_mutex queueLock_;
  static constexpr int kMaxRunning = 1;
  bool cancelAllRunning_ = false;
  orbel::util::Synchronizer cancelAllDone_;
  std::shared_ptr<IngestMgrPolicy> policy_;
  bool stopping_ = false;
  std::recursive_mutex stoppingLock_;
  orbel::util::Synchronizer stopDone_;
  bool suspendingAll_ = false;
  std::recursive_mutex suspendAllLock_;
  orbel::util::Synchronizer suspendAllDone_;
  orbel::util::Synchronizer restoreDone_;
  std::recursive_mutex operationLock_;
  std::atomic<uint8_t> progressStep_{0};
  std::list<std::shared_ptr<StreamingSessionEntry>> streamingSessions_;
  std::recursive_mutex sessionListLock_;
  std::list<std::shared_ptr<LocalSessionEntry>> localSessions_;
  std::recursive_mutex localListLock_;
  std::mutex dataLock_;  // taken alone: the library's threads deliver under their own locks
  std::map<int, std::deque<std::string>> sessionData_;
  DownloadsMarker marker_;
  std::atomic<bool> stopped_{false};
  std::mutex shutdownMutex_;
};

// A queued download: its job and its record.
struct IngestMgrImpl::Entry {
  orbel::util::OrbelScheduler::processor_handle job;
  DataPtr data;
};

}  // namespace varn
