#pragma once
// The planner of the sample-fed deliverers: a fragment becomes elementary-stream samples
// (access units with their NAL units, audio frames) and the samples become timed ops. A
// fragmented-MP4 fragment goes through its track run, a transport-stream fragment through the
// two-PID router. Beside it, the codec configuration (H.264 parameter sets, the AAC
// AudioSpecificConfig) gathered from queued ops, and the hand-over of one op's samples.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "delivery/SessionCallbacks.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "parsers/samples/AccessUnitAssembler.h"
#include "parsers/samples/FrameAssembler.h"
#include "parsers/samples/PesRouter.h"
#include "parsers/samples/TimelineRebaser.h"
#include "pipeline/plan/DeliveryPlan.h"
#include "pipeline/plan/FragmentPlanner.h"

namespace orbel::abr {

struct Sample {
  std::vector<ByteSpan> spans;     // an audio frame's or an MP4 sample's bytes
  std::vector<NalEntry> nalUnits;  // a video access unit's NAL units
  ClockTime decodingTime;
  ClockTime presentationTime;
  int32_t flags = 0;
  bool selected = true;
  // What the spans point into besides the fragment (a frame header made for the sample).
  std::shared_ptr<const void> storage;
};

struct SampleBatch {
  std::vector<Sample> video;
  std::vector<Sample> audio;
  // What the samples' spans point into besides the fragments (copies of packets that a
  // download piece's border cut).
  std::vector<std::shared_ptr<const void>> keep;

  bool empty() const { return video.empty() && audio.empty(); }
};

// A DeliveryOp whose payload is a batch of samples.
struct SampleOp : DeliveryOp {
  SampleOp(DeliveryOpKind kind, ClockTime time, bool startsGroup)
      : DeliveryOp(kind, time, startsGroup), batch(std::make_shared<SampleBatch>()) {}
  // A copy of the header with another kind, sharing the batch.
  std::shared_ptr<SampleOp> copyWithKind(DeliveryOpKind newKind) const;

  std::shared_ptr<SampleBatch> batch;
};

// The sample hand-over's target: the session callbacks' decoder side.
struct SampleSink {
  SessionCallbacks* callbacks = nullptr;
  int32_t state = 0;
};

class SamplePlanner : public FragmentPlanner {
 public:
  static constexpr uint32_t kWindowMs = 100;
  static constexpr uint32_t kToleranceMs = 500;

  explicit SamplePlanner(ClockTime timeBase);
  ~SamplePlanner() override;

  void plan(SegmentMediaOperation& operation) override;
  bool handlesSamples() const override { return true; }
  void setStreamPids(uint16_t audioPid, uint16_t videoPid) override;
  uint16_t videoPid() const override { return router_.pidB(); }
  uint16_t audioPid() const override { return router_.pidA(); }

  // 1: separate sample queues; anything else: the built-in ones.
  void setQueueMode(int32_t mode);
  int32_t queueMode() const { return queueMode_; }
  // 1 passes 27 MHz times to the decoder side, anything else 90 kHz.
  int32_t timeMode() const { return timeMode_; }
  void setTimeMode(int32_t mode) { timeMode_ = mode; }
  ClockTime currentTime() const { return currentTime_; }
  size_t queuedSamples() const;

 private:
  struct Sinks {
    AudioFrameAssembler audio;  // the first sink
    AccessUnitAssembler video;  // the second sink
    std::deque<Sample> mp4;     // every sample of an MP4 track run
  };

  void mp4Path(SegmentMediaOperation& operation, DeliveryPlan& plan);
  void tsPath(SegmentMediaOperation& operation, DeliveryPlan& plan);
  void clearQueues();
  Sinks& sinks() { return queueMode_ == 1 ? separate_ : builtIn_; }

  Sinks builtIn_;
  Sinks separate_;
  PesRouter router_;
  int32_t pendingRepeats_ = 0;
  bool carryOver_ = false;
  ClockTime currentTime_;
  bool timeFromQueue_ = false;
  int32_t queueMode_ = 0;
  int32_t timeMode_ = 0;
  // The fragments' decode times onto the output timeline, one timeline per track kind (audio,
  // video, text): the kinds' fragments alternate, and each kind's next fragment is expected
  // one of its own durations after its last.
  TimelineRebaser& mapperOf(TrackKind kind);
  TimelineRebaser mappers_[3];
  std::shared_ptr<const void> lastKeep_;
  // Samples a fragment left queued, in front of the next fragment's.
  std::deque<Sample> carriedVideo_;
  std::deque<Sample> carriedAudio_;
};

// The two-byte AudioSpecificConfig of the first sample that holds an ADTS header: audio
// object type (5 bits), sampling frequency index (4), channel configuration (4), three zero
// bits. False when no sample does.
bool aacConfigFromAdts(const std::vector<Sample>& audio, uint8_t (&out)[2]);

// Finds the first ops of the queue's groups that carry a video parameter-set list (H.264
// SPS and PPS) and audio samples, and gives both to the decoder side once. True when
// something was announced.
// `ops` are the queued ops in order; ops that are no SampleOp are passed over.
bool announceCodecConfig(SampleSink& sink, const std::vector<const DeliveryOp*>& ops);

// Gives the op's samples to the decoder side: its time window, then each access unit with
// its NAL units and each other sample with its time, a tag and the op's flags. Outside
// delivery mode 2 the first sample given carries `secondTag`; in mode 2 only selected
// samples are given.
std::shared_ptr<SampleBatch> deliverSamples(SampleSink& sink, const SampleOp& op,
                                            uint16_t firstTag, uint16_t secondTag,
                                            int32_t deliveryMode, int32_t timeMode = 0);

}  // namespace orbel::abr
