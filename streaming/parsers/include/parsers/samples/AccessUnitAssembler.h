#pragma once
// Cuts H.264/H.265 elementary-stream bytes into NAL units grouped per access unit, from TS
// packets (a new unit at each PES with a PTS; start codes found across packet borders) or from
// MP4 samples (one unit per sample). Scrambled packets are skipped and flagged.

#include <cstdint>
#include <deque>
#include <memory>

#include "parsers/samples/MediaUnits.h"
#include "parsers/samples/PacketSink.h"
#include "parsers/samples/TsPacketInfo.h"

namespace orbel::abr {

class SampleRecord;

class AccessUnitAssembler : public PacketSink {
 public:
  // One MP4 sample: a unit with `pts` and the decode time as its clock, a first entry with no
  // bytes (standing where a unit from TS packets has its PES header), then one entry per NAL
  // unit of the sample.
  virtual void addSample(SampleRecord& sample, ClockTime decodeTime, ClockTime pts);
  // One TS packet with the router's last PCR and the PTS of a PES starting in it.
  void addPacket(const TsPacketInfo& packet, ClockTime lastPcr, ClockTime pts) override;
  // Ends the current unit.
  void flush() override;

  std::deque<std::unique_ptr<AccessUnit>>& finished() { return finished_; }
  const AccessUnit* current() const { return current_.get(); }
  bool scrambledSeen() const { return scrambledSeen_; }

 private:
  void startUnit(ClockTime pts);
  void scan(Span payload);

  std::deque<std::unique_ptr<AccessUnit>> finished_;
  std::unique_ptr<AccessUnit> current_;
  uint32_t matched_ = 0;  // start-code bytes (00 00 01) matched so far, kept across packets
  bool scrambledSeen_ = false;
};

// The placeholder header byte of the first entry of a unit made from an MP4 sample.
constexpr uint8_t kSamplePlaceholderHeader = 0;

}  // namespace orbel::abr
