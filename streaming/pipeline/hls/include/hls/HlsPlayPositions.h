#pragma once
// The HLS stream's play positions and live reports: the play position on the stream's
// timeline (the base's resolver answers the query types from it), a live window's moves across
// reloads, the live edge and the near-live report, the video window to the resolver and the
// position-bound check, and the delivery mode with its held-delivery latch.

#include <cstdint>
#include <string>

#include "base/ClockTime.h"
#include "hls/HlsVariantChoice.h"

namespace orbel::abr {

class HlsPlayPositions : public HlsVariantChoice {
 public:
  // The play position (ms on the stream's timeline, the base's resolver answers the query
  // types from it): where the element reads, the end of the newest video segment the stream
  // handed on less the media the buffer source says is ahead of the reading (before any, the
  // start of the segment positioning began at). False without a video playlist.
  bool readingMs(int64_t& ms) override;
  // The base's answers; a complete playlist's type 1 not below 0 when the stream is set so
  // (`setFromEndNotNegative`).
  int32_t queryPosition(int32_t type) override;
  // Mode 1 (paused) in trick play asks the session to position anew (normal play); mode 3
  // (held) clears the near-live state; leaving mode 1 resumes paused video downloads.
  void setDeliveryMode(uint32_t timeMs, int32_t mode) override;
  // The base's live-edge report, for the current video track of a live playlist (`key` its
  // URL, or empty).
  void reportLiveEdge(const std::string& key, int32_t kind, int64_t number,
                      bool beforeFirst) override;

 protected:
  using HlsVariantChoice::HlsVariantChoice;

  // The position on the stream's own timeline of a live playlist's first segment after a
  // reload whose window starts at `first` (the timeline runs on across the window's slides).
  int64_t movedWindowStart(const Track& track, uint32_t first) const;
  // The end (ms) of the last segment of the track's playlist, counted from its first.
  int32_t windowLengthMs(const Track& track) const;
  // Where the element reads, on the stream's timeline (see readingMs).
  int64_t playPositionMs() const;
  // The start of the video segment the position begins at, on the stream's timeline.
  int64_t positionStartMs() const;
  // The programme date-time (EXT-X-PROGRAM-DATE-TIME, running) of the first segment of the
  // track's playlist, ms since 1970 in the ClockTime layout; invalid when it has none.
  ClockTime windowReference(const Track& track) const;
  // After a live video playlist's load: its edge to the consumer, and the near-live report.
  void reportLiveEdge(Track& video);
  // The video playlist's window on the stream's timeline to the base's resolver and against
  // the position bounds (23 before it, 24 past it).
  void checkWindowBounds(const Track& video);
  // A delivery mode takes effect: the held-delivery latch and the near-live report start over.
  void applyDeliveryMode(int32_t mode);
  // At a video fetch in held delivery: `number` at or past the live-edge latch tells the
  // consumer 0 and applies the mode again.
  void checkLiveEdgeLatch(const Track& video, int64_t number);
};

}  // namespace orbel::abr
