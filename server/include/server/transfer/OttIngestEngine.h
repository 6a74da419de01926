#pragma once
// The second transfer engine variant: the base engine's machinery with jobs whose new
// downloads prepare first (state 10) under the mode policy, failures that end a download in
// state 9, and the sessions' texts and values passed on to the catalogue.

#include "server/transfer/IngestEngine.h"
#include "server/transfer/OttTransferPolicy.h"

namespace varn {

class IngestMgrOttImpl : public IngestMgrImpl {
 public:
  IngestMgrOttImpl(XferManager manager, AssetList assetStore, const TransferCallbacks& callbacks,
                   IngestEngineOptions options = {});

  void reviveTransfer(const EntryPtr& entry) override;
  void notifyTexts(int id, const std::string& first, const std::string& second) override;
  void notifyValue(int id, int value) override;

  // The job machine's calls (scheduler thread) and its sessions' (their own threads).
  void onJobPreparing(const DataPtr& td);
  void failJob(const DataPtr& td);
  void onPrepareResult(const MoxStatus& status, const DataPtr& td);
  void onSessionText(const std::string& text, const DataPtr& td);
  void onSessionTexts(const std::string& first, const std::string& second, const DataPtr& td);
  void onSessionEvent(int value, const DataPtr& td);

  // The facade's forwarders to the mode policy.
  void setPolicyAllowModeTwo(int value);
  void setPolicyMode(int value);
  bool getPolicyAllowModeTwo() const;

 protected:
  bool isRestorableKind(const Asset& asset) const override { return asset.getExtraKind() == 0; }
  bool isRestorableState(int state) const override {
    return IngestMgrImpl::isRestorableState(state) || state == downloadstate::kPreparing;
  }
  bool isTransferringState(int state) const override {
    return state == downloadstate::kTransferring || state == downloadstate::kPreparing;
  }
  bool isActiveState(int state) const override {
    return IngestMgrImpl::isActiveState(state) || state == downloadstate::kPreparing;
  }
  std::shared_ptr<IngestMgrPolicy> makePolicy() const override;
  orbel::util::OrbelScheduler::processor_handle makeJob(const DataPtr& td) override;
  EventPtr newDownloadEvent() const override;
  bool queuesWhileStopping() const override { return true; }
  bool answersProbes(int state) const override {
    return IngestMgrImpl::answersProbes(state) || state == downloadstate::kSuspended ||
           state == downloadstate::kPreparing;
  }

 private:
  std::shared_ptr<IngestMgrOttPolicy> ottPolicy() const;

  std::function<void(uint32_t, const std::string&, const std::string&)> onTexts_;
  std::function<void(uint32_t, int32_t)> onValue_;
  std::function<void(int32_t, MoxStatusVal, MoxStatusVal)> onStatusPair_;  // never called
};

}  // namespace varn
