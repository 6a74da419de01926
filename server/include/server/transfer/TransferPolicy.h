#pragma once
// When the download queue of a transfer engine may run: the user's switches (two of them saved
// in the configuration), the signed-in account, the count of open streaming sessions and two
// optional condition monitors. Each switch between running and suspended is reported once to
// the catalogue, with the reason.

#include "server/catalogue/IngestManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace varn {

// The policy's settings (read once, at the engine's start).
namespace policykey {
inline constexpr const char* kDownloadWhileStreaming = "transfer.downloadWhileStreaming";
inline constexpr const char* kSourceDisabled = "transfer.sourceDisabled";
inline constexpr const char* kUseSavedSwitch = "transfer.useSavedTransfersSwitch";
inline constexpr const char* kTransfersAllowed = "transfer.transfersAllowed";
inline constexpr const char* kMonitorA = "transfer.conditionA.enabled";
inline constexpr const char* kMonitorB = "transfer.conditionB.enabled";
inline constexpr const char* kMonitorALimit = "transfer.conditionA.limit";
inline constexpr const char* kMonitorAOption = "transfer.conditionA.option";
inline constexpr const char* kMonitorBLimit = "transfer.conditionB.limit";
}  // namespace policykey

// The second engine variant's policy settings (its own keys; the monitors' numbers are shared).
namespace ottpolicykey {
inline constexpr const char* kDownloadWhileStreaming = "transfer.ott.downloadWhileStreaming";
inline constexpr const char* kAllowModeTwo = "transfer.ott.allowModeTwo";
inline constexpr const char* kAlwaysEnabled = "transfer.ott.alwaysEnabled";
inline constexpr const char* kIgnoreMode = "transfer.ott.ignoreMode";
inline constexpr const char* kSourceDisabled = "transfer.ott.sourceDisabled";
inline constexpr const char* kUseSavedSwitch = "transfer.ott.useSavedTransfersSwitch";
inline constexpr const char* kTransfersAllowed = "transfer.ott.transfersAllowed";
inline constexpr const char* kMonitorA = "transfer.ott.conditionA.enabled";
inline constexpr const char* kMonitorB = "transfer.ott.conditionB.enabled";
}  // namespace ottpolicykey

// Why the queue is suspended (the values the catalogue receives).
namespace suspendreason {
inline constexpr int kSwitchedOff = 0;   // source disabled or transfers not allowed
inline constexpr int kMonitorB = 1;      // also after a failure with code 139 or 223
inline constexpr int kModeZero = 2;      // the second variant in mode 0
inline constexpr int kModeTwo = 3;       // the second variant in mode 2, not allowed
inline constexpr int kMonitorA = 4;
inline constexpr int kStreaming = 5;     // sessions open, downloads not allowed meanwhile
inline constexpr int kNoAccount = 6;
inline constexpr int kRunning = -1;      // the reason of a running report
}  // namespace suspendreason

inline constexpr int kQueueRunning = 0;
inline constexpr int kQueueSuspended = 1;

// A condition that can hold the queue back. Every operation answers 0 on success; a state
// of 1 means satisfied. The monitor may call the registered callback from any thread.
class ConditionMonitor {
 public:
  using StateCallback = std::function<void(uint8_t state)>;
  virtual ~ConditionMonitor() = default;
  virtual int open(const std::vector<std::string>& configuration, int& handle) = 0;
  virtual int configure(int handle, const std::vector<std::string>& values) = 0;
  virtual int registerCallback(int handle, StateCallback callback) = 0;
  virtual int start(int handle) = 0;
  virtual int stop(int handle) = 0;
  virtual int close(int handle) = 0;
  virtual uint8_t query(int handle) = 0;
};

// This system observes no condition: opening gives handle 1, every operation succeeds and
// does nothing, a query reports satisfied and no callback ever comes.
class NullConditionMonitor final : public ConditionMonitor {
 public:
  int open(const std::vector<std::string>&, int& handle) override {
    handle = 1;
    return 0;
  }
  int configure(int, const std::vector<std::string>&) override { return 0; }
  int registerCallback(int, StateCallback) override { return 0; }
  int start(int) override { return 0; }
  int stop(int) override { return 0; }
  int close(int) override { return 0; }
  uint8_t query(int) override { return 1; }
};

