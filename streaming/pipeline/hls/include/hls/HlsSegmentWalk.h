#pragma once
// The HLS stream's per-track segment walk: each kind's next number (the track scheduling
// decisions), its request, the bytes the fragment pipeline passes in, the finished segment
// made a downloaded fragment, the continuity check, the audio a variant's segments carry, and
// the pause of the video downloads against the buffer.

#include <cstdint>
#include <memory>
#include <vector>

#include "hls/HlsFailureRules.h"

namespace orbel::abr {

class HlsSegmentWalk : public HlsFailureRules {
 public:
  void splitFragmentSamples(StreamRecord& slot, const EFragmentPieceReceived& received) override;
  void onFragmentParsed(StreamRecord&, int32_t, int32_t) override {}
  int32_t segmentStartTime(int32_t streamId) override;
  // The pause of the video downloads ends while the buffer is below its maximum; otherwise it
  // is asked again after 1000 ms.
  void onNetworkOffPeriodEnd(uint32_t timeMs) override;
  // The paused video downloads go on.
  void restartDownloads(uint32_t timeMs) override;
  // The fragment listeners' calls: a segment transfer's headers are wanted while the kind
  // follows a playlist; its completion is the kind's current track's. The track descriptors
  // come from the segments themselves.
  bool onTransferHeaders(const TransferReport* report, int32_t status, int64_t contentLength,
                         uint32_t timeMs, int32_t kind, int32_t bitrate) override;
  void onTransferComplete(const TransferReport* report, int32_t code, int32_t kind,
                          uint32_t timeMs) override;
  void setTrackDescriptors(std::vector<TrackDescriptor>&) override {}

 protected:
  using HlsFailureRules::HlsFailureRules;

  void fetchNext(Track& track, int32_t delayMs = 0) override;
  // A video segment entered a group: its end is handed on once the group is flushed.
  void segmentDone(Track& track) override;
  // The continuity check of the segment just received (`continuityReaim`): a segment whose
  // media lies behind where the one before it ended re-aims the walk by sequence number.
  void checkContinuity(Track& track);
  // The carried audio of a video segment's bytes: its own fragment, read as the audio track.
  void addCarriedAudio(Track& video, const std::shared_ptr<std::vector<uint8_t>>& bytes);
};

}  // namespace orbel::abr
