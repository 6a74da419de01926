// The per-track scheduling decisions of the HLS stream.

#include "hls/TrackScheduling.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace orbel::abr {

namespace {

// Signed distance from b to a on the wrapping 32-bit clock.
int64_t since(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t at(int32_t base, int64_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(offset));
}

// The first multiple of `step` counted from `origin` that lies after `after`.
int32_t nextMultiple(int32_t origin, int32_t after, int32_t step) {
  const int64_t elapsed = since(after, origin);
  // Floor division, so a time before the origin gives the multiple after it too.
  int64_t n = elapsed / step;
  if (elapsed % step != 0 && elapsed < 0) --n;
  return at(origin, (n + 1) * step);
}

}  // namespace

NextSequence nextSequence(const SequenceQuery& q) {
  NextSequence r;
  const int64_t step = q.skip != 0 ? int64_t{q.skip} : 1;
  int64_t n = 0;
  switch (q.state) {
    case TrackState::kStart: {
      if (q.lookup == nullptr || !q.lookup->sequenceAt(q.startOffsetMs, n)) {
        n = q.firstSequence;
      } else if (q.iframePlaylist && q.skip != 0) {
        // In trick play the neighbour in the playing direction is taken when it starts nearer.
        const int64_t neighbour = q.speed < 0 ? n - 1 : n + 1;
        int32_t atN = 0;
        int32_t atNeighbour = 0;
        if (q.lookup->startOf(n, atN) && q.lookup->startOf(neighbour, atNeighbour) &&
            std::llabs(int64_t{atNeighbour} - q.startOffsetMs) <
                std::llabs(int64_t{atN} - q.startOffsetMs))
          n = neighbour;
      }
      r.found = true;
      break;
    }
    case TrackState::kExplicit: n = q.explicitNumber; break;
    case TrackState::kAfterSwitch: {
      n = q.current;
      if (n < q.firstSequence || n > q.lastSequence) {
        int64_t found = 0;
        if (q.currentTimeMs >= 0 && q.lookup != nullptr &&
            q.lookup->sequenceAt(q.currentTimeMs, found)) {
          n = found;
        } else {
          n = q.lastSequence + 1;
        }
        if (n == q.current + 1 || n == q.current - 1) n = q.current;
      }
      if (!q.hold) n = q.speed < 0 ? n - step : n + step;
      break;
    }
    case TrackState::kContinue:
      n = q.current;
      if (q.speed > 0) {
        n += step;
      } else if (q.speed < 0) {
        if (n <= q.firstSequence) {
          r.none = true;
          return r;
        }
        n -= step;
      }
      break;
    default: r.none = true; return r;
  }
  r.number = n;
  if (n < q.firstSequence) {
    r.number = q.firstSequence;
    r.found = true;
    r.behindWindow = true;
  } else if (n <= q.lastSequence) {
    r.found = true;
  } else if (q.live) {
    r.found = false;
    r.waitForReload = true;
  } else {
    r.found = false;
    r.endReached = true;
  }
  return r;
}

int64_t timeStampDistanceMs(uint64_t later, uint64_t earlier) {
  constexpr uint64_t kWrap = uint64_t{1} << 33;
  int64_t d = static_cast<int64_t>((later - earlier) & (kWrap - 1));
  if (d >= static_cast<int64_t>(kWrap / 2)) d -= static_cast<int64_t>(kWrap);
  return d / 90;
}

int64_t continuityReaim(const ContinuityQuery& q) {
  if (q.lookup == nullptr || q.startMs < 0 || q.lookup->startsDiscontinuity(q.number))
    return -1;
  if (std::llabs(q.diffMs) * 4 <= q.durationMs) return -1;
  const int64_t targetMs = q.startMs - q.diffMs;
  int64_t found = 0;
  if (targetMs >= 0 && targetMs <= INT32_MAX &&
      q.lookup->sequenceAt(static_cast<int32_t>(targetMs), found)) {
    if (found <= q.number) return -1;
    for (int64_t n = q.number + 1; n <= found; ++n)
      if (q.lookup->startsDiscontinuity(n)) return -1;
    return found;
  }
  if (q.diffMs < 0 && std::llabs(q.diffMs + q.durationMs) <= 99) return q.number + 1;
  return -1;
}

