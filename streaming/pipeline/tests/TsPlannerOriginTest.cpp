// The PCR splitter on the origin's transport-stream segments, fetched as the message client
// delivers them and laid into two spans as a wrapped ring buffer: the chunks cover every byte
// once, in order, and every chunk that starts at a PCR packet is due at the PCR ffprobe reads
// there.

#include <gtest/gtest.h>

#include <map>

#include "Ffprobe.h"
#include "PipelineTestSupport.h"
#include "SharedOrigin.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/StreamFixtures.h"
#include "pipeline/plan/TsFragmentPlanner.h"
#include "pipeline/ts/TsProbe.h"

namespace {

using namespace orbel::abr;
using pipelinetest::Bytes;

TEST(TsFragmentPlannerOnOrigin, PcrChunksCoverTheSegmentAtItsPcrs) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  // (ffprobe's raw reader cannot read a stream's first segment on its own.)
  for (const char* path :
       {"hls/v0_seg1.ts", "hls/v1_seg2.ts", "ts/h264_aac2.ts", "ts/smallpes.ts"}) {
    const Bytes flat = enginetest::fetch(origin.url(std::string("/") + path)).body();
    ASSERT_GT(flat.size(), 188u * 100) << path;
    const size_t cut = flat.size() / 188 / 3 * 188;
    const Bytes first(flat.begin(), flat.begin() + long(cut)),
        second(flat.begin() + long(cut), flat.end());

    // ffprobe's raw reader reports each packet at the offset after it, exact at PCR packets.
    const auto raw = tsreadtest::sectionsNamed(
        tsreadtest::ffprobe(enginetest::fixturePath(path), {"-f", "mpegtsraw", "-compute_pcr", "1",
                                                            "-show_entries", "packet=pts,pos"}),
        "packet");
    std::map<uint64_t, int64_t> pcrAfter;
    for (const auto& p : raw) pcrAfter[uint64_t(p.number("pos"))] = p.number("pts");
    size_t pcrPackets = 0;
    for (size_t at = 0; at + 188 <= flat.size(); at += 188)
      pcrPackets += TsProbe(&flat[at]).readPcr().isValid();
    ASSERT_GT(pcrPackets, 5u);

    TsFragmentPlanner planner(ClockTime::fromTicks(0), false);
    auto op = pipelinetest::mediaOperation(pipelinetest::fragmentOver(first, &second, 2000, 2, 0));
    planner.plan(*op);
    ASSERT_EQ(planner.mode(), SplitMode::kPcr);
    uint64_t expected = 0;  // the next byte, counted over both spans
    uint64_t previous = 0;
    size_t chunks = 0, atPcr = 0;
    for (const DeliveryOp* c : op->plan()->ops()) {
      if (c->kind != DeliveryOpKind::kData) continue;
      ++chunks;
      const uint64_t offset = c->data >= second.data() && c->data < second.data() + second.size()
                                  ? cut + uint64_t(c->data - second.data())
                                  : uint64_t(c->data - first.data());
      ASSERT_EQ(offset, expected) << path << " chunk " << chunks;
      expected += c->length;
      EXPECT_TRUE(ClockTime::equals(c->time, c->baseTime))
          << path;  // a first fragment is not moved
      EXPECT_GE(c->baseTime.ticks(), previous) << path;
      previous = c->baseTime.ticks();
      // ffprobe reports no packet before its reader has settled on the stream's first PCR.
      if (TsProbe(&flat[offset]).readPcr().isValid() && pcrAfter.count(offset + 188)) {
        ++atPcr;
        EXPECT_EQ(int64_t(c->baseTime.ticks()), pcrAfter[offset + 188]) << path << " at " << offset;
      }
    }
    EXPECT_EQ(expected, flat.size()) << path;
    EXPECT_GE(atPcr + 1, pcrPackets) << path;  // all but, at most, the first
    // Besides one chunk per PCR packet: the bytes before the first PCR, and the second span's
    // head.
    EXPECT_LE(chunks, pcrPackets + 2) << path;
  }
}

}  // namespace
