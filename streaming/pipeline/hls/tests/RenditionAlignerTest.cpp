// The alignment of audio and subtitle rendition segments against the video segment: the
// test's three outcomes at their borders, the classification against the next and previous
// video segments with the bounded wait, and the group the aligner opens.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hls/RenditionAligner.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/StreamBuffer.h"

namespace {

using namespace orbel::abr;

constexpr int32_t kAudio = 0;
constexpr int32_t kVideo = 1;
constexpr int32_t kSubs = 2;

uint64_t ptsAt(uint32_t ms) { return uint64_t{ms} * 90; }

class ListedNeighbours : public SegmentAvailability {
 public:
  bool hasNext(int32_t) override { return next; }
  bool hasPrevious(int32_t) override { return previous; }
  bool next = true;
  bool previous = true;
};

ClockTime at(uint32_t ms) { return ClockTime::fromPcr(ptsAt(ms), 0); }

TEST(RenditionAlignment, TheTestsBordersAgainstAVideoSegmentAt10sLasting6s) {
  struct Case {
    uint32_t startMs;
    int32_t durationMs;
    bool useVideoDuration;
    Alignment expected;
  } cases[] = {
      {10250, 6000, false, Alignment::kAligned},
      {10300, 6000, false, Alignment::kAligned},  // exactly the 300 ms limit
      {10301, 6000, false, Alignment::kAhead},
      {4000, 6000, false, Alignment::kBehind},  // ends at 10 000
      {4000, 6300, false, Alignment::kBehind},  // ends at 10 300: still behind
      {4000, 6301, false, Alignment::kAligned},
      {15000, 2000, true, Alignment::kAligned},  // subtitles: the limit is the video's 6 s
      {15000, 2000, false, Alignment::kAhead},
      {16001, 2000, true, Alignment::kAhead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startMs);
    EXPECT_EQ(alignmentOf(at(10000), 6000, at(c.startMs), c.durationMs, c.useVideoDuration),
              c.expected);
  }
}

struct AlignerFixture {
  AlignerFixture() : aligner(&neighbours) {
    aligner.replace(kVideo, true);
    aligner.replace(kAudio, true);
    aligner.setDuration(kVideo, 6000);
    aligner.setFirstPts(kVideo, ptsAt(10000));
  }
  ListedNeighbours neighbours;
  RenditionAligner aligner;
};

TEST(RenditionAlignment, AnAudioSegmentInPlaceAlignsTheGroupWithItsOffset) {
  AlignerFixture f;
  EXPECT_FALSE(f.aligner.aligned());  // no audio time yet: classification 2
  EXPECT_EQ(f.aligner.classify(kAudio), RenditionAligner::kNoTime);
  f.aligner.setDuration(kAudio, 6000);
  f.aligner.setFirstPts(kAudio, ptsAt(10250));
  EXPECT_TRUE(f.aligner.aligned());
  EXPECT_EQ(f.aligner.classify(kAudio), RenditionAligner::kInPlace);
  EXPECT_EQ(f.aligner.pending(kAudio).offsetMs, 250);
  // Later times of the same segment do not move it.
  f.aligner.setFirstPts(kAudio, ptsAt(12000));
  EXPECT_EQ(f.aligner.pending(kAudio).firstPts, ptsAt(10250));
}

TEST(RenditionAlignment, SegmentsOfTheNeighbouringVideoSegmentsWaitAtMostTwoReplacements) {
  struct Case {
    uint32_t startMs;
    int32_t expected;
  } cases[] = {{16100, RenditionAligner::kNextVideo},
               {4100, RenditionAligner::kPreviousVideo},
               {40000, RenditionAligner::kUnmatched}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startMs);
    AlignerFixture f;
    for (int replacements = 1; replacements <= 3; ++replacements) {
      SCOPED_TRACE(replacements);
      f.aligner.setDuration(kAudio, 6000);
      f.aligner.setFirstPts(kAudio, ptsAt(c.startMs));
      EXPECT_EQ(f.aligner.classify(kAudio), c.expected);
      EXPECT_EQ(f.aligner.replaceCountOf(kAudio), replacements);
      // Dropped while the playlist lists the neighbour and fewer than two replacements went
      // by; then taken as it is. An unmatched one is always dropped.
      const bool kept = c.expected != RenditionAligner::kUnmatched && replacements >= 2;
      EXPECT_EQ(f.aligner.aligned(), kept);
      EXPECT_EQ(f.aligner.isKept(kAudio), kept);
      f.aligner.replace(kAudio, true);
    }
  }
}

