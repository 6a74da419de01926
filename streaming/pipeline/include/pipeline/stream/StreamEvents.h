#pragma once
// What a media stream tells its session of the presentation as it plays, whatever the
// manifest's format: the video variants it offers, its kind and length, its target duration,
// its live edge and the near-live report, a kind refused for its segment format and a failed
// segment. The HLS and the DASH stream both tell it (each what it has); the session core takes
// it, and knows the streams by this and their base only (it reads no manifest itself).

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/stream/PresentationModel.h"
#include "pipeline/ts/TrackDescriptor.h"

namespace orbel::abr {

// The video variants a manifest offers, as a stream tells them (`StreamEventSink::variants`).
struct OfferedVariants {
  // An HLS playlist's variant streams (a lone media playlist's one, of unknown bitrate) or a
  // DASH presentation's video representations, in the manifest's order; empty for a master
  // whose variants are all audio-only.
  std::vector<PresentationVariant> variants;
  // The target duration (ms) the document names itself: a lone media playlist's; 0 for a
  // master, an MPD or a playlist without one.
  int32_t targetDurationMs = 0;
};

class StreamEventSink {
 public:
  virtual ~StreamEventSink() = default;
  // A failed segment's status and whether the stream reports it to the session's status sink
  // (silent retries do not). `kind` 0 audio, 1 video, 2 subtitles.
  virtual void segmentFailed(int32_t kind, int32_t errorCode, bool reported) {
    (void)kind, (void)errorCode, (void)reported;
  }
  // The variants of the manifest a stream is made for: an HLS maker tells them as it makes the
  // stream (before the stream opens its playlist and chooses the first), a DASH stream at each
  // reading of its representations.
  virtual void variants(const OfferedVariants& offered) { (void)offered; }
  // The video playlist's kind and length: `live` or not, and the sum of its segments'
  // durations. Told on its first load and whenever either changes.
  virtual void presentation(bool live, int32_t durationMs) { (void)live, (void)durationMs; }
  // A kind's segments are fragmented MP4 while the session reads transport streams only: told
  // just before the stream reports 5 to the session's status sink (after which the kind ends
  // or the stream stops, so once per position). `uri` is the segment (or initialisation
  // section) that showed it.
  virtual void fragmentedMp4Refused(int32_t kind, const std::string& uri) { (void)kind, (void)uri; }
  // The video playlist's target duration (ms), at each load that changes it.
  virtual void targetDuration(int32_t ms) { (void)ms; }
  // A live presentation's edge after each load of its video playlist (or MPD): the end of its
  // newest segment in the positions `queryPosition` answers.
  virtual void liveEdge(int32_t edgeMs) { (void)edgeMs; }
  // Playback came within the near-live threshold of the live edge: its distance from the edge
  // (ms) once per approach, and 0 once when the video walk reached the newest segment.
  virtual void nearLive(int32_t distanceMs) { (void)distanceMs; }
  // A transport stream's program map, at its first segment and whenever it changes: its
  // tracks, each offered selected. What the sink leaves unselected is not delivered (its
  // packets are blanked) until the next change.
  virtual void programTracks(std::vector<TrackDescriptor>& tracks) { (void)tracks; }
};

}  // namespace orbel::abr
