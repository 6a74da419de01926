#include "server/transfer/OttIngestEngine.h"

#include "TransferJob.h"

#include "server/transfer/TransferStatus.h"

namespace varn {

namespace ottjob {
orbel::util::OrbelScheduler::processor_handle createOttJob(
    orbel::util::OrbelScheduler& scheduler, std::shared_ptr<IngestMgrOttImpl> engine,
    IngestMgrImpl::DataPtr data, XferManager manager, job::ProgressCallback progress);
}

namespace ds = downloadstate;

IngestMgrOttImpl::IngestMgrOttImpl(XferManager manager, AssetList assetStore,
                                   const TransferCallbacks& callbacks, IngestEngineOptions options)
    : IngestMgrImpl(std::move(manager), std::move(assetStore), callbacks, std::move(options)),
      onTexts_(callbacks.onTransferTexts),
      onValue_(callbacks.onTransferValue),
      onStatusPair_(callbacks.onTransferStatusPair) {}

std::shared_ptr<IngestMgrPolicy> IngestMgrOttImpl::makePolicy() const {
  return std::make_shared<IngestMgrOttPolicy>();
}

orbel::util::OrbelScheduler::processor_handle IngestMgrOttImpl::makeJob(const DataPtr& td) {
  return ottjob::createOttJob(*scheduler_,
                              std::static_pointer_cast<IngestMgrOttImpl>(shared_from_this()), td,
                              manager_, onProgress_);
}

IngestMgrImpl::EventPtr IngestMgrOttImpl::newDownloadEvent() const { return new job::EvPrepare; }

void IngestMgrOttImpl::reviveTransfer(const EntryPtr& entry) {
  Asset asset = entry->data->asset;
  switch (stateOf(entry)) {
    case ds::kNew:
    case ds::kPreparing:
      postEvent(entry, new job::EvFail(xferStatus(3, xfercode::kStoredDetail177,
                                                  MoxStatusVal(3, kTransferComponent,
                                                               xfercode::kVariantFailure))));
      break;
    case ds::kTransferring:
      asset.setStatus(ds::kWaiting);
      postEvent(entry, new job::EvQueue, true);
      break;
    case ds::kPaused: postEvent(entry, new job::EvStatus()); break;
    case ds::kSuspended: postEvent(entry, new job::EvProbeWaiting, true); break;
    case ds::kWaiting: postEvent(entry, new job::EvQueue, true); break;
    default: break;
  }
}

void IngestMgrOttImpl::notifyTexts(int id, const std::string& first, const std::string& second) {
  auto callback = onTexts_;
  postToWorker([callback, id, first, second] {
    callback(static_cast<uint32_t>(id), first, second);
  });
}

void IngestMgrOttImpl::notifyValue(int id, int value) {
  auto callback = onValue_;
  postToWorker([callback, id, value] { callback(static_cast<uint32_t>(id), value); });
}

void IngestMgrOttImpl::onJobPreparing(const DataPtr& td) { handleJobState(td, ds::kPreparing); }

void IngestMgrOttImpl::failJob(const DataPtr& td) {
  handleJobState(td, ds::kFailed);
  Lock lock(queueLock_);
  removeJob(td);
  finished_.post(td->asset.getObjectId());
}

void IngestMgrOttImpl::onPrepareResult(const MoxStatus& status, const DataPtr& td) {
  if (status.first.getComponent() != kTransferComponent) return;
  if (td->asset.getStatus() != ds::kPreparing) return;
  const bool ready = status.first.getCode() == xfercode::kReady;
  std::unique_lock flag(stoppingLock_);
  if (!stopping_ && td->asset.getOwner() == currentAccount()) {
    flag.unlock();
    if (ready) postEventToJob(td, new job::EvQueue);
    else if (status.first.getSeverity() == 3) postEventToJob(td, new job::EvFail(status));
    return;
  }
  // Stopping, or another account's download: the state is set without its job.
  if (ready) {
    handleJobState(td, ds::kWaiting);
  } else {
    Asset(td->asset).setStatusDetail(xferStatus(3, xfercode::kStoredDetail177));
    handleJobState(td, ds::kFailed);
  }
}

void IngestMgrOttImpl::onSessionText(const std::string& text, const DataPtr& td) {
  forwardText(td->asset.getRecordId(), text);
}

void IngestMgrOttImpl::onSessionTexts(const std::string& first, const std::string& second,
                                      const DataPtr& td) {
  notifyTexts(td->asset.getRecordId(), first, second);
}

void IngestMgrOttImpl::onSessionEvent(int value, const DataPtr& td) {
  notifyValue(td->asset.getRecordId(), value);
}

std::shared_ptr<IngestMgrOttPolicy> IngestMgrOttImpl::ottPolicy() const {
  return std::dynamic_pointer_cast<IngestMgrOttPolicy>(policy());
}

void IngestMgrOttImpl::setPolicyAllowModeTwo(int value) {
  if (auto p = ottPolicy()) p->setAllowModeTwo(value != 0);
}

void IngestMgrOttImpl::setPolicyMode(int value) {
  if (auto p = ottPolicy()) p->setMode(value);
}

bool IngestMgrOttImpl::getPolicyAllowModeTwo() const {
  auto p = ottPolicy();
  return p && p->allowModeTwo();
}

}  // namespace varn
