#pragma once
// The second engine variant's policy: the base decision with its own settings, the account
// state the base ignores, and a mode with three switches that can hold the queue back (mode 0
// with reason 2; mode 2 with reason 3 unless allowed). Its queue-state reports name source
// type 0.

#include "server/transfer/TransferPolicy.h"

namespace varn {

class IngestMgrOttPolicy : public IngestMgrPolicy {
 public:
  explicit IngestMgrOttPolicy(std::shared_ptr<ConditionMonitor> monitorA = nullptr,
                              std::shared_ptr<ConditionMonitor> monitorB = nullptr);

  bool readSettings() override;
  // True when always enabled; otherwise enabled and in mode 1 or 2.
  bool isEnabled() const override;
  void setAccountState(bool signedIn, const std::string& text) override;
  bool hasNoAccount() const override { return !accountSignedIn_; }
  bool vetoReason(int& reason) override;

  // Each raises the change notification; the mode then the enabled notification too.
  void setMode(int mode);
  void setAllowModeTwo(bool allowed);  // saved as "1" or "0"

  int mode() const { return mode_; }
  bool allowModeTwo() const { return allowModeTwo_; }
  bool alwaysEnabled() const { return alwaysEnabled_; }
  bool ignoreMode() const { return ignoreMode_; }

 private:
  std::atomic<int> mode_{0};
  std::atomic<bool> allowModeTwo_{true};
  std::atomic<bool> alwaysEnabled_{true};
  std::atomic<bool> ignoreMode_{false};
  std::atomic<bool> accountSignedIn_{false};
};

}  // namespace varn
