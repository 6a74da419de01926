// The sample deliverer: the transport-stream deliverer's core with samples in place of raw
// bytes. On the origin's segments the codec configuration goes to the decoder side before the
// first access unit, the access units follow at ffprobe's times, and the gate opens at the
// first candidate's time; raw chunk size and start delay play no part.

#include <gtest/gtest.h>

#include "DeliveryTestSupport.h"
#include "Ffprobe.h"
#include "delivery/SampleDeliverer.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace {

using namespace orbel::abr;
using deliverytest::Bench;
using deliverytest::Bytes;

TEST(SampleDelivererOnSegments, ConfigurationFirstThenAccessUnitsAtFfprobesTimes) {
  const char* names[] = {"hls/v0_seg1.ts", "hls/v0_seg2.ts"};
  std::vector<int64_t> expected;
  Bench bench;
  SampleDeliverer d(bench.context(), false);
  EXPECT_EQ(d.planner().queueMode(), 0);
  d.planner().setStreamPids(0, 0x100);
  for (size_t i = 0; i < 2; ++i) {
    const std::string path = enginetest::fixturePath(names[i]);
    for (const auto& p : tsreadtest::sectionsNamed(
             tsreadtest::ffprobe(path, {"-select_streams", "v", "-show_entries", "packet=pts"}),
             "packet"))
      expected.push_back(p.number("pts"));
    d.processItem(deliverytest::tsOperation(enginetest::readFile(path), 2000, -1, i == 0, i == 1));
  }
  ASSERT_GT(expected.size(), 40u);
  const ClockTime firstData = [&] {
    ClockTime t;
    d.mediaQueue().forEach([&](const OpQueue::OpRef& op) {
      if (op->kind != DeliveryOpKind::kData) return true;
      t = op->time;
      return false;
    });
    return t;
  }();
  ClockTime opened;
  for (int i = 0; i < 3000 && !d.mediaQueue().empty(); ++i) {
    bench.turn(d, 5);
    if (!opened.isValid() && d.gate().open()) opened = d.gate().startTime;
  }
  EXPECT_TRUE(d.mediaQueue().empty());
  // The first candidate's time is the video start; the start delay is 0.
  EXPECT_TRUE(ClockTime::equals(opened, firstData));
  EXPECT_TRUE(d.gate().videoFound || !d.gate().open());

  const auto lines = bench.host.lines();
  size_t config = lines.size(), firstUnit = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("codec config", 0) == 0 && config == lines.size()) config = i;
    if (lines[i] == "access unit" && firstUnit == lines.size()) firstUnit = i;
  }
  ASSERT_LT(firstUnit, lines.size());
  EXPECT_LT(config, firstUnit);
  EXPECT_EQ(lines[config], "codec config 2");  // one SPS, one PPS
  std::vector<int64_t> delivered;
  for (uint64_t t : bench.host.sampleTimes()) delivered.push_back(int64_t(t));
  EXPECT_EQ(delivered, expected);
  EXPECT_TRUE(bench.host.chunks().empty());  // no raw bytes
}

TEST(SampleDelivererOnSegments, PayloadHeaderBytesLeaveTheByteTotalOncePerFragment) {
  const Bytes init = enginetest::readFile(enginetest::fixturePath("fmp4/init.mp4"));
  std::vector<Bytes> media;
  for (const char* name : {"fmp4/seg0.m4s", "fmp4/seg1.m4s"})
    media.push_back(enginetest::readFile(enginetest::fixturePath(name)));
  Bench bench;
  SampleDeliverer d(bench.context(), false);
  for (size_t i = 0; i < media.size(); ++i) {
    auto document = std::make_shared<IsoBmffDocument>(1);
    document->append(init.data(), init.size());
    document->append(media[i].data(), media[i].size());
    ASSERT_TRUE(document->parse());
    ASSERT_TRUE(document->buildFragmentModel());
    auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
    fragment->setIsoDocument(document);
    fragment->setComplete(true);
    fragment->setPayloadHeaderBytes(60, 40);
    auto op = pipelinetest::mediaOperation(fragment);
    op->setStartsSequence(i == 0);
    op->setEndIsCounted(i + 1 == media.size());
    d.processItem(op);
  }
  const int32_t before = bench.receiver.record().words[0];
  for (int i = 0; i < 3000 && !d.mediaQueue().empty(); ++i) bench.turn(d, 5);
  EXPECT_TRUE(d.mediaQueue().empty());
  // 100 header bytes per fragment, each taken off once, at the fragment's end.
  EXPECT_EQ(bench.receiver.record().words[0] - before, -200);
  EXPECT_EQ(d.headerCorrection(), 0);
  EXPECT_EQ(bench.host.count("end of piece"), 2u);
  EXPECT_GT(bench.host.count("access unit"), 90u);
}

TEST(SampleDeliverer, SampleModeCallbackChoosesSeparateQueues) {
  Bench bench;
  SampleDeliverer separate(bench.context(), true);
  EXPECT_EQ(separate.planner().queueMode(), 1);
  EXPECT_FALSE(separate.gate().startShift.ticks() != 0);
  EXPECT_TRUE(separate.gate().startDelay.isValid());
  EXPECT_EQ(separate.gate().startDelay.toMilliseconds(), 0);
}

}  // namespace