class IngestMgrPolicy {
 public:
  using Notification = std::function<void()>;
  using QueueStateCallback = std::function<void(QuorvinTypes::SourceType,
                                                QuorvinTypes::QueueState,
                                                QuorvinTypes::SuspendReason)>;

  // Null monitors stand for the system's (NullConditionMonitor).
  explicit IngestMgrPolicy(std::shared_ptr<ConditionMonitor> monitorA = nullptr,
                           std::shared_ptr<ConditionMonitor> monitorB = nullptr);
  virtual ~IngestMgrPolicy();
  IngestMgrPolicy(const IngestMgrPolicy&) = delete;
  IngestMgrPolicy& operator=(const IngestMgrPolicy&) = delete;

  // Reads the settings, then opens the monitors that are enabled. Answers false.
  virtual bool readSettings();
  virtual bool isEnabled() const { return enabled_; }
  // Each stores, saves the switch as "1" or "0" and raises the change notification.
  virtual void setDownloadWhileStreaming(bool allowed);
  virtual void setAccountState(bool, const std::string&) {}
  virtual void setAccountId(bool, const std::string& id);
  virtual void stopMonitors();
  virtual bool hasNoAccount() const;
  // True suspends the queue with the reason written (never in this policy).
  virtual bool vetoReason(int& reason);
  virtual void reportQueueState(int state, int reason);
  virtual void beforeDecision() {}
  virtual void saveTransfersAllowed(bool allowed);

  // The decision; reports each change between running and suspended once.
  bool mayRun(bool someEntryActive);
  void setTransfersAllowed(bool allowed);
  void setEnabled(bool enabled);
  void setPaused(bool paused) { paused_ = paused; }
  void pause();
  void resume();
  void sessionOpened();
  void sessionClosed();
  bool hasOpenSessions() const;
  void markTransferFailure();
  void setOnChanged(Notification callback);
  void setOnEnabledChanged(Notification callback);
  void setOnQueueStateChanged(QueueStateCallback callback);
  void shutdownMonitors();
  void monitorAChanged(uint8_t state);
  void monitorBChanged(uint8_t state);

  bool downloadWhileStreaming() const { return downloadWhileStreaming_; }
  bool transfersAllowed() const { return transfersAllowed_; }
  bool paused() const { return paused_; }
  std::string accountId() const;

 protected:
  // The keys of a policy's settings, and the default of downloads while streaming.
  struct Keys {
    const char* downloadWhileStreaming;
    bool downloadWhileStreamingDefault;
    const char* sourceDisabled;
    const char* useSavedSwitch;
    const char* transfersAllowed;
    const char* monitorA;
    const char* monitorB;
    QuorvinTypes::SourceType sourceType;  // of the queue-state reports
  };
  IngestMgrPolicy(const Keys& keys, std::shared_ptr<ConditionMonitor> monitorA,
                  std::shared_ptr<ConditionMonitor> monitorB);
  void raiseChanged();
  void raiseEnabledChanged();
  void storeAccountId(const std::string& id);
  bool enabledSwitch() const { return enabled_; }

 private:
  const Keys keys_;
  bool pollMonitors(bool mayStart);
  void startMonitors();
  void openMonitorA();
  void openMonitorB();
  void reportOnce(int state, int reason);

  std::atomic<bool> downloadWhileStreaming_{true};
  std::atomic<bool> enabled_{true};
  std::atomic<bool> transfersAllowed_{false};
  mutable std::recursive_mutex countLock_;
  int openSessions_ = 0;
  std::atomic<bool> paused_{false};

  mutable std::mutex callbackLock_;  // guards the three callbacks
  Notification onChanged_;
  Notification onEnabledChanged_;
  QueueStateCallback onQueueStateChanged_;

  mutable std::mutex accountLock_;
  std::string accountId_;

  std::recursive_mutex monitorLock_;
  std::shared_ptr<ConditionMonitor> monitorA_, monitorB_;
  int handleA_ = -1, handleB_ = -1;
  bool monitorAEnabled_ = false, monitorBEnabled_ = false;
  bool monitorAOk_ = true, monitorBOk_ = true;
  bool monitorsStarted_ = false;
  bool hasActiveEntries_ = false;

  std::atomic<int> queueState_{-1};
};

}  // namespace varn
