#pragma once
// The per-kind objects through which the transfer layer reports back to a media stream: one
// for manifest and playlist transfers, one for segment transfers. Each forwards to the
// stream with its kind.

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/ts/TrackDescriptor.h"

namespace orbel::abr {

class MediaStream;
class HttpRequest;
struct SharedTransferBlock;

class DocumentListener {
 public:
  DocumentListener(MediaStream& stream, int32_t kind) : stream_(stream), kind_(kind) {}
  virtual ~DocumentListener() = default;
  void onStarted(uint32_t timeMs);
  void onComplete(HttpRequest* request, int32_t status, uint32_t timeMs);
  void onFailed(HttpRequest* request, int32_t status, uint32_t timeMs);
  int32_t kind() const { return kind_; }

 private:
  MediaStream& stream_;
  int32_t kind_;
};

class FragmentListener {
 public:
  FragmentListener(MediaStream& stream, int32_t kind) : stream_(stream), kind_(kind) {}
  virtual ~FragmentListener() = default;
  std::shared_ptr<SharedTransferBlock> transferBlock();
  bool isVideoMedia();
  int32_t timeLimit();
  bool onHeaders(HttpRequest* request, int32_t status, int64_t contentLength, uint32_t timeMs,
                 int32_t bitrate);
  // The transfer's result goes to the delivery side first.
  void onComplete(HttpRequest* request, int32_t code, uint32_t timeMs,
                  std::shared_ptr<void> result);
  void onFailed(HttpRequest* request, int32_t code, uint32_t timeMs, int32_t status,
                std::shared_ptr<void> result);
  void setTrackDescriptors(std::vector<TrackDescriptor>& list);
  int32_t kind() const { return kind_; }

 private:
  MediaStream& stream_;
  int32_t kind_;
};

}  // namespace orbel::abr
