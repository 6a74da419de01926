#pragma once
// What both protocols (HLS and DASH) share of the session's object for one presentation,
// beyond the interface the session state machine drives (session/MediaStreamBase.h): the
// per-kind listeners, the stream buffer, the position resolver, the status exchange with the
// delivery side, the position-bound check, the work buffers and the orderly shutdown.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ClockTime.h"
#include "pipeline/PositionResolver.h"
#include "pipeline/StreamBuffer.h"
#include "pipeline/stream/ConsumerStatus.h"
#include "pipeline/stream/MediaStreamCallbacks.h"
#include "pipeline/stream/StreamConfiguration.h"
#include "pipeline/stream/StreamListeners.h"
#include "pipeline/ts/TrackDescriptor.h"
#include "session/MediaStreamBase.h"

namespace orbel::abr {

class BufferLevelSource;
class DeliverySink;
class DocumentRequester;
class EFragmentPieceReceived;
struct StreamRecord;

// The bitrate logic's current choice.
struct BitrateChoice {
  std::string key;
  int32_t first = 1;
  int32_t second = 0;
  std::vector<int64_t> list;
  int32_t third = 0;
};

class MediaStream : public MediaStreamBase {
 public:
  static constexpr uint32_t kOwnWorkBufferBytes = 0x100000;
  static constexpr int32_t kTransferTimeLimitMs = 30000;

  // The frames per second of the configuration must be at least 1.
  MediaStream(void* session, const StreamConfiguration* configuration, DeliverySink* deliverySink,
              void* owner, void* consumer, std::string streamUrl, std::string documentUrl,
              MediaStreamCallbacks* callbacks);
  // Tells the delivery side: every track description cleared (video, audio, subtitles), a
  // stream reset, a resetting control at normal speed.
  ~MediaStream() override;

  void postControl(const ControlValue& value, const int32_t (&speed)[2], bool reset,
                   bool notify) override;
  // The play start relative to the request's base, with the request's mode and the bound
  // code, as the resolver classified it.
  int32_t positionState(int32_t& mode, int32_t& boundCode) override {
    return resolver_.state(mode, boundCode);
  }
  // The resolver's answer for a query type, from where the element reads (`readingMs`) in the
  // presentation's current window: 0 before the play start or while the reading is unknown.
  // Type 0 counts from the default start position, type 1 back from the window's end (0 or
  // less), types 3 and 4 from the window's start (not below 0); other types 0. A live
  // window's reading is the stream's own value, so the answers follow the window as it slides.
  int32_t queryPosition(int32_t type) override;
  DocumentListener* documentListener(int32_t kind) override;
  FragmentListener* fragmentListener(int32_t kind) override;
  int32_t minimumFrameInterval() const override { return minimumFrameIntervalMs_; }
  // Hands the reset on to the delivery side the stream paces its downloads by (its
  // `bufferLevelSource`), when it has one.
  void resetForRepositioning() override;
  // The delivery side's buffer the stream's pacing reads; none by default.
  virtual BufferLevelSource* bufferLevelSource() { return nullptr; }

  virtual void restartDownloads(uint32_t timeMs) = 0;
  virtual bool isAtEnd() = 0;
  virtual void signalEndOfStream() = 0;
  virtual void reportLiveEdge(const std::string& key, int32_t kind, int64_t number,
                              bool beforeFirst) = 0;
  // Raises 23 when the first bound lies before the window's start, else 24 when it lies after
  // its end (plain 64-bit comparisons); nothing without a start or a first bound.
  virtual void checkPositionBounds(ClockTime windowStart, ClockTime windowEnd);
  virtual bool isVideoMedia(int32_t kind) { return kind == 1; }
  virtual int32_t transferTimeLimit(int32_t /*kind*/) { return kTransferTimeLimitMs; }
  // The most bytes the kind's fragment listener keeps of one transfer; past it the transfer
  // is refused and ends as a failure.
  virtual uint64_t transferByteLimit(int32_t /*kind*/) { return UINT64_MAX; }
  // The session clock (ms) as the stream reads it, for the listeners' reports of documents
  // (the session tells those without a time); 0 when the stream has no clock.
  virtual uint32_t clockMs() { return 0; }
  virtual bool onTransferHeaders(const TransferReport* report, int32_t status, int64_t contentLength,
                                 uint32_t timeMs, int32_t kind, int32_t bitrate) = 0;
  virtual void onTransferComplete(const TransferReport* report, int32_t code, int32_t kind,
                                  uint32_t timeMs) = 0;
  virtual void onTransferFailed(const TransferReport* report, int32_t code, uint32_t timeMs, int32_t status,
                                int32_t kind) = 0;
  virtual void setTrackDescriptors(std::vector<TrackDescriptor>& list) = 0;
  virtual void setReloadOrigin(uint32_t timeMs, int32_t kind) = 0;
  virtual void onManifestReloaded(const TransferReport* report, int32_t status, int32_t kind,
                                  uint32_t timeMs) = 0;
  virtual void onManifestReloadFailed(const TransferReport* report, int32_t status, uint32_t timeMs,
                                      int32_t kind) = 0;
  // The cached status while it is valid; otherwise the delivery side's answer to a status
  // request (the cache is left as it is), or the empty status when no running deliverer can
  // answer or the session stops.
  virtual ConsumerStatus consumerStatus();

