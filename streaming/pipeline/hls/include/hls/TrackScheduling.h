#pragma once
// The decisions of the HLS stream's per-track scheduling, each a function of what the track
// and the consumer know, so that the stream applies them and the tests can walk their edges:
// which media sequence number comes next, when an unchanged or a failed playlist is reloaded,
// how close two playlist requests of one track may be, which status a failed segment raises
// and whether it is retried silently, and when the buffer asks for a pause in the downloads.
// Times are milliseconds of the session's 32-bit clock; numbers are media sequence numbers.

#include <cstdint>
#include <string>
#include "pipeline/stream/SegmentFailure.h"

namespace orbel::abr {

// How a track chooses its next sequence number.
enum class TrackState : int32_t {
  kNone = 0,
  kStart = 1,        // the segment at the start offset
  kExplicit = 2,     // a number given (a retry, a re-aim, a number waiting for a reload)
  kAfterSwitch = 3,  // the playlist changed: find the current segment in the new one
  kContinue = 4,     // after every fetched segment
  kEnded = 5,        // the end of a complete playlist was reached
};

// No playlist of one track is requested sooner than this after the previous request, and no
// reload step is shorter.
constexpr int32_t kMinPlaylistSpacingMs = 500;
constexpr int32_t kMinHorizonMs = 1000;
constexpr int32_t kOverdueMs = 1000000;

// What a track's playlist answers about its segments.
class SequenceLookup {
 public:
  virtual ~SequenceLookup() = default;
  // The segment whose span [start, start + duration) holds `offsetMs`.
  virtual bool sequenceAt(int32_t offsetMs, int64_t& number) = 0;
  // The start of segment `number` (the sum of the durations before it).
  virtual bool startOf(int64_t number, int32_t& offsetMs) = 0;
  // Whether an EXT-X-DISCONTINUITY comes before segment `number`.
  virtual bool startsDiscontinuity(int64_t number) {
    (void)number;
    return false;
  }
};

struct SequenceQuery {
  TrackState state = TrackState::kNone;
  int64_t firstSequence = 0;
  int64_t lastSequence = -1;
  bool live = false;
  int64_t current = 0;          // the current segment's number
  int64_t explicitNumber = 0;   // for kExplicit
  int32_t startOffsetMs = 0;    // for kStart
  int32_t currentTimeMs = -1;   // for kAfterSwitch: the current segment's time; -1 unknown
  int32_t speed = 1000;         // per mille; negative plays backwards
  uint32_t skip = 0;            // the trick-play skip count (0: step by one)
  bool hold = false;            // repeat the current number
  bool iframePlaylist = false;  // trick play over a valid I-frame playlist
  SequenceLookup* lookup = nullptr;
};

struct NextSequence {
  bool none = false;  // no number at all (reverse play at the first segment, an ended track)
  int64_t number = 0;
  bool found = false;
  bool waitForReload = false;  // beyond the end of a live playlist
  bool endReached = false;     // beyond the end of a complete playlist
  bool behindWindow = false;   // below the first number: it fell out of the window
};

NextSequence nextSequence(const SequenceQuery& query);

// The continuity check of a received segment: its media starts `diffMs` away from where the
// segment before it ended (its first time less the previous one's first time and duration).
// Past a quarter of its duration the walk is re-aimed at the segment whose playlist time
// holds where the media should be (its start less the distance), when that lies further on
// with no discontinuity up to it; a segment that repeats the one before (the distance one
// duration back within 99 ms) with no segment at that time goes on with the next number. A
// segment that starts a discontinuity begins a timeline of its own and is not checked.
struct ContinuityQuery {
  int64_t number = 0;      // the segment received
  int32_t startMs = -1;    // its start in the playlist
  int32_t durationMs = 0;  // its duration
  int64_t diffMs = 0;
  SequenceLookup* lookup = nullptr;
};
// The number the walk goes on with, or -1 to step on as usual.
int64_t continuityReaim(const ContinuityQuery& query);
// The signed distance from `earlier` to `later` (90 kHz time stamps on the 33-bit clock), in
// milliseconds.
int64_t timeStampDistanceMs(uint64_t later, uint64_t earlier);

// Trick play (play mode 2) steps over (|speed| + avg) / (avg x frame rate) segments; 0 outside
// trick play, without an average duration or without a frame rate.
uint32_t trickPlaySkipCount(int32_t playMode, int32_t speed, int32_t averageSegmentMs,
                            uint32_t frameRate);

// When an unchanged playlist is reloaded: at the next multiple of half the target duration
// after `tuneTime` while half of it is below both the buffer level and the consumer's horizon;
// else 1000 ms from now when the horizon is 1000 ms or less; else after the horizon. Half the
// target duration is at least 500 ms (a target duration of 0 is no divisor).
int32_t unchangedReloadDue(int32_t now, int32_t tuneTime, int32_t targetDurationMs, int32_t level,
                           int32_t horizon);

struct ReloadDue {
  bool needed = false;
  int32_t due = 0;
  int32_t elapsedMs = 0;  // since the outstanding request; kOverdueMs when none is outstanding
};

struct ReloadQuery {
  int32_t now = 0;
  int32_t tuneTime = 0;
  int32_t requestTime = 0;
  bool reloadPending = false;
  bool loaded = false;  // the track has a playlist and the manifest holds it
  bool live = false;
  int32_t targetDurationMs = 0;
  bool forced = false;
  bool changed = false;
  bool urlChanged = false;
  bool dueAlready = false;  // the caller asks whether the reload is due now
};

// The reload due time of a track's playlist: a playlist that is not live needs none; a live
// one is due at the next multiple of its step (the target duration, half of it when forced or
// unchanged, at least 500 ms) after `tuneTime` following the last request.
ReloadDue playlistReloadDue(const ReloadQuery& query);

struct PlaylistRequestTime {
  bool immediate = false;
  int32_t due = 0;
};

// When a playlist request asked for at `due` goes out: never sooner than 500 ms after the
// track's previous request (`requestTime`, when `hasPrevious`); at once when that is not after
// now.
PlaylistRequestTime spacePlaylistRequest(int32_t now, int32_t due, bool hasPrevious,
                                         int32_t requestTime);

// Whether a failed segment of a complete playlist raises its status (16, 22 and -1 are retried
// silently; a live playlist and network trouble never report).
bool reportsSegmentFailure(int32_t errorCode, bool live, bool networkTrouble);

// The pacing after a delivered segment: the delay of the next ENetworkOffPeriod, or -1 when
// the downloads go on at once. Without a pause in force: (level - threshold + 500) while the
// level is above the threshold (the maximum buffer less the target duration, not below 0).
// With one: 1000 ms while the buffer is full, else the rest of the off period since the
// resume.
int32_t offPeriodDelay(int32_t level, int32_t maxBufferMs, int32_t targetDurationMs,
                       bool pauseInForce, int32_t sinceResumeMs, int32_t offPeriodMs);

// The segment handler's format for a segment of a track kind (0 audio, 1 video, 2 subtitles):
// fragmented MP4 (1) for a URI ending in "mp4" or "m4s", else the transport stream (0) for
// video, WebVTT (2) for subtitles and the timestamped elementary stream (3) for audio.
int32_t segmentFormatFor(int32_t kind, const std::string& uri);
// The segment flag: the two characters after the URI's last "/" are "81".
bool hasSegmentFlag81(const std::string& uri);
// The delay before a segment transfer starts: what the buffer holds beyond its maximum.
int32_t segmentStartDelay(int32_t level, int32_t maxBufferMs);

// What the playlist holds around a kind's current number (64-bit; a non-zero high word counts
// as above every 32-bit number): a next one while the playlist is live or the number is below
// the last; a previous one while it is above the first.
bool hasNextSegment(bool live, int64_t current, int64_t lastSequence);
bool hasPreviousSegment(int64_t current, int64_t firstSequence);
// The explicit number a kind is scheduled at from its alignment rating: 0 keeps it, 1 takes
// the one before (not below 0), anything else the one after.
int64_t numberForRating(int64_t number, int32_t rating);

}  // namespace orbel::abr
