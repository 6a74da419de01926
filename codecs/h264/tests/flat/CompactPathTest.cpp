// The compact path of the second sub-decoder: units made from x264 intra streams (SPS, PPS,
// the slice header written again without a NAL header, and the slice data, back to back as
// RBSP) decode to the pictures the primary path gives; the unit rules of the collector; units
// that end early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../TestCore.h"
#include "../TestStreams.h"
#include "FlatTestSupport.h"
#include "H264DecoderHandle.h"
#include "H264SecondPath.h"
#include "codectest/FixtureFiles.h"
#include "H264CoreSettings.h"

using flattest::FlatPicture;
using flattest::FlatSession;

namespace {

std::vector<uint8_t> compactStream(const std::string& name) {
  EXPECT_TRUE(codectest::fixtureFilePresent("H264_FLAT_CORPUS", name + ".264"));
  return flattest::readFile(codectest::fixtureFolder("H264_FLAT_CORPUS") + "/" + name + ".264");
}

// The compact units of a stream of single-slice pictures: the slice header written again as
// a non-reference, non-IDR slice (no NAL header to say otherwise), frame_num and the POC
// counting the pictures.
std::vector<std::vector<uint8_t>> compactUnits(const std::vector<uint8_t>& stream,
                                               std::size_t* parameterSetBytes = nullptr) {
  TestCore core;
  std::vector<uint8_t> sps, pps;
  std::vector<std::vector<uint8_t>> units;
  for (const auto& nal : flattest::nalUnits(stream)) {
    std::vector<uint8_t> rbsp = flattest::rbspOf(nal);
    int type = rbsp[0] & 0x1F;
    if (type == 7) sps.assign(rbsp.begin() + 1, rbsp.end());
    if (type == 8) pps.assign(rbsp.begin() + 1, rbsp.end());
    H264NalResult result = core.dispatch(rbsp);
    if (type != 1 && type != 5) continue;
    EXPECT_TRUE(result == kH264NalSliceNewPicture || result == kH264NalSliceSamePicture);
    const H264Sps& s = *core->activeSps;
    const H264Pps& p = *core->activePps;
    int64_t position = h264_bitreader_position(&core->reader);
    H264SliceHeader h = core->sliceHeader;
    h.header.nal_unit_type = 1;
    h.header.nal_ref_idc = 0;
    h.header.idr_flag = 0;
    int i = int(units.size());
    h.frame_num = i % (1 << (s.log2_max_frame_num_minus4 + 4));
    h.pic_order_cnt_lsb = (2 * i) % (1 << (s.log2_max_pic_order_cnt_lsb_minus4 + 4));
    BitWriter w;
    writeSliceHeader(w, h, s, p);
    if (p.entropy_coding_mode_flag) {
      // cabac_alignment_one_bit, then the slice data from its byte.
      while (w.bitCount() % 8) w.u(1, 1);
      w.bytes(std::vector<uint8_t>(rbsp.begin() + (position + 7) / 8, rbsp.end()));
    } else {
      for (int64_t b = position; b < int64_t(8 * rbsp.size()); ++b)
        w.u(1, (rbsp[std::size_t(b / 8)] >> (7 - b % 8)) & 1);
    }
    std::vector<uint8_t> unit = sps;
    unit.insert(unit.end(), pps.begin(), pps.end());
    if (parameterSetBytes) *parameterSetBytes = unit.size();
    std::vector<uint8_t> slice = w.data();
    unit.insert(unit.end(), slice.begin(), slice.end());
    units.push_back(std::move(unit));
  }
  return units;
}

// Slots 25 to 30: per unit the 8-byte side value, decode_second, the events; a decoded
// picture taken in place (the slots convert into a temporary I420 picture, which the
// converter does not make yet). Then the drain.
class CompactRun {
 public:
  explicit CompactRun(FlatSession& session) : session_(session) {}

  void feed(const std::vector<uint8_t>& unit) {
    uint64_t side = counter_++;
    std::size_t done = 0;
    for (int guard = 0; guard < 100 && done < unit.size(); ++guard) {
      session_.controlSecond(kH264CtlAttachUserData, 0, &side, sizeof side);
      int32_t used = session_.decodeSecond(unit.data() + done, uint32_t(unit.size() - done));
      results.push_back(used);
      done += std::size_t(used);
      take(uint32_t(session_.controlSecond(kH264CtlTakeEvents)));
    }
  }
  void drain() {
    for (int guard = 0; guard < 100 && session_.decodeSecond(nullptr, 0) != 0; ++guard)
      take(uint32_t(session_.controlSecond(kH264CtlTakeEvents)));
  }

  std::vector<FlatPicture> pictures;
  std::vector<int32_t> results;

 private:
  void take(uint32_t events) {
    if (!(events & kH264EvDecoded)) return;
    FlatPicture p;
    p.events = events;
    const int32_t* sequence = nullptr;
    if (session_.controlSecond(kH264CtlSequenceInfo, 0, &sequence) != 0) return;
    p.width = sequence[0];
    p.height = sequence[1];
    // In place: the converter has no planar destinations yet.
    VideoPictureDesc d;
    EXPECT_EQ(session_.controlSecond(kH264CtlPictureOutput, 0, &d), 0);
    if (d.plane[0]) flattest::copyDescribed(p, d);
    const uint8_t* side = nullptr;
    if (session_.controlSecond(kH264CtlUserData, 0, &side) == 0 && side)
      p.side.assign(side, side + 8);
    pictures.push_back(std::move(p));
  }

