#include "tsp/AvSync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tsp/TspStatistics.h"

namespace {

constexpr int64_t kFrameUs = 40000;        // 25 frames a second
constexpr int64_t kFrame = kFrameUs * 10;  // in 100-ns units

TEST(AvSync, TheFirstTimeAnchorsTheLineAtOneDuration) {
  AvSync sync("s");
  int64_t t = 900000;
  uint8_t discontinuity = 0;
  EXPECT_EQ(sync.update(t, 'V', kFrameUs, discontinuity, true), 0);
  EXPECT_EQ(t, 400000);
  EXPECT_EQ(sync.state().video.offset, -500000);
  EXPECT_EQ(sync.state().video.lastInput, 900000);
  EXPECT_EQ(discontinuity, 0);
}

// A table of jumps on an initialized half: whether the line re-anchors.
TEST(AvSync, JumpsOfMoreThanTenSecondsReanchorAndShorterOnesPass) {
  struct Case {
    int64_t jump;
    uint8_t discontinuity;
    bool reanchors;
  };
  for (const Case c : {Case{110000000, 0, true}, Case{20000000, 0, false}, Case{20000000, 1, true},
                       Case{kFrame, 0, false}}) {
    AvSync sync;
    uint8_t discontinuity = 0;
    int64_t t = 900000;
    sync.update(t, 'A', kFrameUs, discontinuity, true);
    int64_t next = 900000 + kFrame;
    sync.update(next, 'A', kFrameUs, discontinuity, true);
    ASSERT_EQ(next, 2 * kFrame);
    const auto before = sync.state().audio;
    int64_t jumped = 900000 + kFrame + c.jump;
    uint8_t mark = c.discontinuity;
    sync.update(jumped, 'A', kFrameUs, mark, true);
    if (c.reanchors) {
      EXPECT_EQ(jumped, before.lastOutput + kFrame) << c.jump;
      EXPECT_EQ(mark, 1);
      if (c.jump > kFrame) {
        EXPECT_EQ(TspStatistics::shared().read(TspStatistics::kAudioReanchorJump),
                  static_cast<uint32_t>(c.jump - kFrame));
      }
    } else {
      EXPECT_EQ(jumped, 900000 + kFrame + c.jump + before.offset) << c.jump;
      EXPECT_EQ(mark, 0);
    }
  }
}

TEST(AvSync, AnUnknownOrRepeatedTimeContinuesTheLine) {
  AvSync sync;
  uint8_t discontinuity = 0;
  int64_t t = 900000;
  sync.update(t, 'V', kFrameUs, discontinuity, true);
  int64_t unknown = -1;
  sync.update(unknown, 'V', kFrameUs, discontinuity, true);
  EXPECT_EQ(unknown, 2 * kFrame);
  int64_t repeated = 900000;
  sync.update(repeated, 'V', kFrameUs, discontinuity, true);
  EXPECT_EQ(repeated, 3 * kFrame);
}

TEST(AvSync, VideoMovesOntoTheAudioOffsetOnceBothDelivered) {
  AvSync sync;
  uint8_t discontinuity = 0;
  int64_t audio = 1000000;  // audio offset 400000 - 1000000 = -600000
  sync.update(audio, 'A', kFrameUs, discontinuity, true);
  int64_t video = 900000;                                  // video offset -500000
  sync.update(video, 'V', kFrameUs, discontinuity, true);  // first: no alignment
  EXPECT_EQ(sync.state().video.offset, -500000);
  const uint32_t alignments = TspStatistics::shared().read(TspStatistics::kVideoAlignments);
  int64_t next = 900000 + kFrame;
  sync.update(next, 'V', kFrameUs, discontinuity, false);
  EXPECT_EQ(sync.state().video.offset, -600000);
  EXPECT_EQ(next, 900000 + kFrame - 600000);
  EXPECT_EQ(sync.state().video.lastOutput, next);
  EXPECT_EQ(TspStatistics::shared().read(TspStatistics::kVideoAlignments), alignments + 1);
  EXPECT_EQ(TspStatistics::shared().read(TspStatistics::kVideoAlignNegative), 100000u);
}

TEST(AvSync, ResetBringsBothHalvesBack) {
  AvSync sync;
  uint8_t discontinuity = 0;
  int64_t t = 5;
  sync.update(t, 'A', kFrameUs, discontinuity, true);
  sync.reset();
  EXPECT_EQ(sync.state().audio.lastInput, -1);
  EXPECT_EQ(sync.state().audio.initialized, 0);
}

// Both lanes at once, as the video and audio workers run: every update must see a whole
// state (run under ThreadSanitizer too), and each lane's line stays steady.
TEST(AvSync, TwoLanesUpdatingAtOnceKeepSteadyLines) {
  AvSync sync;
  constexpr int kUpdates = 20000;
  auto lane = [&](char tag, int64_t start, std::vector<int64_t>& outputs) {
    uint8_t discontinuity = 0;
    for (int i = 0; i < kUpdates; ++i) {
      int64_t t = start + i * kFrame;
      sync.update(t, tag, kFrameUs, discontinuity, true);
      outputs.push_back(t);
    }
  };
  std::vector<int64_t> audio, video;
  std::thread a(lane, 'A', 7000000, std::ref(audio));
  std::thread v(lane, 'V', 9000000, std::ref(video));
  a.join();
  v.join();
  for (int i = 0; i < kUpdates; ++i) {
    ASSERT_EQ(audio[i], (i + 1) * kFrame);
    ASSERT_EQ(video[i], (i + 1) * kFrame);
  }
}

}  // namespace
