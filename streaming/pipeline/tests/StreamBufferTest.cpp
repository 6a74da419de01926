// The stream buffer's segment groups: completeness with overhangs carried to the next group,
// slots and kinds, subtitles switched on and off, and the flush order with start delays.

#include <gtest/gtest.h>

#include "PipelineTestSupport.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamBuffer.h"
#include "pipeline/StreamUpdate.h"

namespace {

using namespace orbel::abr;
using pipelinetest::Bytes;
using pipelinetest::RecordingTransport;

class RecordingSink : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation> operation) override {
    operations.push_back(std::move(operation));
  }
  std::vector<std::shared_ptr<StreamOperation>> operations;
};

std::shared_ptr<DownloadedFragment> fragmentNumbered(uint64_t number) {
  FragmentRequest r;
  r.uri = "s" + std::to_string(number);
  r.segmentNumber = number;
  return std::make_shared<DownloadedFragment>(r);
}

TEST(StreamBuffer, GroupOverhangCarriesIntoTheNextGroup) {
  StreamBuffer buffer;
  EXPECT_FALSE(buffer.addSegment(StreamBuffer::kAudio, 4000, nullptr));  // no group
  buffer.openGroup(6000, true, 0, false, 0);
  EXPECT_TRUE(buffer.addSegment(StreamBuffer::kAudio, 4000, nullptr));
  EXPECT_TRUE(buffer.needsMore(StreamBuffer::kAudio));
  EXPECT_FALSE(buffer.addSegment(StreamBuffer::kAudio, 4000, nullptr));
  EXPECT_FALSE(buffer.needsMore(StreamBuffer::kAudio));
  EXPECT_FALSE(buffer.isComplete());  // no video yet
  EXPECT_TRUE(buffer.needsMore(StreamBuffer::kVideo));
  buffer.addSegment(StreamBuffer::kVideo, 6000, nullptr);
  EXPECT_TRUE(buffer.isComplete());
  buffer.openGroupCarrying(6000);
  ASSERT_NE(buffer.group(), nullptr);
  EXPECT_EQ(buffer.group()->audioBaseMs, 2000);
  EXPECT_TRUE(buffer.group()->audioExpected);
  EXPECT_FALSE(buffer.started());
  EXPECT_EQ(buffer.remainingMs(StreamBuffer::kAudio, 100), 0);
  EXPECT_EQ(buffer.remainingMs(StreamBuffer::kVideo, -5), 0);
  EXPECT_EQ(buffer.remainingMs(StreamBuffer::kSubtitles, 100), 0);  // not expected
}

TEST(StreamBuffer, RemainingMsAgainstTheBase) {
  StreamBuffer buffer;
  buffer.openGroup(6000, true, 300, true, -300);
  EXPECT_EQ(buffer.remainingMs(StreamBuffer::kAudio, 100), 0);
  EXPECT_EQ(buffer.remainingMs(StreamBuffer::kSubtitles, 100), 400);
}

TEST(StreamBuffer, SlotsAndKindsAndEndMarks) {
  StreamBuffer buffer;
  buffer.kindValues(StreamBuffer::kAudio) = {7, 8};
  buffer.openGroup(4000, true, 0, true, 0);
  EXPECT_TRUE(buffer.addSegmentInfo(StreamBuffer::kAudioSlot, 2000, fragmentNumbered(1),
                                    StreamBuffer::kAudio, nullptr, {}));
  ASSERT_EQ(buffer.group()->audio.size(), 1u);
  EXPECT_EQ(buffer.group()->audio.front().values[0], 7);
  EXPECT_EQ(buffer.group()->audio.front().values[1], 8);
  EXPECT_FALSE(buffer.addSegment(StreamBuffer::kVideo, 4000, fragmentNumbered(9)));
  EXPECT_EQ(buffer.videoDurationMs(), 4000);
  EXPECT_EQ(buffer.videoSegmentNumber(), 9u);
  EXPECT_TRUE(buffer.addSegmentInfo(7, 1, nullptr, 0, nullptr, {}));  // an unknown slot
  EXPECT_FALSE(buffer.allEnded());
  buffer.addEndMark(StreamBuffer::kVideo);
  buffer.addEndMark(StreamBuffer::kAudio);
  EXPECT_FALSE(buffer.allEnded());
  buffer.addEndMark(StreamBuffer::kSubtitles);
  EXPECT_TRUE(buffer.allEnded());
  EXPECT_TRUE(buffer.isComplete());
  buffer.openGroupCarrying(4000);  // end marks are carried over
  EXPECT_TRUE(buffer.allEnded());
}

