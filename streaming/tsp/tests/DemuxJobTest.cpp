#include "tsp/DemuxJob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/TspWorkerPool.h"
#include "tsp/TspSessionImpl.h"
#include "tsptest/RecordingSink.h"
#include "tsptest/SyntheticSteps.h"

namespace {

using tsptest::SyntheticProcessor;
using tsptest::SyntheticScript;

class DemuxJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TspElementPool::create());
    TspJobLane::registerLanes();
  }

  // A video job into `buffer`, with the output asked for I420 at the format's size.
  DemuxJob videoJob(TspSession& session, std::vector<uint8_t>& buffer) {
    DemuxJob job;
    job.session = &session;
    job.destination = buffer.data();
    job.destinationSize = static_cast<uint32_t>(buffer.size());
    job.kind = static_cast<int32_t>(DemuxJobKind::Video);
    return job;
  }

  std::shared_ptr<SyntheticScript> script_ = std::make_shared<SyntheticScript>();
  SyntheticProcessor processor_{script_};
  tsptest::RecordingSink sink_;
};

TEST_F(DemuxJobs, AJobOfAnotherKindCompletesAtOnceWithFailure) {
  TspSession session(TspSessionOwner{0, &sink_});
  DemuxJob job;
  job.session = &session;
  job.kind = 3;
  EXPECT_EQ(runDemuxJobAndWait(job), 1);
  EXPECT_EQ(job.pts, -1);
}

TEST_F(DemuxJobs, NinetyKilohertzTimesBecomeHundredNanosecondUnits) {
  struct Case {
    int64_t pts90k;
    int64_t hundredNs;
  };
  for (const Case c : {Case{90000, 10000000}, Case{1, 111}, Case{-1, -1}}) {
    TspSession session(TspSessionOwner{0, &sink_});
    session.setColorspace(3);
    script_->pushVideoFormat(tsptest::videoFormat(16, 8));
    script_->pushPicture(1, c.pts90k);
    std::vector<uint8_t> buffer(16 * 8 * 3 / 2);
    DemuxJob format = videoJob(session, buffer);
    EXPECT_EQ(runDemuxJobAndWait(format), 0);
    EXPECT_EQ(format.formatChanged, 1);
    session.setOutputFormat(outputDescriptorFor(3, 16, 8));
    DemuxJob job = videoJob(session, buffer);
    EXPECT_EQ(runDemuxJobAndWait(job), 0);
    EXPECT_EQ(job.rawPts, c.pts90k);
    // The continuity stage received the converted time.
    EXPECT_EQ(session.impl()->avSync().state().video.lastInput, c.hundredNs);
    uint32_t number = 0;
    std::memcpy(&number, buffer.data(), 4);
    EXPECT_EQ(number, 1u);
  }
}

TEST_F(DemuxJobs, AFormatChangeEndsTheJobAndTheNextOneProceeds) {
  TspSession session(TspSessionOwner{0, &sink_});
  script_->pushVideoFormat(tsptest::videoFormat(16, 8));
  script_->pushPicture(7, 9000);
  std::vector<uint8_t> buffer(16 * 8 * 2);
  DemuxJob first = videoJob(session, buffer);
  first.pts = 1234;
  EXPECT_EQ(runDemuxJobAndWait(first), 0);
  EXPECT_EQ(first.formatChanged, 1);
  EXPECT_EQ(first.pts, 1234);  // untouched
  VideoFormatInfo format;
  ASSERT_EQ(session.videoFormatAlternate(format), 0);
  EXPECT_EQ(format.width, 16);
  session.setOutputFormat(outputDescriptorFor(2, 16, 8));
  DemuxJob second = videoJob(session, buffer);
  EXPECT_EQ(runDemuxJobAndWait(second), 0);
  EXPECT_EQ(second.formatChanged, 0);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(second.rawPts, 9000);
}

TEST_F(DemuxJobs, TheEndOfTheInputIsDeliveredWithoutATime) {
  TspSession session(TspSessionOwner{0, &sink_});
  script_->pushAudioFormat(tsptest::audioFormat(48000, 2, 4096, 21333));
  script_->pushAudioEnd();
  std::vector<uint8_t> buffer(4096);
  DemuxJob format;
  format.session = &session;
  format.destination = buffer.data();
  format.destinationSize = 4096;
  format.kind = static_cast<int32_t>(DemuxJobKind::Audio);
  EXPECT_EQ(runDemuxJobAndWait(format), 0);
  EXPECT_EQ(format.formatChanged, 1);
  DemuxJob end = format;
  end.formatChanged = 0;
  EXPECT_EQ(runDemuxJobAndWait(end), 0);
  EXPECT_EQ(end.endOfStream, 1);
  EXPECT_FALSE(session.impl()->audioOutput()->deliveredOnce());
}

// An audio job into `buffer`.
DemuxJob audioJob(TspSession& session, std::vector<uint8_t>& buffer) {
  DemuxJob job;
  job.session = &session;
  job.destination = buffer.data();
  job.destinationSize = static_cast<uint32_t>(buffer.size());
  job.kind = static_cast<int32_t>(DemuxJobKind::Audio);
  return job;
}

int16_t firstSample(const std::vector<uint8_t>& buffer) {
  int16_t sample = 0;
  std::memcpy(&sample, buffer.data(), 2);
  return sample;
}

