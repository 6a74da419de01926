#include "server/transfer/OttTransferPolicy.h"

#include "common/MoxConfig.h"

namespace varn {

IngestMgrOttPolicy::IngestMgrOttPolicy(std::shared_ptr<ConditionMonitor> monitorA,
                                       std::shared_ptr<ConditionMonitor> monitorB)
    : IngestMgrPolicy(Keys{ottpolicykey::kDownloadWhileStreaming, false,
                           ottpolicykey::kSourceDisabled, ottpolicykey::kUseSavedSwitch,
                           ottpolicykey::kTransfersAllowed, ottpolicykey::kMonitorA,
                           ottpolicykey::kMonitorB, QuorvinTypes::SourceType(0)},
                      std::move(monitorA), std::move(monitorB)) {}

bool IngestMgrOttPolicy::readSettings() {
  allowModeTwo_ = MoxConfig::optionalString2Bool(ottpolicykey::kAllowModeTwo, true);
  alwaysEnabled_ = MoxConfig::optionalString2Bool(ottpolicykey::kAlwaysEnabled, true);
  ignoreMode_ = MoxConfig::optionalString2Bool(ottpolicykey::kIgnoreMode, false);
  return IngestMgrPolicy::readSettings();
}

bool IngestMgrOttPolicy::isEnabled() const {
  if (alwaysEnabled_) return true;
  const int mode = mode_;
  return enabledSwitch() && (mode == 1 || mode == 2);
}

void IngestMgrOttPolicy::setAccountState(bool signedIn, const std::string& text) {
  accountSignedIn_ = signedIn;
  storeAccountId(text);
  raiseChanged();
}

bool IngestMgrOttPolicy::vetoReason(int& reason) {
  const int mode = mode_;
  if (ignoreMode_) return false;
  if (mode == 0) {
    reason = suspendreason::kModeZero;
    return true;
  }
  if (mode == 2 && !allowModeTwo_) {
    reason = suspendreason::kModeTwo;
    return true;
  }
  return false;
}

void IngestMgrOttPolicy::setMode(int mode) {
  mode_ = mode;
  raiseChanged();
  raiseEnabledChanged();
}

void IngestMgrOttPolicy::setAllowModeTwo(bool allowed) {
  allowModeTwo_ = allowed;
  MoxConfig::set(ottpolicykey::kAllowModeTwo, std::string(allowed ? "1" : "0"));
  raiseChanged();
}

}  // namespace varn
