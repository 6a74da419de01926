#include "server/transfer/XferSessionImpl.h"

#include "server/transfer/TransferStatus.h"

namespace varn {

XferSessionImpl::implementation(Asset asset, uint32_t sessionNumber, std::string text)
    : asset_(std::move(asset)),
      text_(std::move(text)),
      sessionNumberText_(std::to_string(sessionNumber)) {}

MoxStatus XferSessionImpl::start(const XferSessionCallbacks&) { return xferSuccess(); }
MoxStatus XferSessionImpl::stop() { return xferSuccess(); }
MoxStatus XferSessionImpl::getStatus() { return xferSuccess(); }
MoxStatus XferSessionImpl::getResultMap(std::shared_ptr<QueryResultMap>&) { return xferFailure(); }
MoxStatus XferSessionImpl::getResultList(std::shared_ptr<QueryResultList>&) {
  return xferFailure();
}
bool XferSessionImpl::disableRetries() { return false; }
MoxStatus XferSessionImpl::getReadyStatus() { return xferSuccess(); }

}  // namespace varn
