#pragma once
// The HLS stream's grouping of audio and subtitles with their video: the first group after a
// position aligned by the kinds' times, each later one filled by duration, every complete
// group handed to the delivery side (subtitles, audio, video), and the end once every kind
// has ended.

#include "hls/HlsSegmentWalk.h"

namespace orbel::abr {

class HlsGrouping : public HlsSegmentWalk {
 public:
  // The segments waiting for their groups are grouped and complete groups handed on.
  void tick() override;
  // Every kind has ended: the end goes to the session and the delivery side.
  bool isAtEnd() override { return ended_; }
  void signalEndOfStream() override;

 protected:
  using HlsSegmentWalk::HlsSegmentWalk;

  // Groups the finished segments and flushes every complete group to the delivery sink; then
  // the kinds held back for waiting segments go on.
  void formGroups() override;
  void endIfDone() override;
  void groupReadySegments();
  // The first group after a position: the kinds' first segments aligned by their times.
  bool openFirstGroup();
  void fillGroup();
  void dropGroups();
};

}  // namespace orbel::abr
