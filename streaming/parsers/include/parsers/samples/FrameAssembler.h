#pragma once
// Collects the bytes of one PES packet or one MP4 sample as a frame record. The audio form
// splits a PES packet of several ADTS frames into one record per frame, with times spread
// evenly up to the next PES's time.

#include <cstdint>
#include <deque>
#include <memory>

#include "parsers/samples/MediaUnits.h"
#include "parsers/samples/PacketSink.h"
#include "parsers/samples/TsPacketInfo.h"

namespace orbel::abr {

class SampleRecord;
struct Payload;

class FrameAssembler : public PacketSink {
 public:
  // One MP4 sample. With returned data (the remaining payload of a kind-14 operation) those
  // bytes are taken, with the sample's parameter sets in front and start codes; otherwise the
  // sample's own bytes as its requests ask. The map (or none) becomes the sample's encryption
  // info and, finalised against the output, the record's map.
  virtual void addSample(SampleRecord& sample, const Payload* returned, ClockTime decodeTime,
                         ClockTime pts, const std::shared_ptr<SubsampleMap>& map);
  void addPacket(const TsPacketInfo& packet, ClockTime lastPcr, ClockTime pts) override;
  void flush() override;
  // Nothing in this form.
  virtual void splitFrames(ClockTime nextPts) { (void)nextPts; }

  std::deque<std::unique_ptr<FrameRecord>>& finished() { return finished_; }
  const FrameRecord* current() const { return current_.get(); }

 protected:
  void finishCurrent();

  std::deque<std::unique_ptr<FrameRecord>> finished_;
  std::unique_ptr<FrameRecord> current_;
};

class AudioFrameAssembler : public FrameAssembler {
 public:
  // Cuts the current record into its ADTS frames. An invalid `nextPts` (at a flush) keeps
  // the last per-frame time; before any split it is 1024 samples at the header's rate.
  void splitFrames(ClockTime nextPts) override;

  ClockTime frameDuration() const { return frameDuration_; }
  int frameCount() const { return frameCount_; }

 private:
  ClockTime frameDuration_ = ClockTime::fromTicks(0);
  int frameCount_ = 0;
};

}  // namespace orbel::abr
