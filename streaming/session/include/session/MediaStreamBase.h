#pragma once
// The session's object for one presentation (HLS or DASH), as the session state machine
// drives it: the construction values and the calls of the states and actions. The media
// streams themselves live in the pipeline (pipeline/stream/MediaStream.h, hls/, dash/); the
// session gets them from a `MediaStreamFactory` (session/ProtocolSelector.h).

#include <cstdint>
#include <memory>
#include <string>

#include "base/ClockTime.h"
#include "session/ControlOperation.h"

namespace orbel::abr {

class DeliverySink;
class DocumentListener;
class DocumentRequester;
class EFragmentPieceReceived;
class FragmentListener;
class MediaStreamCallbacks;
struct StreamConfiguration;
struct StreamRecord;

// A positioning request of the session.
struct PositionRequest {
  ClockTime target;
  int32_t offsetMs = 0;
  int32_t mode = 2;
  int32_t speed[2] = {1000, 0};
  ClockTime lowerBound;
  ClockTime upperBound;
  // The output is not flushed: what the delivery side holds plays on into the new position.
  bool keepOutput = false;
};

class MediaStreamBase {
 public:
  MediaStreamBase(void* session, const StreamConfiguration* configuration,
                  DeliverySink* deliverySink, void* owner, void* consumer, std::string streamUrl,
                  std::string documentUrl, MediaStreamCallbacks* callbacks);
  virtual ~MediaStreamBase() = default;

  // 0 failure, 2 opened.
  virtual int32_t open(uint32_t timeMs) = 0;
  // 0 failure, 3 done.
  virtual int32_t reload(uint32_t timeMs) = 0;
  virtual void startPositioning(const PositionRequest& request) = 0;
  virtual void startStreaming(uint32_t timeMs) = 0;
  virtual void stop() = 0;
  virtual void postControl(const ControlValue& value, const int32_t (&speed)[2], bool reset,
                           bool notify) = 0;
  virtual int32_t positionState(int32_t& mode, int32_t& boundCode) = 0;
  virtual int32_t queryPosition(int32_t type) = 0;
  virtual bool refreshRepresentations() = 0;
  // Bit value 2: the audio selection changed; 1: the subtitle selection changed.
  virtual int32_t refreshTracks() = 0;
  // The delivery side made ready to position again (a seek without a new tune).
  virtual void resetForRepositioning() {}
  // Who is told of the document the session reloads when a URL build could not be used.
  virtual DocumentRequester* reloadRequester() { return nullptr; }
  virtual void onNetworkOffPeriodEnd(uint32_t timeMs) = 0;
  virtual DocumentListener* documentListener(int32_t kind) = 0;
  virtual FragmentListener* fragmentListener(int32_t kind) = 0;
  virtual void setDeliveryMode(uint32_t timeMs, int32_t mode) = 0;
  // The subtitle track's pending work dropped and the track positioned again; true when the
  // stream accepts the current subtitle selection (its downloads then go on).
  virtual bool checkSubtitles(uint32_t timeMs) = 0;
  virtual void tick() = 0;
  // Bytes of the fragment that runs in `slot`, as received: appended to the slot's entries.
  virtual void splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& received) = 0;
  // The fragment's transfer in `slot` completed (result and status of the transfer).
  virtual void onFragmentParsed(StreamRecord& slot, int32_t result, int32_t status) = 0;
  // The start (ms) of the current segment of the slot's stream id; negative when unknown.
  virtual int32_t segmentStartTime(int32_t streamId) = 0;
  virtual void dispatchFrame(std::shared_ptr<void> context, uint32_t timeMs) = 0;
  virtual int32_t minimumFrameInterval() const = 0;

  int32_t streamState() const { return streamState_; }
  bool isStopped() const { return stopped_; }
  const std::string& streamUrl() const { return streamUrl_; }
  const std::string& documentUrl() const { return documentUrl_; }

 protected:
  void* session_;
  const StreamConfiguration* configuration_;
  DeliverySink* deliverySink_;
  void* owner_;
  void* consumer_;
  std::string streamUrl_;
  std::string documentUrl_;
  int32_t streamState_ = 3;
  bool stopped_ = false;
  MediaStreamCallbacks* callbacks_;
};

}  // namespace orbel::abr
