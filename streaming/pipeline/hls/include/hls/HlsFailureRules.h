#pragma once
// The HLS stream's failure and retry rules: a failed segment retried, passed over or
// reported; a transfer the bitrate logic abandoned asked for again from its choice; a kind
// that cannot go on (bad media, fragmented MP4 in a transport-stream session) ended, or the
// stream stopped, on the element's answer.

#include <cstdint>
#include <string>
#include <vector>

#include "hls/HlsPlaylistReloads.h"

namespace orbel::abr {

class HlsFailureRules : public HlsPlaylistReloads {
 public:
  // The fragment listeners' failure: the current track of the kind's segment failed.
  void onTransferFailed(const TransferReport* report, int32_t code, uint32_t timeMs, int32_t status,
                        int32_t kind) override;

 protected:
  using HlsPlaylistReloads::HlsPlaylistReloads;

  void segmentFailed(Track& track, int32_t result, int32_t status) override;
  // A video transfer the bitrate logic stopped to switch: the same segment from its choice,
  // at once; false for any other failure.
  bool retryAbandoned(Track& track, int32_t result, int32_t status);
  // One more segment of the track passed over in normal play (`PassOverRun`): at the end of
  // the budget bad media goes to the consumer and the status sink, and an answer other than
  // 1 stops the stream. False when the stream stopped.
  bool countPassedOver(Track& track);
  // A byte range no resource can hold (its end wraps past the largest offset): bad media, and
  // the kind ends on an answer of 1, else the stream stops.
  void refuseUnreadableRange(Track& track);
  // The format the track's segment in flight is read in: by its name (`segmentFormatFor`),
  // or fragmented MP4 for a video or audio segment under an initialisation section that is
  // no transport stream, whatever its name.
  int32_t formatOf(const Track& track) const;
  // In a transport-stream session: whether the track's segment in flight (with `init`, its
  // initialisation section once it is in) is fragmented MP4.
  bool fragmentedMp4InTsSession(const Track& track, const std::vector<uint8_t>* init) const;
  // Such a kind is refused: 5 to the status sink; an answer of 1 ends the kind, any other
  // stops the stream.
  void refuseFragmentedMp4(Track& track, const std::string& uri);
  // `code` to the status sink for a kind that cannot go on: an answer of 1 ends the kind,
  // any other stops the stream (`stopStreaming`: every timer of it cancelled).
  void endKindOnStatus(Track& track, int32_t code);
  void stopStreaming();
};

}  // namespace orbel::abr
