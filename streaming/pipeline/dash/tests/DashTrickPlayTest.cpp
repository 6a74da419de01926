// The trick-play arithmetic: the head then the index's sub-ranges, never below the minimum
// offset; the frame interval at fast and slow speeds and for segments without frames; the
// skip allowance and the request delay with a frame rate of 0.

#include <gtest/gtest.h>

#include "pipeline/dash/DashTrickPlay.h"

namespace {

using namespace orbel::abr;

TEST(DashTrickPieces, TheHeadFirstThenTheIndexRangesFromTheMinimumOffset) {
  const std::vector<SubSegmentRange> table = {{300, 1000}, {1300, 700}, {2000, 0}};
  PiecePlanInput in;
  in.table = &table;
  SubSegmentMode after;
  // A new segment: bytes 0-499, and the head is asked for.
  PieceRequest r = nextTrickPiece(in, after);
  EXPECT_EQ(r.first, 0u);
  EXPECT_EQ(r.length, 500u);
  EXPECT_EQ(after, SubSegmentMode::kHeadAsked);
  // The same segment with its index read: the entries, the first cut at 500.
  in.continuesSegment = true;
  in.mode = SubSegmentMode::kIndexRead;
  struct Case {
    int64_t listed;
    uint64_t first, length;
  } cases[] = {{0, 500, 800}, {1, 1300, 700}, {2, 2000, 0}, {3, 0, 0}};
  for (const Case& c : cases) {
    in.samplesListed = c.listed;
    r = nextTrickPiece(in, after);
    EXPECT_EQ(r.first, c.first) << c.listed;
    EXPECT_EQ(r.length, c.length) << c.listed;
    EXPECT_EQ(after, SubSegmentMode::kIndexRead);
  }
  // A locator with its own range moves every piece by its first byte.
  in.samplesListed = 1;
  in.locatorFirst = 10000;
  EXPECT_EQ(nextTrickPiece(in, after).first, 11300u);
}

TEST(DashTrickPieces, TheFirstSubRangeReachesTheMoofPayloadAndIsEmptyPastIt) {
  PiecePlanInput in;
  in.continuesSegment = true;
  in.mode = SubSegmentMode::kIndexRead;
  in.samplesListed = -1;
  in.moofOffset = 1200;
  in.initLength = 100;
  SubSegmentMode after;
  PieceRequest r = nextTrickPiece(in, after);
  EXPECT_EQ(r.first, 500u);
  EXPECT_EQ(r.length, 1200u + 8 - 500 - 100);
  // Head and initialisation bytes beyond the moof: an empty range, no wrap-around.
  in.initLength = 900;
  r = nextTrickPiece(in, after);
  EXPECT_TRUE(r.empty());
  in.initLength = 0;
  in.moofOffset = 100;
  EXPECT_TRUE(nextTrickPiece(in, after).empty());
  // An entry that ends below the minimum offset is empty too.
  const std::vector<SubSegmentRange> table = {{100, 200}};
  in.table = &table;
  in.samplesListed = 0;
  EXPECT_TRUE(nextTrickPiece(in, after).empty());
}

TEST(DashTrickFrames, IntervalsAtEverySpeed) {
  struct Case {
    int32_t minimum;
    double duration;
    uint32_t frames;
    int32_t speed;
    int32_t want;
  } cases[] = {
      {40, 2000, 4, 4000, 125},                             // 4x forward, 2 s of 4 frames
      {40, 2000, 4, -4000, 125},                            // the same backwards
      {40, 2000, 4, 500, 500},                              // below normal speed: no division by 0
      {40, 2000, 4, -500, 500},  {40, 2000, 0, 4000, 500},  // no frames listed
      {40, 2000, 4, 0, 500},     {40, 100, 4, 8000, 40},    // the minimum interval holds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trickFrameIntervalMs(c.minimum, c.duration, c.frames, c.speed), c.want)
        << c.speed << " " << c.frames;
  }
  EXPECT_EQ(trickMediaOffsetMs(125, 4000, 0, true), 0);
  EXPECT_EQ(trickMediaOffsetMs(125, 4000, 100, false), 400);
  EXPECT_EQ(trickMediaOffsetMs(125, -500, 0, false), 62);
  EXPECT_EQ(trickMediaOffsetMs(10, 1000, 100, false), 0);
}

TEST(DashTrickFrames, SkipAllowanceAndRequestDelayWithAndWithoutAFrameRate) {
  EXPECT_DOUBLE_EQ(skipAllowanceMs(8000, 4), 2000);
  EXPECT_DOUBLE_EQ(skipAllowanceMs(-8000, 4), 2000);
  EXPECT_DOUBLE_EQ(skipAllowanceMs(8000, 0), 0);  // no skipping
  EXPECT_EQ(trickRequestDelayMs(4000, 4, 19), 0);
  EXPECT_EQ(trickRequestDelayMs(4000, 4, 20), 0);
  EXPECT_EQ(trickRequestDelayMs(4000, 4, 23), 750);
  EXPECT_EQ(trickRequestDelayMs(-4000, 4, 23), 750);
  // At normal speed or below, and without a frame rate, nothing is held back.
  EXPECT_EQ(trickRequestDelayMs(1000, 4, 100), 0);
  EXPECT_EQ(trickRequestDelayMs(500, 4, 100), 0);
  EXPECT_EQ(trickRequestDelayMs(4000, 0, 100), 0);
}

// Segments 1 to 10 of 2000 ms each.
std::optional<double> twoSecondSegments(int64_t n) {
  if (n < 1 || n > 10) return std::nullopt;
  return 2000.0;
}

TEST(DashTrickSteps, StepsSkipWhatTheAllowanceCovers) {
  struct Case {
    int64_t current;
    int32_t speed, rate;
    bool set;
    int64_t number;
    double skipped;
  } cases[] = {
      {5, 1000, 4, true, 6, 0},       // normal speed: one forward
      {5, 0, 4, true, 4, 0},          // below 1: one back
      {1, -1000, 4, false, 0, 0},     // past the first: unset
      {2, 32000, 4, true, 6, 6000},   // 8000 ms allowance skips three 2 s segments (3, 4, 5)
      {8, -32000, 4, true, 4, 6000},  // the same backwards
      {8, 32000, 4, true, 10, 2000},  // never onto a number that is not listed
      {3, -32000, 4, true, 1, 2000},  // nor below the first
      {2, 32000, 0, true, 3, 0},      // no frame rate: no skipping
      {2, 4000, 4, true, 3, 0},       // 1000 ms allowance covers no 2 s segment
  };
  for (const Case& c : cases) {
    const SegmentStep s = stepSegmentNumber(c.current, c.speed, c.rate, 1, twoSecondSegments);
    EXPECT_EQ(s.set, c.set) << c.current << " " << c.speed;
    if (!c.set) continue;
    EXPECT_EQ(s.number, c.number) << c.current << " " << c.speed;
    EXPECT_DOUBLE_EQ(s.skippedMs, c.skipped) << c.current << " " << c.speed;
  }
}

}  // namespace