// The AAC decoder reports its format after writing the block it decoded in it: the job that
// sees the change carries no block, and the next one delivers that block with its time
// before any later one.
TEST_F(DemuxJobs, TheBlockThatMakesItsFormatKnownComesAfterTheNegotiation) {
  TspSession session(TspSessionOwner{0, &sink_});
  script_->pushToneThenFormat(5, 9000, tsptest::audioFormat(48000, 2, 4096, 21333));
  script_->pushTone(6, 10920);
  std::vector<uint8_t> buffer(6144);
  DemuxJob format = audioJob(session, buffer);
  EXPECT_EQ(runDemuxJobAndWait(format), 0);
  EXPECT_EQ(format.formatChanged, 1);
  std::vector<uint8_t> block(4096);
  DemuxJob first = audioJob(session, block);
  EXPECT_EQ(runDemuxJobAndWait(first), 0);
  EXPECT_EQ(first.formatChanged, 0);
  EXPECT_EQ(firstSample(block), 5);
  EXPECT_EQ(session.impl()->avSync().state().audio.lastInput, 1000000);  // 9000 ticks
  EXPECT_TRUE(session.impl()->audioOutput()->deliveredOnce());
  DemuxJob second = audioJob(session, block);
  EXPECT_EQ(runDemuxJobAndWait(second), 0);
  EXPECT_EQ(firstSample(block), 6);
  EXPECT_EQ(session.impl()->avSync().state().audio.lastInput, 1213333);  // 10920 ticks
}

// A flush between the change and the next job makes the kept block stale: it is dropped.
TEST_F(DemuxJobs, AFlushDropsTheBlockKeptAcrossTheNegotiation) {
  TspSession session(TspSessionOwner{0, &sink_});
  script_->pushToneThenFormat(5, 9000, tsptest::audioFormat(48000, 2, 4096, 21333));
  std::vector<uint8_t> buffer(4096);
  DemuxJob format = audioJob(session, buffer);
  EXPECT_EQ(runDemuxJobAndWait(format), 0);
  EXPECT_EQ(format.formatChanged, 1);
  session.flush(false);
  session.impl()->demux()->start(true);  // as after a seek
  script_->pushTone(7, 90000);
  std::vector<uint8_t> block(4096, 0);
  DemuxJob next = audioJob(session, block);
  EXPECT_EQ(runDemuxJobAndWait(next), 0);
  EXPECT_EQ(firstSample(block), 7);
}

// A picture whose duration is unknown (-1) advances the line by the program's frame
// duration, not by 4294967295 us.
TEST_F(DemuxJobs, AnUnknownFrameDurationUsesTheProgramsDuration) {
  TspSession session(TspSessionOwner{0, &sink_});
  script_->pushVideoFormat(tsptest::videoFormat(16, 8, 40000));
  script_->pushPicture(1, 90000, 0, -1);
  script_->pushPicture(2, -1, 0, -1);
  std::vector<uint8_t> buffer(16 * 8 * 2);
  DemuxJob format = videoJob(session, buffer);
  runDemuxJobAndWait(format);
  session.setOutputFormat(outputDescriptorFor(3, 16, 8));
  DemuxJob first = videoJob(session, buffer);
  runDemuxJobAndWait(first);
  EXPECT_EQ(first.pts, 400000);
  DemuxJob second = videoJob(session, buffer);
  runDemuxJobAndWait(second);
  EXPECT_EQ(second.pts, 800000);
}

TEST_F(DemuxJobs, AStoppedSessionEndsTheJobWithoutAUnit) {
  TspSession session(TspSessionOwner{0, &sink_});
  session.flush(false);
  std::vector<uint8_t> buffer(64);
  DemuxJob job = videoJob(session, buffer);
  EXPECT_EQ(runDemuxJobAndWait(job), 0);
  EXPECT_EQ(job.rawPts, -1);
  EXPECT_EQ(job.endOfStream, 0);
}

TEST_F(DemuxJobs, AFailingStepFailsTheJob) {
  TspSession session(TspSessionOwner{0, &sink_});
  std::vector<uint8_t> buffer(64);
  DemuxJob job = videoJob(session, buffer);  // an empty script: the step finds nothing
  EXPECT_EQ(runDemuxJobAndWait(job), 1);
}

// Without the element pool the lane refuses the job: it completes at once with failure, so
// the waiting thread goes on.
TEST(DemuxJobRefused, ARefusedSubmitCompletesTheJobWithFailure) {
  TspElementPool::destroy();
  TspJobLane::registerLanes();
  DemuxJob job;
  CompletionLatch latch(1);
  job.completionLatch = &latch;
  DemuxJob* word = &job;
  EXPECT_FALSE(submitVideoJob(&word));
  EXPECT_TRUE(latch.done());
  EXPECT_EQ(job.result, 1);
  DemuxJob audio;
  CompletionLatch audioLatch(1);
  audio.completionLatch = &audioLatch;
  audio.kind = static_cast<int32_t>(DemuxJobKind::Audio);
  EXPECT_EQ(runDemuxJobAndWait(audio), 1);
  ASSERT_TRUE(TspElementPool::create());
}

TEST(CompletionLatch, CountsDownToDone) {
  CompletionLatch latch(2);
  latch.countDown();
  EXPECT_FALSE(latch.done());
  latch.countDown();
  EXPECT_TRUE(latch.done());
  latch.wait();
}

}  // namespace