  FlatSession& session_;
  uint64_t counter_ = 0;
};

void expectSamePlanes(const FlatPicture& compact, const FlatPicture& primary, const char* what) {
  EXPECT_EQ(compact.width, primary.width) << what;
  EXPECT_EQ(compact.height, primary.height) << what;
  EXPECT_TRUE(compact.y == primary.y) << what;
  EXPECT_TRUE(compact.cb == primary.cb) << what;
  EXPECT_TRUE(compact.cr == primary.cr) << what;
}

TEST(CompactPathTest, UnitsDecodeToThePicturesOfThePrimaryPath) {
  for (const char* name : {"intra_cavlc", "intra_cabac"}) {
    std::vector<uint8_t> stream = compactStream(name);
    FlatSession primary(1);
    std::vector<FlatPicture> expected = primary.run(stream);
    std::vector<std::vector<uint8_t>> units = compactUnits(stream);
    ASSERT_EQ(units.size(), expected.size()) << name;
    for (int set = 1; set <= 6; set += 5) {
      FlatSession session(set);
      CompactRun run(session);
      for (const auto& unit : units) run.feed(unit);
      run.drain();
      for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(run.results[i], int32_t(units[i].size()));
      ASSERT_EQ(run.pictures.size(), expected.size()) << name;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string what = std::string(name) + " picture " + std::to_string(i);
        expectSamePlanes(run.pictures[i], expected[i], what.c_str());
        EXPECT_FALSE(run.pictures[i].events & kH264EvDamaged) << what;
        ASSERT_EQ(run.pictures[i].side.size(), 8u);
      }
      // The primary path of the same handle is untouched.
      EXPECT_EQ(session.control(kH264CtlTakeEvents), 0);
    }
  }
}

TEST(CompactPathTest, TwoUnitsInOneCallAreOneUnit) {
  std::vector<uint8_t> stream = compactStream("intra_cavlc");
  FlatSession primary(1);
  std::vector<FlatPicture> expected = primary.run(stream);
  std::vector<std::vector<uint8_t>> units = compactUnits(stream);
  ASSERT_GE(units.size(), 2u);
  std::vector<uint8_t> both = units[0];
  both.insert(both.end(), units[1].begin(), units[1].end());
  FlatSession session(2);
  CompactRun run(session);
  run.feed(both);
  run.drain();
  ASSERT_EQ(run.pictures.size(), 1u);
  expectSamePlanes(run.pictures[0], expected[0], "the first unit's picture");
}

// A unit that ends before its syntax does counts as consumed, and goes: the next unit is not
// read behind it.
TEST(CompactPathTest, AUnitThatEndsEarlyIsConsumedAndForgotten) {
  std::vector<uint8_t> stream = compactStream("intra_cabac");
  FlatSession primary(1);
  std::vector<FlatPicture> expected = primary.run(stream);
  std::size_t sets = 0;
  std::vector<std::vector<uint8_t>> units = compactUnits(stream, &sets);
  ASSERT_GE(units.size(), 2u);
  // Cut in the parameter sets, in the slice header (which the parse runs past), in the
  // slice data.
  for (std::size_t cut : {std::size_t(2), std::size_t(12), sets + 1, sets + 2,
                          units[0].size() / 3, units[0].size() - 2}) {
    FlatSession session(3);
    CompactRun run(session);
    std::vector<uint8_t> early(units[0].begin(), units[0].begin() + std::ptrdiff_t(cut));
    run.feed(early);
    EXPECT_EQ(run.results.back(), int32_t(early.size())) << "cut at " << cut;
    run.feed(units[1]);
    run.drain();
    ASSERT_FALSE(run.pictures.empty()) << "cut at " << cut;
    expectSamePlanes(run.pictures.back(), expected[1], "the unit after a cut one");
    EXPECT_FALSE(run.pictures.back().events & kH264EvDamaged);
    H264CoreContext* core = session.get()->sub[1].core;
    EXPECT_EQ(core->currentBuffer->end, core->currentBuffer->start);
    EXPECT_EQ(core->currentBuffer->readerCount, 0);
  }
}

TEST(CompactPathTest, CollectorCutsLongInputAfterAStepEndingInANonZeroNibble) {
  struct Case {
    uint8_t byteAtStepEnd;
    uint32_t consumed;
  };
  for (Case c : {Case{0x10, 100000}, Case{0x11, 65536}, Case{0x0F, 65536}}) {
    TestCore core;
    std::vector<uint8_t> input(100000, 0x20);
    input[65535] = c.byteAtStepEnd;
    uint32_t consumed = 0;
    EXPECT_EQ(h264_second_collect(core.get(), input.data(), uint32_t(input.size()), &consumed), 1);
    EXPECT_EQ(consumed, c.consumed) << int(c.byteAtStepEnd);
    EXPECT_EQ(h264_bitbuf_unit_length(core->currentBuffer), int32_t(c.consumed));
  }
}

}  // namespace