TEST(RenditionAlignment, ANeighbourThePlaylistDoesNotListIsTakenAtOnce) {
  AlignerFixture f;
  f.neighbours.next = false;
  f.aligner.setDuration(kAudio, 6000);
  f.aligner.setFirstPts(kAudio, ptsAt(16100));
  EXPECT_TRUE(f.aligner.aligned());
  EXPECT_TRUE(f.aligner.isKept(kAudio));
  EXPECT_EQ(f.aligner.pending(kAudio).offsetMs, 6100);
}

TEST(RenditionAlignment, TheGroupOpensWithTheOffsetsAsBasesAndTakesThePendingSegments) {
  AlignerFixture f;
  f.aligner.replace(kSubs, true);
  f.aligner.setDuration(kAudio, 6000);
  f.aligner.setDuration(kSubs, 6000);
  f.aligner.setFirstPts(kAudio, ptsAt(9800));  // 200 ms before the video
  f.aligner.setFirstPts(kSubs, ptsAt(13000));
  EXPECT_TRUE(f.aligner.aligned());
  EXPECT_TRUE(f.aligner.needsSegment(kVideo));
  uint8_t bytes[3][188] = {};
  for (int32_t kind : {kVideo, kAudio, kSubs}) {
    auto data = std::make_shared<DownloadedFragment>(FragmentRequest{});
    std::vector<TransferPiece> pieces = {{bytes[kind], 188}};
    // The last kind in completes the set: the group can open (no further offsets needed).
    f.aligner.setSegment(kind, data, nullptr, pieces);
  }
  EXPECT_FALSE(f.aligner.needsSegment(kVideo));
  StreamBuffer buffer;
  f.aligner.openGroup(buffer);
  const SegmentGroup* group = buffer.group();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->targetMs, 6000);
  EXPECT_TRUE(group->audioExpected);
  EXPECT_EQ(group->audioBaseMs, -200);
  EXPECT_TRUE(group->subtitlesExpected);
  EXPECT_EQ(group->subtitleBaseMs, 3000);
  EXPECT_TRUE(group->video.present);
  EXPECT_EQ(group->audio.size(), 1u);
  EXPECT_EQ(group->subtitles.size(), 1u);
  EXPECT_FALSE(f.aligner.aligned());  // the next group's segments are not in yet
  // Emptied, and a reset is held back until the stream allows it again.
  EXPECT_FALSE(f.aligner.pending(kAudio).hasPts());
  EXPECT_TRUE(f.aligner.pending(kAudio).present);
  f.aligner.setFirstPts(kVideo, ptsAt(16000));
  f.aligner.reset();
  EXPECT_TRUE(f.aligner.pending(kVideo).hasPts());
  f.aligner.allowReset();
  f.aligner.reset();
  EXPECT_FALSE(f.aligner.pending(kVideo).hasPts());
}

TEST(RenditionAlignment, KindsThatTakeNoPartNeverHoldTheGroupBack) {
  ListedNeighbours neighbours;
  RenditionAligner aligner(&neighbours);
  aligner.replace(kVideo, true);
  aligner.setDuration(kVideo, 4000);
  EXPECT_EQ(aligner.classify(kAudio), RenditionAligner::kAbsent);
  aligner.setFirstPts(kVideo, ptsAt(0));
  EXPECT_TRUE(aligner.aligned());
  int32_t ms = -1;
  EXPECT_FALSE(aligner.foundTime(kSubs, ms).isValid());
  EXPECT_EQ(ms, 0);
  EXPECT_TRUE(aligner.markReceived(kVideo));
}

}  // namespace
