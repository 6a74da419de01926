#include "monitor/CrashAccounting.h"

void CrashAccounting::resetAttempts(Time now) {
  count_ = 0;
  windowEnd_ = now;
  deactivate_ = false;
}

void CrashAccounting::onServerDown(Time now, bool skipCount) {
  if (!skipCount) {
    ++count_;
    checkAttempts(now);
  }
  if (count_ != 0 && now >= windowEnd_) {
    count_ = 0;
    deactivate_ = false;
  }
}

void CrashAccounting::checkAttempts(Time now) {
  deactivate_ = false;
  if (count_ == 1) {
    windowEnd_ = now + window_;
    return;
  }
  if (count_ == threshold_ + 1) {
    deactivate_ = true;
    count_ = 0;
  }
}