  DeliverySink& deliverySink() { return *deliverySink_; }
  std::shared_ptr<SharedTransferBlock> transferBlock() const { return transferBlock_; }
  StreamBuffer& streamBuffer() { return buffer_; }
  PositionResolver& resolver() { return resolver_; }
  bool statusCacheValid() const { return statusCacheValid_; }
  void invalidateStatusCache() { statusCacheValid_ = false; }
  const ConsumerStatus& statusCache() const { return statusCache_; }
  void setPositionBounds(ClockTime lower, ClockTime upper) {
    positionBounds_[0] = lower;
    positionBounds_[1] = upper;
  }
  uint8_t* workBufferA() const { return workBufferA_; }
  uint8_t* workBufferB() const { return workBufferB_; }
  uint32_t workBufferSize() const { return workBufferSize_; }
  bool ownsWorkBuffers() const { return ownedWork_ != nullptr; }
  int32_t receivedBytes() const { return receivedBytes_; }
  int64_t liveEdgeLatch() const { return liveEdgeLatch_; }

 protected:
  // Both protocols' constructors call it: the configuration's shared work area halved, or two
  // buffers of 1 MiB of the stream's own.
  void setupWorkBuffers();
  // The delivery side starts over (what it still holds of the last position is dropped), then
  // lets go of what it is delivering and takes `speed`; the received bytes count from 0.
  void flushOutput(const int32_t (&speed)[2]);
  // A positioning request: the resolver starts over with it (the window follows). After a
  // play start, a request counting from the base position (mode 2) counts from where the
  // delivery side is: with a running deliverer, the play start it was last reset for plus the
  // media time it has delivered since (the first value of its status: its running total,
  // which a control without a reset, such as a subtitle change, keeps); without one (the
  // session's queue callbacks), where the element reads (`readingMs`), else the play start.
  // Call it before the output is flushed and before what was handed on is forgotten.
  void positionRequested(const PositionRequest& request);
  // The presentation's window on the stream's timeline (ms), after each manifest that gives
  // it: the resolver takes it (a live one with its default start `liveStartMs` from the
  // window's start) and the position bounds are checked against it. `reference` is the time
  // of day (ms since 1970 in the ClockTime layout, invalid when the manifest dates nothing) of
  // the window's start: with it a target time resolves from it and the bounds are checked as
  // times of day (the window's start and start + length); without it a target time is dropped
  // and the bounds are checked on the stream's timeline (27 MHz ticks of its milliseconds).
  void windowKnown(int64_t startMs, int64_t endMs, bool live, int32_t liveStartMs,
                   ClockTime reference = ClockTime::invalid());
  // Playback of the position starts at `startMs` on the stream's timeline (in the window the
  // resolver last took).
  void playStarts(int64_t startMs);
  // Where the element reads, on the stream's timeline; false while the stream cannot tell.
  virtual bool readingMs(int64_t& /*ms*/) { return false; }
  void setLiveEdgeLatch(int64_t value) { liveEdgeLatch_ = value; }
  void setReceivedBytes(int32_t bytes) { receivedBytes_ = bytes; }

 private:
  // Delivers a status request and waits for its answer while a running deliverer can give it
  // and the session does not stop; the empty status otherwise.
  ConsumerStatus askDeliverySide(const std::shared_ptr<StreamOperation>& afterRequest);

  std::unique_ptr<FragmentListener> fragmentListeners_[3];
  std::unique_ptr<DocumentListener> documentListeners_[3];
  std::shared_ptr<SharedTransferBlock> transferBlock_;
  StreamBuffer buffer_;
  PositionResolver resolver_;
  // The start (ms on the stream's timeline) of the window the resolver took last.
  int64_t windowStartMs_ = 0;
  // Where the delivery side's account starts (ms on the stream's timeline): the first play
  // start after its last reset.
  int64_t deliveryOriginMs_ = 0;
  bool deliveryReset_ = true;
  // The base position of the pending request on the stream's timeline, put in the window once
  // the window is known.
  bool baseFromDelivery_ = false;
  int64_t deliveryBaseMs_ = 0;
  std::map<int32_t, std::string> selection_;
  BitrateChoice bitrateChoice_;
  ConsumerStatus statusCache_;
  bool statusCacheValid_ = true;
  uint8_t* workBufferA_ = nullptr;
  uint8_t* workBufferB_ = nullptr;
  uint32_t workBufferSize_ = 0;
  std::unique_ptr<uint8_t[]> ownedWork_;
  int32_t receivedBytes_ = 0;
  int32_t nearLiveState_ = 0;
  std::vector<std::shared_ptr<void>> iframeSegments_;
  int32_t lastFrameDispatchMs_ = 0;
  int32_t minimumFrameIntervalMs_;
  bool endOfStreamPending_ = false;
  ClockTime positionBounds_[2];
  // The video segment number of the first group handed on in held delivery (-1: none).
  int64_t liveEdgeLatch_ = -1;
};

}  // namespace orbel::abr