uint32_t trickPlaySkipCount(int32_t playMode, int32_t speed, int32_t averageSegmentMs,
                            uint32_t frameRate) {
  if (playMode != 2 || averageSegmentMs <= 0 || frameRate == 0) return 0;
  const uint64_t magnitude = static_cast<uint64_t>(std::llabs(int64_t{speed}));
  const uint64_t avg = static_cast<uint64_t>(averageSegmentMs);
  return static_cast<uint32_t>((magnitude + avg) / (avg * frameRate));
}

int32_t unchangedReloadDue(int32_t now, int32_t tuneTime, int32_t targetDurationMs, int32_t level,
                           int32_t horizon) {
  const int32_t half = std::max(targetDurationMs / 2, kMinPlaylistSpacingMs);
  if (half < level && half < horizon) return nextMultiple(tuneTime, now, half);
  if (horizon <= kMinHorizonMs) return at(now, kMinHorizonMs);
  return at(now, horizon);
}

ReloadDue playlistReloadDue(const ReloadQuery& q) {
  ReloadDue r;
  r.due = q.now;
  r.elapsedMs = q.reloadPending ? static_cast<int32_t>(since(q.now, q.requestTime)) : 0;
  if (q.loaded) {
    if (!q.live) return r;  // a complete playlist is never reloaded
    int32_t step = q.targetDurationMs;
    if (q.forced || (!q.urlChanged && !q.changed)) step /= 2;  // unchanged: half (RFC 8216 6.3.4)
    step = std::max(step, kMinPlaylistSpacingMs);
    r.due = nextMultiple(q.tuneTime, q.requestTime, step);
    if (q.dueAlready && since(q.now, r.due) < 0) return r;
  }
  if (!q.reloadPending) r.elapsedMs = kOverdueMs;
  r.needed = true;
  return r;
}

PlaylistRequestTime spacePlaylistRequest(int32_t now, int32_t due, bool hasPrevious,
                                         int32_t requestTime) {
  PlaylistRequestTime r;
  r.due = due;
  if (hasPrevious) {
    const int32_t earliest = at(requestTime, kMinPlaylistSpacingMs);
    if (since(earliest, r.due) > 0) r.due = earliest;
  }
  r.immediate = since(r.due, now) <= 0;
  if (r.immediate) r.due = now;
  return r;
}

bool reportsSegmentFailure(int32_t errorCode, bool live, bool networkTrouble) {
  if (live || networkTrouble) return false;
  return errorCode != 16 && errorCode != 22 && errorCode != -1;
}

int32_t offPeriodDelay(int32_t level, int32_t maxBufferMs, int32_t targetDurationMs,
                       bool pauseInForce, int32_t sinceResumeMs, int32_t offPeriodMs) {
  if (pauseInForce) {
    if (level >= maxBufferMs) return 1000;
    if (sinceResumeMs < offPeriodMs) return offPeriodMs - sinceResumeMs;
    return -1;
  }
  const int32_t threshold = std::max(maxBufferMs - targetDurationMs, 0);
  if (level > threshold) return level - threshold + 500;
  return -1;
}

int32_t segmentFormatFor(int32_t kind, const std::string& uri) {
  // The extension of the URI's path: the query cut off.
  const std::string path = uri.substr(0, uri.find('?'));
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  std::string extension;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    extension = path.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (extension == "mp4" || extension == "m4s") return 1;
  if (kind == 1) return 0;
  if (kind == 2) return 2;
  return 3;
}

bool hasSegmentFlag81(const std::string& uri) {
  const size_t slash = uri.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return uri.compare(start, 2, "81") == 0;
}

int32_t segmentStartDelay(int32_t level, int32_t maxBufferMs) {
  const int64_t over = int64_t{level} - maxBufferMs;
  return over > 0 ? static_cast<int32_t>(std::min<int64_t>(over, INT32_MAX)) : 0;
}

bool hasNextSegment(bool live, int64_t current, int64_t lastSequence) {
  if (live) return true;
  if ((static_cast<uint64_t>(current) >> 32) != 0) return false;
  return current < lastSequence;
}

bool hasPreviousSegment(int64_t current, int64_t firstSequence) {
  if ((static_cast<uint64_t>(current) >> 32) != 0) return true;
  return current > firstSequence;
}

int64_t numberForRating(int64_t number, int32_t rating) {
  if (rating == 0) return number;
  if (rating == 1) return number > 0 ? number - 1 : 0;
  return number + 1;
}

}  // namespace orbel::abr
