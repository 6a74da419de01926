#include "server/transfer/TransferPolicy.h"

#include "common/MoxConfig.h"

#include <climits>

namespace varn {

namespace {

const char* switchText(bool value) { return value ? "1" : "0"; }

}  // namespace

IngestMgrPolicy::IngestMgrPolicy(std::shared_ptr<ConditionMonitor> monitorA,
                                 std::shared_ptr<ConditionMonitor> monitorB)
    : IngestMgrPolicy(Keys{policykey::kDownloadWhileStreaming, true, policykey::kSourceDisabled,
                           policykey::kUseSavedSwitch, policykey::kTransfersAllowed,
                           policykey::kMonitorA, policykey::kMonitorB,
                           QuorvinTypes::SourceType(1)},
                      std::move(monitorA), std::move(monitorB)) {}

IngestMgrPolicy::IngestMgrPolicy(const Keys& keys, std::shared_ptr<ConditionMonitor> monitorA,
                                 std::shared_ptr<ConditionMonitor> monitorB)
    : keys_(keys),
      monitorA_(monitorA ? std::move(monitorA) : std::make_shared<NullConditionMonitor>()),
      monitorB_(monitorB ? std::move(monitorB) : std::make_shared<NullConditionMonitor>()) {}

IngestMgrPolicy::~IngestMgrPolicy() = default;

bool IngestMgrPolicy::readSettings() {
  downloadWhileStreaming_ = MoxConfig::optionalString2Bool(keys_.downloadWhileStreaming,
                                                           keys_.downloadWhileStreamingDefault);
  enabled_ = !MoxConfig::optionalString2Bool(keys_.sourceDisabled, false);
  if (MoxConfig::optionalString2Bool(keys_.useSavedSwitch, true))
    transfersAllowed_ = MoxConfig::optionalString2Bool(keys_.transfersAllowed, true);
  {
    std::lock_guard lock(monitorLock_);
    monitorAEnabled_ = MoxConfig::optionalString2Bool(keys_.monitorA, false);
    monitorBEnabled_ = MoxConfig::optionalString2Bool(keys_.monitorB, false);
    if (monitorAEnabled_) openMonitorA();
    if (monitorBEnabled_) openMonitorB();
  }
  return false;
}

void IngestMgrPolicy::openMonitorA() {
  if (monitorA_->open({}, handleA_) != 0) handleA_ = -1;
  if (handleA_ != -1) {
    const int limit = MoxConfig::optionalInt(policykey::kMonitorALimit, 10, INT_MIN, INT_MAX);
    const bool option = MoxConfig::optionalString2Bool(policykey::kMonitorAOption, true);
    if (monitorA_->configure(handleA_, {std::to_string(limit), switchText(option)}) != 0)
      handleA_ = -1;
  }
  if (handleA_ != -1)
    monitorA_->registerCallback(handleA_, [this](uint8_t state) { monitorAChanged(state); });
}

void IngestMgrPolicy::openMonitorB() {
  if (monitorB_->open({"1", getUserDataFile()}, handleB_) != 0) handleB_ = -1;
  if (handleB_ != -1) {
    const int limit = MoxConfig::optionalInt(policykey::kMonitorBLimit, 10, INT_MIN, INT_MAX);
    if (monitorB_->configure(handleB_, {std::to_string(limit)}) != 0) handleB_ = -1;
  }
  if (handleB_ != -1)
    monitorB_->registerCallback(handleB_, [this](uint8_t state) { monitorBChanged(state); });
}

void IngestMgrPolicy::setDownloadWhileStreaming(bool allowed) {
  downloadWhileStreaming_ = allowed;
  MoxConfig::set(keys_.downloadWhileStreaming, std::string(switchText(allowed)));
  raiseChanged();
}

void IngestMgrPolicy::setAccountId(bool, const std::string& id) {
  storeAccountId(id);
  raiseChanged();
}

void IngestMgrPolicy::storeAccountId(const std::string& id) {
  std::lock_guard lock(accountLock_);
  accountId_ = id;
}

std::string IngestMgrPolicy::accountId() const {
  std::lock_guard lock(accountLock_);
  return accountId_;
}

bool IngestMgrPolicy::hasNoAccount() const {
  std::lock_guard lock(accountLock_);
  return accountId_.empty();
}

void IngestMgrPolicy::stopMonitors() {
  std::lock_guard lock(monitorLock_);
  if (!monitorsStarted_) return;
  if (handleA_ != -1) monitorA_->stop(handleA_);
  if (handleB_ != -1) monitorB_->stop(handleB_);
  monitorsStarted_ = false;
}

bool IngestMgrPolicy::vetoReason(int&) { return false; }

void IngestMgrPolicy::reportQueueState(int state, int reason) {
  QueueStateCallback callback;
  {
    std::lock_guard lock(callbackLock_);
    callback = onQueueStateChanged_;
  }
  if (callback)
    callback(keys_.sourceType, QuorvinTypes::QueueState(state),
             QuorvinTypes::SuspendReason(reason));
}

void IngestMgrPolicy::saveTransfersAllowed(bool allowed) {
  MoxConfig::set(keys_.transfersAllowed, std::string(switchText(allowed)));
}

void IngestMgrPolicy::reportOnce(int state, int reason) {
  if (queueState_.load() == state) return;
  if (queueState_.exchange(state) == state) return;  // another decision reported it
  bool set;
  {
    std::lock_guard lock(callbackLock_);
    set = static_cast<bool>(onQueueStateChanged_);
  }
  if (set) reportQueueState(state, reason);
}

bool IngestMgrPolicy::mayRun(bool someEntryActive) {
  beforeDecision();
  int reason = suspendreason::kRunning;
  {
    std::lock_guard lock(monitorLock_);
    hasActiveEntries_ = someEntryActive;
  }
  if (paused_) return false;
  if (!transfersAllowed_ || !enabled_) {
    reason = suspendreason::kSwitchedOff;
  } else if (vetoReason(reason)) {
  } else if (hasNoAccount()) {
    reason = suspendreason::kNoAccount;
  } else if (hasOpenSessions() && !downloadWhileStreaming_) {
    reason = suspendreason::kStreaming;
  } else if (!pollMonitors(true)) {
    std::lock_guard lock(monitorLock_);
    reason = monitorAOk_ ? suspendreason::kMonitorB : suspendreason::kMonitorA;
  } else {
    reportOnce(kQueueRunning, suspendreason::kRunning);
    return true;
  }
  reportOnce(kQueueSuspended, reason);
  return false;
}

bool IngestMgrPolicy::pollMonitors(bool mayStart) {
  std::lock_guard lock(monitorLock_);
  if (monitorAEnabled_) {
    if (handleA_ == -1)
      monitorAOk_ = false;
    else if (!monitorsStarted_)
      monitorAOk_ = monitorA_->query(handleA_) == 1;
  }
  if (monitorBEnabled_) {
    if (handleB_ == -1)
      monitorBOk_ = false;
    else if (!monitorsStarted_)
      monitorBOk_ = monitorB_->query(handleB_) == 1;
  }
  if (hasActiveEntries_ && mayStart) startMonitors();
  return monitorAOk_ && monitorBOk_;
}

void IngestMgrPolicy::startMonitors() {
  std::lock_guard lock(monitorLock_);
  if (monitorsStarted_ || !transfersAllowed_ || !hasActiveEntries_) return;
  if (monitorBEnabled_ && handleB_ != -1) monitorB_->start(handleB_);
  if (monitorAEnabled_ && handleA_ != -1) monitorA_->start(handleA_);
  monitorsStarted_ = true;
}

void IngestMgrPolicy::setTransfersAllowed(bool allowed) {
  transfersAllowed_ = allowed;
  if (allowed) {
    std::lock_guard lock(monitorLock_);
    startMonitors();
  } else {
    stopMonitors();
  }
  saveTransfersAllowed(allowed);
  raiseChanged();
}

void IngestMgrPolicy::setEnabled(bool enabled) {
  enabled_ = enabled;
  raiseEnabledChanged();
}

void IngestMgrPolicy::raiseEnabledChanged() {
  Notification callback;
  {
    std::lock_guard lock(callbackLock_);
    callback = onEnabledChanged_;
  }
  if (callback) callback();
}

void IngestMgrPolicy::pause() {
  paused_ = true;
  raiseChanged();
}

void IngestMgrPolicy::resume() {
  paused_ = false;
  raiseChanged();
}

void IngestMgrPolicy::sessionOpened() {
  {
    std::lock_guard lock(countLock_);
    ++openSessions_;
  }
  raiseChanged();
}

void IngestMgrPolicy::sessionClosed() {
  {
    std::lock_guard lock(countLock_);
    --openSessions_;
  }
  raiseChanged();
}

bool IngestMgrPolicy::hasOpenSessions() const {
  std::lock_guard lock(countLock_);
  return openSessions_ != 0;
}

void IngestMgrPolicy::markTransferFailure() {
  {
    std::lock_guard lock(monitorLock_);
    monitorBOk_ = false;
  }
  raiseChanged();
}

void IngestMgrPolicy::setOnChanged(Notification callback) {
  std::lock_guard lock(callbackLock_);
  onChanged_ = std::move(callback);
}

void IngestMgrPolicy::setOnEnabledChanged(Notification callback) {
  std::lock_guard lock(callbackLock_);
  onEnabledChanged_ = std::move(callback);
}

void IngestMgrPolicy::setOnQueueStateChanged(QueueStateCallback callback) {
  std::lock_guard lock(callbackLock_);
  onQueueStateChanged_ = std::move(callback);
}

void IngestMgrPolicy::shutdownMonitors() {
  stopMonitors();
  std::lock_guard lock(monitorLock_);
  if (handleA_ != -1) monitorA_->close(handleA_);
  if (handleB_ != -1) monitorB_->close(handleB_);
  handleA_ = handleB_ = -1;
}

void IngestMgrPolicy::monitorAChanged(uint8_t state) {
  {
    std::lock_guard lock(monitorLock_);
    monitorAOk_ = state == 1;
  }
  raiseChanged();
}

void IngestMgrPolicy::monitorBChanged(uint8_t state) {
  {
    std::lock_guard lock(monitorLock_);
    monitorBOk_ = state == 1;
  }
  raiseChanged();
}

void IngestMgrPolicy::raiseChanged() {
  Notification callback;
  {
    std::lock_guard lock(callbackLock_);
    callback = onChanged_;
  }
  if (callback) callback();
}

}  // namespace varn
