#pragma once
// The arithmetic of DASH trick play: which byte range of a video segment to ask for next
// (the head first, then the sub-ranges its segment index lists), how long to wait between
// single frames, how much play time a step over segments may skip, and how far the next
// segment request is held back when the frame list runs ahead. Every divisor is at least 1:
// speeds below normal, segments without frames and a trick-play frame rate of 0 (no skipping,
// no holding back) are all defined.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orbel::abr {

// One reference of a segment index: its first byte in the segment and its size.
struct SubSegmentRange {
  uint64_t firstByte = 0;
  uint32_t size = 0;
};

// The progress of one video segment's pieces.
enum class SubSegmentMode : int32_t {
  kNormal = 0,     // normal play
  kHeadAsked = 1,  // the segment's head has been asked for
  kIndexRead = 2,  // the segment index is read; its pieces are asked for one by one
  kComplete = 3,   // every frame of the segment is in
};

struct PieceRequest {
  uint64_t first = 0;
  uint64_t length = 0;
  bool empty() const { return length == 0; }
};

struct PiecePlanInput {
  bool continuesSegment = false;  // same number and representation as the current request
  SubSegmentMode mode = SubSegmentMode::kNormal;
  int64_t samplesListed = -1;  // index of the next table entry; -1 while unknown
  const std::vector<SubSegmentRange>* table = nullptr;
  uint64_t minimumOffset = 500;  // M: no piece after the head starts below it
  uint64_t moofOffset = 0;       // D: where the handler's document found the first moof
  uint64_t initLength = 0;       // L: the initialisation bytes the handler holds
  uint64_t locatorFirst = 0;     // the first byte of the manifest locator's own range
};

// The next piece of the segment, and the mode it leaves. A range that would start below M
// begins at M; a first sub-range {D + 8 - M - L, M} whose head or initialisation bytes pass
// the moof is empty (length 0): the caller skips it.
PieceRequest nextTrickPiece(const PiecePlanInput& in, SubSegmentMode& modeAfter);

// The wait between two frames: max(minimum interval, d / c / factor), factor = |speed| / 1000,
// in double precision and truncated; c and factor are taken as at least 1.
int32_t trickFrameIntervalMs(int32_t minimumIntervalMs, double segmentDurationMs,
                             uint32_t frameCount, int32_t speed);

// The media offset for a dispatch `elapsedMs` after the last one: elapsed x |speed| / 1000
// minus the skipped time (0 for the first dispatch after positioning), never below 0.
int64_t trickMediaOffsetMs(int64_t elapsedMs, int32_t speed, int64_t skippedMs, bool first);

// The play time a step over segments may skip: |speed / frameRate| ms; 0 for a rate of 0.
double skipAllowanceMs(int32_t speed, int32_t frameRate);

// The delay of the next segment request when |speed| is above 1000 and the frame list holds
// at least 5 x F segments: (count - 5 x F) x (1000 / F) ms; 0 otherwise or for F = 0.
int32_t trickRequestDelayMs(int32_t speed, int32_t frameRate, uint32_t listedSegments);

// The segment number after `current` at a speed: one back below speed 1 (unset past the first
// available number), one forward at 1 or more; beyond ±1000 the step goes on over every
// segment whose duration is below what is left of the skip allowance, adding it to the skipped
// time. `durationMs` answers for the numbers the manifest lists (none past them); a step never
// skips onto a number that is not listed.
struct SegmentStep {
  bool set = false;
  int64_t number = 0;
  double skippedMs = 0;
};
SegmentStep stepSegmentNumber(int64_t current, int32_t speed, int32_t frameRate,
                              int64_t firstNumber,
                              const std::function<std::optional<double>(int64_t)>& durationMs);

}  // namespace orbel::abr
