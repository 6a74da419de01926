#pragma once
// The per-kind objects through which the transfer layer reports back to a media stream: one
// for manifest and playlist transfers, one for segment transfers. Each is the session's
// requester of its transfers (the segment one also the sink of their bytes) and forwards to
// the stream with its kind; the bytes come with the report of the transfer's end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/ts/TrackDescriptor.h"
#include "session/FragmentPipeline.h"
#include "session/Transfer.h"

namespace orbel::abr {

class MediaStream;

// What a transfer's end hands the stream: the body (a document, or a segment's bytes as they
// arrived), the response's date, and the transfer layer's result code of a failure.
struct TransferReport {
  std::shared_ptr<std::vector<uint8_t>> body;
  std::string date;
  int32_t result = 0;
};

class DocumentListener : public DocumentRequester {
 public:
  DocumentListener(MediaStream& stream, int32_t kind) : stream_(stream), kind_(kind) {}
  ~DocumentListener() override = default;
  void onStarted(uint32_t timeMs);
  void onComplete(const TransferReport* report, int32_t status, uint32_t timeMs);
  void onFailed(const TransferReport* report, int32_t status, uint32_t timeMs);
  int32_t kind() const { return kind_; }

  // DocumentRequester: the session's reports, on the stream's clock.
  void onDownloadStarted(uint32_t nowMs) override;
  void onDocumentComplete(int32_t requestValue, const std::vector<uint8_t>& body,
                          const std::string& dateText) override;
  void onDocumentFailed(int32_t requestValue, int32_t result, int32_t status) override;

 private:
  MediaStream& stream_;
  int32_t kind_;
};

class FragmentListener : public FragmentRequester, public FragmentSink {
 public:
  FragmentListener(MediaStream& stream, int32_t kind) : stream_(stream), kind_(kind) {}
  ~FragmentListener() override = default;
  // A new shared reference to the stream's shared transfer block.
  std::shared_ptr<SharedTransferBlock> transferBlock() override;
  bool isVideoMedia() override;
  int32_t timeLimit() override;
  bool onHeaders(const TransferReport* report, int32_t status, int64_t contentLength,
                 uint32_t timeMs, int32_t bitrate);
  // The transfer's result object (when the transfer layer gives one) goes to the delivery
  // side first.
  void onComplete(const TransferReport* report, int32_t code, uint32_t timeMs,
                  std::shared_ptr<void> result);
  void onFailed(const TransferReport* report, int32_t code, uint32_t timeMs, int32_t status,
                std::shared_ptr<void> result);
  void setTrackDescriptors(std::vector<TrackDescriptor>& list);
  int32_t kind() const { return kind_; }

  // A new transfer of the kind starts: what the last one left is dropped.
  void startTransfer();
  // FragmentSink: the bytes are kept as they pass, up to the stream's limit for the kind; past
  // it the transfer is refused (the pipeline cancels it) and its end is a failure (-1, 500).
  bool deliverEntry(int32_t value, const FragmentInfo& description, uint64_t firstTime,
                    int32_t status, const uint8_t* data, uint32_t length) override;
  // FragmentRequester: the session's reports, with the bytes kept (the session has no result
  // object of its own to hand the delivery side).
  void onFragmentComplete(EFragmentTransferComplete& event, uint32_t consumedOffset,
                          uint32_t consumedLength) override;
  void onFragmentFailed(EFragmentTransferFailed& event) override;

 private:
  void deliverResult(std::shared_ptr<void> result);

  MediaStream& stream_;
  int32_t kind_;
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  bool refused_ = false;
};

}  // namespace orbel::abr
