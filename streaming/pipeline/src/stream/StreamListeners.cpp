#include "pipeline/stream/StreamListeners.h"

#include "pipeline/DeliverySink.h"
#include "pipeline/stream/MediaStream.h"
#include "pipeline/stream/TransferResultOperation.h"
#include "session/SessionEvents.h"

#include <utility>

namespace orbel::abr {

namespace {

// The status a failure past the stream's byte limit ends with (as a document over its limit).
constexpr int32_t kOverLimitStatus = 500;

}  // namespace

void DocumentListener::onStarted(uint32_t timeMs) { stream_.setReloadOrigin(timeMs, kind_); }

void DocumentListener::onComplete(const TransferReport* report, int32_t status, uint32_t timeMs) {
  stream_.onManifestReloaded(report, status, kind_, timeMs);
}

void DocumentListener::onFailed(const TransferReport* report, int32_t status, uint32_t timeMs) {
  stream_.onManifestReloadFailed(report, status, timeMs, kind_);
}

void DocumentListener::onDownloadStarted(uint32_t nowMs) { onStarted(nowMs); }

void DocumentListener::onDocumentComplete(int32_t, const std::vector<uint8_t>& body,
                                          const std::string& dateText) {
  TransferReport report;
  report.body = std::make_shared<std::vector<uint8_t>>(body);
  report.date = dateText;
  // The session reports a document only once it answered with success.
  onComplete(&report, 200, stream_.clockMs());
}

void DocumentListener::onDocumentFailed(int32_t, int32_t result, int32_t status) {
  TransferReport report;
  report.result = result;
  onFailed(&report, status, stream_.clockMs());
}

std::shared_ptr<SharedTransferBlock> FragmentListener::transferBlock() { return stream_.transferBlock(); }

bool FragmentListener::isVideoMedia() { return stream_.isVideoMedia(kind_); }

int32_t FragmentListener::timeLimit() { return stream_.transferTimeLimit(kind_); }

bool FragmentListener::onHeaders(const TransferReport* report, int32_t status,
                                 int64_t contentLength, uint32_t timeMs, int32_t bitrate) {
  return stream_.onTransferHeaders(report, status, contentLength, timeMs, kind_, bitrate);
}

void FragmentListener::deliverResult(std::shared_ptr<void> result) {
  if (result) {
    stream_.deliverySink().deliver(
        std::make_shared<TransferResultOperation>(std::move(result), kind_));
  }
}

void FragmentListener::onComplete(const TransferReport* report, int32_t code, uint32_t timeMs,
                                  std::shared_ptr<void> result) {
  deliverResult(std::move(result));
  stream_.onTransferComplete(report, code, kind_, timeMs);
}

void FragmentListener::onFailed(const TransferReport* report, int32_t code, uint32_t timeMs,
                                int32_t status, std::shared_ptr<void> result) {
  deliverResult(std::move(result));
  stream_.onTransferFailed(report, code, timeMs, status, kind_);
}

void FragmentListener::setTrackDescriptors(std::vector<TrackDescriptor>& list) {
  stream_.setTrackDescriptors(list);
}

void FragmentListener::startTransfer() {
  bytes_ = std::make_shared<std::vector<uint8_t>>();
  refused_ = false;
}

bool FragmentListener::deliverEntry(int32_t, const FragmentInfo&, uint64_t, int32_t,
                                    const uint8_t* data, uint32_t length) {
  if (refused_) return false;
  if (!bytes_) bytes_ = std::make_shared<std::vector<uint8_t>>();
  if (uint64_t{bytes_->size()} + length > stream_.transferByteLimit(kind_)) {
    refused_ = true;
    return false;
  }
  if (data != nullptr && length > 0) bytes_->insert(bytes_->end(), data, data + length);
  return true;
}

void FragmentListener::onFragmentComplete(EFragmentTransferComplete& event, uint32_t, uint32_t) {
  TransferReport report;
  report.body = std::move(bytes_);
  if (!report.body) report.body = std::make_shared<std::vector<uint8_t>>();
  report.result = event.result;
  if (std::exchange(refused_, false)) {
    report.result = -1;
    onFailed(&report, -1, event.time, kOverLimitStatus, nullptr);
    return;
  }
  onComplete(&report, event.result, event.time, nullptr);
}

void FragmentListener::onFragmentFailed(EFragmentTransferFailed& event) {
  TransferReport report;
  report.body = std::move(bytes_);
  report.result = event.result;
  if (std::exchange(refused_, false)) {
    report.result = -1;
    onFailed(&report, -1, event.time, kOverLimitStatus, nullptr);
    return;
  }
  onFailed(&report, event.result, event.time, event.status, nullptr);
}

}  // namespace orbel::abr
