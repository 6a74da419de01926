#pragma once
// The API object every JSON-RPC method is bound to: a thin front that passes each call on,
// unchanged, to the API implementation object it owns.

#include "kestrix/QuorvinAPIImplementation.h"

#include <memory>

class QuorvinAPIFront : public std::enable_shared_from_this<QuorvinAPIFront> {
 public:
  QuorvinAPIFront(quorvinapi::QuorvinAPICallbacks* server, bool flag, const std::string& brand,
                  int mode)
      : impl_(std::make_shared<QuorvinAPIImplementation>(server, flag, brand, mode)) {}
  virtual ~QuorvinAPIFront() = default;

#define PAGE_METHOD(name, member, Params, Result, how)                                 \
  virtual ::quorvinapi::Result member(SV_API_PARAMETERS_##how(::quorvinapi::Params)) { \
    return impl_->member(SV_API_ARGUMENTS_##how);                                      \
  }
#define OVERLAY_METHOD PAGE_METHOD
#include "api/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD

  orbel::mox::util::MoxStatus startLight() { return impl_->startLight(); }
  orbel::mox::util::MoxStatus startFull() { return impl_->startFull(); }
  void stop() { impl_->stop(); }
  void releaseNotificationQueue() { impl_->releaseNotificationQueue(); }
  void onConnectionOpened(int32_t id) { impl_->onConnectionOpened(id); }
  void onConnectionClosed(int32_t id) { impl_->onConnectionClosed(id); }

  QuorvinAPIImplementation& implementation() { return *impl_; }

 private:
  std::shared_ptr<QuorvinAPIImplementation> impl_;
};