TEST(StreamBuffer, FlushOrderAndDelays) {
  StreamBuffer buffer;
  buffer.openGroup(6000, true, -500, false, 0);
  Bytes video(5000), a1(100), a2(100);
  auto owner = std::make_shared<RecordingTransport>();
  auto videoFragment = fragmentNumbered(1);
  buffer.addSegmentInfo(StreamBuffer::kVideoSlot, 6000, videoFragment, StreamBuffer::kVideo, owner,
                        {{video.data(), 3000}, {video.data() + 3000, 2000}});
  buffer.addSegmentInfo(StreamBuffer::kAudioSlot, 3000, fragmentNumbered(2), StreamBuffer::kAudio,
                        owner, {{a1.data(), 100}});
  buffer.addSegmentInfo(StreamBuffer::kAudioSlot, 3000, fragmentNumbered(3), StreamBuffer::kAudio,
                        owner, {{a2.data(), 100}});
  EXPECT_FALSE(buffer.isComplete());  // -500 + 6000 falls short of 6000; flushed anyway
  RecordingSink sink;
  buffer.flush(sink, 0);
  ASSERT_EQ(sink.operations.size(), 4u);
  auto* bytes = dynamic_cast<StreamUpdate*>(sink.operations[0].get());
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(bytes->hasByteAdjustment());
  EXPECT_EQ(bytes->byteAdjustment(), 5000);
  const int32_t wantDelay[] = {0, 2500, 0};
  const StreamOperationKind wantKind[] = {StreamOperationKind::kMedia, StreamOperationKind::kMedia,
                                          StreamOperationKind::kMediaAlternate};
  for (size_t i = 0; i < 3; ++i) {
    auto* op = dynamic_cast<SegmentMediaOperation*>(sink.operations[i + 1].get());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->startDelayMs(), wantDelay[i]) << i;
    EXPECT_EQ(op->kind(), wantKind[i]) << i;
  }
  auto* v = dynamic_cast<SegmentMediaOperation*>(sink.operations[3].get());
  EXPECT_EQ(v->fragment(), videoFragment);
  EXPECT_TRUE(v->startsSequence());
  EXPECT_TRUE(buffer.isFlushed());
  EXPECT_TRUE(buffer.videoDelivered());
  EXPECT_TRUE(buffer.audioDelivered());
  EXPECT_EQ(owner->releases, 0);  // the pieces travel with the operations
  sink.operations.clear();
  v = nullptr;
  videoFragment.reset();
  EXPECT_EQ(owner->releases, 1);  // and come back when the operations are done: the video's
  buffer.release();               // the flushed group keeps the audio entries until replaced
  EXPECT_EQ(owner->releases, 3);
}

TEST(StreamBuffer, DurationOnlyVideoHasNoByteAdjustment) {
  StreamBuffer buffer;
  buffer.openGroup(2000, false, 0, false, 0);
  buffer.addSegment(StreamBuffer::kVideo, 2000, nullptr);
  EXPECT_TRUE(buffer.anyDurationOnly());
  RecordingSink sink;
  buffer.flush(sink, 300);
  ASSERT_EQ(sink.operations.size(), 1u);
  auto* op = dynamic_cast<SegmentMediaOperation*>(sink.operations[0].get());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->kind(), StreamOperationKind::kEmptyPiece);
  EXPECT_TRUE(op->isDurationOnly());
  EXPECT_EQ(op->startDelayMs(), 300);
  EXPECT_FALSE(buffer.videoDelivered());
}

TEST(StreamBuffer, SubtitlesOffHandsTheirPiecesBack) {
  StreamBuffer buffer;
  auto owner = std::make_shared<RecordingTransport>();
  Bytes s(10);
  buffer.openGroup(2000, false, 0, true, 250);
  buffer.addSegmentInfo(StreamBuffer::kSubtitleSlot, 2000, fragmentNumbered(4),
                        StreamBuffer::kSubtitles, owner, {{s.data(), 10}});
  EXPECT_EQ(buffer.setSubtitles(false, 0), 250);
  EXPECT_EQ(owner->releases, 1);
  EXPECT_TRUE(buffer.group()->subtitles.empty());
  EXPECT_EQ(buffer.setSubtitles(true, 100), 0);  // were not expected
  EXPECT_EQ(buffer.group()->subtitleBaseMs, -100);
}

TEST(StreamBuffer, SubtitlesOnAfterAFlushReopensTheGroup) {
  StreamBuffer buffer;
  buffer.openGroup(2000, false, 0, false, 0);
  buffer.addSegment(StreamBuffer::kVideo, 2000, fragmentNumbered(1));
  RecordingSink sink;
  buffer.flush(sink, 0);
  buffer.setSubtitles(true, 0);
  EXPECT_FALSE(buffer.isFlushed());
  EXPECT_TRUE(buffer.videoSent());
  EXPECT_TRUE(buffer.group()->subtitlesExpected);
  EXPECT_FALSE(buffer.needsMore(StreamBuffer::kVideo));
}

TEST(StreamBuffer, ReleaseHandsBackUnflushedPieces) {
  auto owner = std::make_shared<RecordingTransport>();
  Bytes a(10), v(10);
  {
    StreamBuffer buffer;
    buffer.openGroup(2000, true, 0, false, 0);
    buffer.addSegmentInfo(StreamBuffer::kAudioSlot, 2000, nullptr, 0, owner, {{a.data(), 10}});
    buffer.addSegmentInfo(StreamBuffer::kVideoSlot, 2000, nullptr, 1, owner, {{v.data(), 10}});
  }
  EXPECT_EQ(owner->releases, 2);
}

}  // namespace
