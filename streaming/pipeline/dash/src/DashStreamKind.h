#pragma once
// What the DASH stream keeps of each kind it walks: its representation, the request in flight
// and its bytes, the segments done and waiting for their group, and the trick-play ranges of
// the current video segment. Shared by the stream's source files.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dash/DashStream.h"
#include "session/FragmentPipeline.h"
#include "session/SessionEvents.h"
#include "session/SessionTask.h"
#include "session/Transfer.h"

namespace orbel::abr {

enum class RequestState { kIndex, kInitialisation, kMedia };

// The kind's transfers report through the stream's fragment listener of the kind, which keeps
// their bytes (up to `DashStream::transferByteLimit`) and hands them over at their end.
struct DashStream::Kind {
  Kind(DashStream& stream, int32_t kind, std::string path)
      : stream(stream), kind(kind), path(std::move(path)) {}

  // A media transfer of the video is watched for throughput.
  bool isVideoMedia() const { return kind == kVideo && state == RequestState::kMedia; }
  // The most bytes one transfer of the walk's request may bring.
  uint64_t byteLimit() const {
    return state == RequestState::kMedia ? kDashMediaSegmentLimit
                                         : kDashJoinedHeaderLimit - heldHeaderBytes;
  }

  DashStream& stream;
  int32_t kind;
  std::string path;
  // A walk replaced by a new positioning: what still reports to it is dropped.
  bool retired = false;
  RequestState state = RequestState::kMedia;
  int64_t number = -1;   // of the request in flight (or the next one)
  int64_t current = -1;  // of the last segment done
  int64_t startNumber = 0;
  // The video representation's bitrate of the request, and when its transfer was asked to
  // start (ms of the session clock).
  uint64_t bitrate = 0;
  int32_t requestMs = 0;
  // A switch to a representation whose segment index was not yet known: the time (ms) its
  // next segment must start at, worked out into a number once the index is in (-1: none).
  int32_t switchAtMs = -1;
  std::string url;
  bool hasRange = false;
  uint64_t rangeFirst = 0;
  uint64_t rangeLength = 0;
  std::string initKey;
  std::shared_ptr<std::vector<uint8_t>> bytes;
  // The index bytes kept for the representation (they count towards the joined limit).
  uint64_t heldHeaderBytes = 0;
  int32_t pendingAction = 0;  // on the index result: 0 fetch the segment, 1 complete positioning
  bool ended = false;
  bool waitingForReload = false;
  // A segment that arrived before the MPD listed it: its bytes wait (in `bytes`) for the
  // reload that lists it, which gives its time and duration.
  bool arrivedUnlisted = false;
  // Media segments passed over since the last one that arrived, and the wait the next request
  // takes for them (consumed by the next request made without a delay of its own).
  PassOverRun passedOver;
  int32_t backOffMs = 0;
  bool waitingForPace = false;
  // Audio and subtitles: the segment `number` starts past the video asked for so far; it is
  // asked for once the video's walk reaches it.
  bool waitingForVideo = false;
  // A transfer asked for (now or later) and not yet reported.
  bool busy = false;
  // A transfer held while the MPD reload uses the slot: its delay and when it was asked for.
  bool held = false;
  int32_t heldDelayMs = 0;
  int32_t heldAtMs = 0;
  // Segments done, waiting for their group (a null fragment: a segment passed over).
  struct Ready {
    std::shared_ptr<DashFragment> fragment;
    int32_t durationMs = 0;
    int32_t startMs = 0;
  };
  std::deque<Ready> ready;
  int32_t segmentStartMs = -1;
  int32_t segmentDurationMs = 0;
  std::shared_ptr<SessionTask> timer;
  // Trick play: the ranges of the current video segment.
  SubSegmentMode trickMode = SubSegmentMode::kNormal;
  int64_t trickNumber = -1;
  std::vector<SubSegmentRange> table;
  int64_t samplesListed = -1;
  uint64_t moofOffset = 0;
  uint64_t segmentFirst = 0;    // the locator's own first byte
  uint64_t segmentLength = 0;   // and length (0: the whole resource)
  uint64_t rangeInSegment = 0;  // of the range in flight, within the segment
  std::vector<uint8_t> segmentBytes;
  std::vector<bool> have;  // per byte of segmentBytes: received
};

}  // namespace orbel::abr
