#include "pipeline/stream/StreamListeners.h"

#include "pipeline/DeliverySink.h"
#include "pipeline/stream/MediaStream.h"
#include "pipeline/stream/TransferResultOperation.h"

namespace orbel::abr {

void DocumentListener::onStarted(uint32_t timeMs) { stream_.setReloadOrigin(timeMs, kind_); }

void DocumentListener::onComplete(HttpRequest* request, int32_t status, uint32_t timeMs) {
  stream_.onManifestReloaded(request, status, kind_, timeMs);
}

void DocumentListener::onFailed(HttpRequest* request, int32_t status, uint32_t timeMs) {
  stream_.onManifestReloadFailed(request, status, timeMs, kind_);
}

std::shared_ptr<SharedTransferBlock> FragmentListener::transferBlock() {
  return stream_.transferBlock();
}

bool FragmentListener::isVideoMedia() { return stream_.isVideoMedia(kind_); }

int32_t FragmentListener::timeLimit() { return stream_.transferTimeLimit(kind_); }

bool FragmentListener::onHeaders(HttpRequest* request, int32_t status, int64_t contentLength,
                                 uint32_t timeMs, int32_t bitrate) {
  return stream_.onTransferHeaders(request, status, contentLength, timeMs, kind_, bitrate);
}

void FragmentListener::onComplete(HttpRequest* request, int32_t code, uint32_t timeMs,
                                  std::shared_ptr<void> result) {
  stream_.deliverySink().deliver(
      std::make_shared<TransferResultOperation>(std::move(result), kind_));
  stream_.onTransferComplete(request, code, kind_, timeMs);
}

void FragmentListener::onFailed(HttpRequest* request, int32_t code, uint32_t timeMs, int32_t status,
                                std::shared_ptr<void> result) {
  stream_.deliverySink().deliver(
      std::make_shared<TransferResultOperation>(std::move(result), kind_));
  stream_.onTransferFailed(request, code, timeMs, status, kind_);
}

void FragmentListener::setTrackDescriptors(std::vector<TrackDescriptor>& list) {
  stream_.setTrackDescriptors(list);
}

}  // namespace orbel::abr
