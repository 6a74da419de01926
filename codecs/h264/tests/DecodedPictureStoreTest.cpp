// The decoded picture store on synthetic pictures: picture order count against a plain
// transcription of clause 8.2.1, picture numbers, the reference-list cases the random
// comparison leaves out (padding, the list-1 swap, MBAFF field lists, missing pictures),
// frame_num gaps, and output by the bumping rule with the store's departures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "StoreHarness.h"
#include "H264PictureStore.h"

namespace {

// --- Picture order count -------------------------------------------------------------------

struct PocHeader {
  bool idr;
  bool reference;
  bool mmco5;
  int32_t structure;  // 0 frame, 1 top, 2 bottom
  int32_t frameNum;
  int32_t lsb;
  int32_t deltaBottom;
  int32_t delta[2];
};

// Clause 8.2.1, read plainly.
class PocTranscription {
 public:
  PocTranscription(const H264Sps& sps) : sps_(sps) {}
  // TopFieldOrderCnt and BottomFieldOrderCnt of the picture (before any operation 5).
  std::pair<int32_t, int32_t> decode(const PocHeader& h) {
    int32_t maxFrameNum = 1 << (sps_.log2_max_frame_num_minus4 + 4);
    int32_t top = 0, bottom = 0;
    if (sps_.pic_order_cnt_type == 0) {
      int32_t maxLsb = 1 << (sps_.log2_max_pic_order_cnt_lsb_minus4 + 4);
      int32_t prevMsb, prevLsb;
      if (h.idr) {
        prevMsb = prevLsb = 0;
      } else if (prevRefHadMmco5_) {
        prevMsb = 0;
        prevLsb = prevRefWasBottomField_ ? 0 : prevRefTopAfterMmco5_;
      } else {
        prevMsb = prevRefMsb_;
        prevLsb = prevRefLsb_;
      }
      int32_t msb;  // 8-3
      if (h.lsb < prevLsb && prevLsb - h.lsb >= maxLsb / 2)
        msb = prevMsb + maxLsb;
      else if (h.lsb > prevLsb && h.lsb - prevLsb > maxLsb / 2)
        msb = prevMsb - maxLsb;
      else
        msb = prevMsb;
      if (h.structure != 2) top = msb + h.lsb;  // 8-4
      if (h.structure == 0)
        bottom = top + h.deltaBottom;  // 8-5
      else if (h.structure == 2)
        bottom = msb + h.lsb;
      if (h.reference) {
        prevRefMsb_ = msb;
        prevRefLsb_ = h.lsb;
      }
    } else {
      int32_t prevOffset = prevHadMmco5_ ? 0 : prevFrameNumOffset_;
      int32_t offset = h.idr                        ? 0
                       : prevFrameNum_ > h.frameNum ? prevOffset + maxFrameNum
                                                    : prevOffset;
      if (sps_.pic_order_cnt_type == 1) {
        int32_t n = sps_.num_ref_frames_in_pic_order_cnt_cycle;
        int32_t absFrameNum = n != 0 ? offset + h.frameNum : 0;  // 8-7
        if (!h.reference && absFrameNum > 0) absFrameNum -= 1;
        int32_t expected = 0;  // 8-8, 8-9
        if (absFrameNum > 0) {
          int32_t delta = 0;
          for (int i = 0; i < n; ++i) delta += sps_.offset_for_ref_frame[i];
          int32_t cycleCnt = (absFrameNum - 1) / n;
          int32_t inCycle = (absFrameNum - 1) % n;
          expected = cycleCnt * delta;
          for (int i = 0; i <= inCycle; ++i) expected += sps_.offset_for_ref_frame[i];
        }
        if (!h.reference) expected += sps_.offset_for_non_ref_pic;
        if (h.structure == 0) {  // 8-10
          top = expected + h.delta[0];
          bottom = top + sps_.offset_for_top_to_bottom_field + h.delta[1];
        } else if (h.structure == 1) {
          top = expected + h.delta[0];
        } else {
          bottom = expected + sps_.offset_for_top_to_bottom_field + h.delta[0];
        }
      } else {
        int32_t temp = h.idr          ? 0
                       : !h.reference ? 2 * (offset + h.frameNum) - 1
                                      : 2 * (offset + h.frameNum);
        top = bottom = temp;  // 8-12
      }
      prevFrameNumOffset_ = offset;
    }
    prevHadMmco5_ = h.mmco5;
    prevFrameNum_ = h.mmco5 ? 0 : h.frameNum;
    if (h.reference) {
      prevRefHadMmco5_ = h.mmco5;
      prevRefWasBottomField_ = h.structure == 2;
      if (h.mmco5) {
        // tempPicOrderCnt: the picture's own POC is subtracted (8.2.1).
        int32_t temp = h.structure == 0 ? std::min(top, bottom) : h.structure == 1 ? top : bottom;
        prevRefTopAfterMmco5_ = top - temp;
      }
    }
    return {top, bottom};
  }

 private:
  H264Sps sps_;
  int32_t prevRefMsb_ = 0, prevRefLsb_ = 0;
  int32_t prevFrameNumOffset_ = 0, prevFrameNum_ = 0;
  bool prevHadMmco5_ = false, prevRefHadMmco5_ = false, prevRefWasBottomField_ = false;
  int32_t prevRefTopAfterMmco5_ = 0;
};

class PictureOrderCountTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(PictureOrderCountTest, MatchesClause821WithWrapsAndOperation5) {
  int32_t type = GetParam();
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    H264Sps sps{};
    sps.pic_order_cnt_type = type;
    sps.log2_max_frame_num_minus4 = 0;          // MaxFrameNum 16: frame_num wraps often
    sps.log2_max_pic_order_cnt_lsb_minus4 = 0;  // MaxPicOrderCntLsb 16
    sps.num_ref_frames_in_pic_order_cnt_cycle = 1 + pick(3);
    for (int i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i)
      sps.offset_for_ref_frame[i] = 1 + pick(6);
    sps.offset_for_non_ref_pic = -1 - pick(3);
    sps.offset_for_top_to_bottom_field = pick(3);
    PocTranscription model(sps);
    auto store = std::unique_ptr<DecodedPictureStore, void (*)(DecodedPictureStore*)>(
        h264_dpb_create(), [](DecodedPictureStore* s) { h264_dpb_destroy(nullptr, s); });
    auto fs = std::make_unique<FrameStore>();
    int32_t prevRefFrameNum = 0;
    int32_t lsb = 0;
    for (int n = 0; n < 200; ++n) {
      PocHeader h{};
      h.idr = n == 0 || pick(40) == 0;
      h.reference = h.idr || pick(4) != 0;
      h.mmco5 = !h.idr && h.reference && pick(25) == 0;
      h.structure = pick(3);
      h.frameNum = h.idr ? 0 : (prevRefFrameNum + 1) % 16;
      lsb = h.idr ? 0 : (lsb + 2 * (1 + pick(3))) % 16;  // lsb wraps every few pictures
      h.lsb = lsb;
      h.deltaBottom = pick(3) - 1;
      h.delta[0] = pick(5) - 2;
      h.delta[1] = pick(5) - 2;
      H264SliceHeader header{};
      header.header.nal_unit_type = h.idr ? 5 : 1;
      header.header.nal_ref_idc = h.reference;
      header.frame_num = h.frameNum;
      header.field_pic_flag = h.structure != 0;
      header.bottom_field_flag = h.structure == 2;
      header.pic_order_cnt_lsb = h.lsb;
      header.delta_pic_order_cnt_bottom = h.deltaBottom;
      header.delta_pic_order_cnt[0] = h.delta[0];
      header.delta_pic_order_cnt[1] = h.delta[1];
      h264_compute_poc(store.get(), &sps, &header);
      auto [top, bottom] = model.decode(h);
      SCOPED_TRACE("picture " + std::to_string(n));
      if (h.structure != 2) ASSERT_EQ(store->topFieldOrderCnt, top);
      if (h.structure != 1) ASSERT_EQ(store->bottomFieldOrderCnt, bottom);
      if (h.mmco5) {
        // What the store does after the picture's operation 5.
        *fs = FrameStore{};
        for (int s = 0; s < 3; ++s) {
          fs->pictures[s].frameStore = fs.get();
          fs->pictures[s].field_pic_flag = s != 0;
          fs->pictures[s].bottom_field_flag = s == 2;
        }
        fs->pictures[1].poc = store->topFieldOrderCnt;
        fs->pictures[2].poc = store->bottomFieldOrderCnt;
        H264PictureRecord* pic = &fs->pictures[h.structure];
        pic->poc = h.structure == 0 ? std::min(top, bottom) : h.structure == 1 ? top : bottom;
        h264_poc_after_mmco5(store.get(), pic);
        EXPECT_EQ(pic->poc, 0);
      }
      if (h.reference) prevRefFrameNum = h.mmco5 ? 0 : h.frameNum;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, PictureOrderCountTest, ::testing::Values(0, 1, 2));

TEST(PictureOrderCountTest, LsbWrapRaisesTheMsb) {
  H264Sps sps{};
  sps.log2_max_pic_order_cnt_lsb_minus4 = 0;  // 16
  auto* store = h264_dpb_create();
  H264SliceHeader h{};
  h.header.nal_unit_type = 5;
  h.header.nal_ref_idc = 1;
  h.pic_order_cnt_lsb = 6;
  h264_compute_poc(store, &sps, &h);
  EXPECT_EQ(store->topFieldOrderCnt, 6);
  h.header.nal_unit_type = 1;
  h.frame_num = 1;
  h.pic_order_cnt_lsb = 14;
  h264_compute_poc(store, &sps, &h);
  EXPECT_EQ(store->topFieldOrderCnt, 14);
  h.frame_num = 2;
  h.pic_order_cnt_lsb = 2;
  h264_compute_poc(store, &sps, &h);
  EXPECT_EQ(store->topFieldOrderCnt, 18);
  h264_dpb_destroy(nullptr, store);
}

TEST(PictureOrderCountTest, ANonReferencePictureLeavesFrameNumOffset) {
  H264Sps sps{};
  sps.pic_order_cnt_type = 2;
  auto* store = h264_dpb_create();
  H264SliceHeader h{};
  for (int32_t fn : {0, 15}) {
    h.header.nal_unit_type = fn == 0 ? 5 : 1;
    h.header.nal_ref_idc = 1;
    h.frame_num = fn;
    h264_compute_poc(store, &sps, &h);
  }
  // frame_num wraps to 0: FrameNumOffset 16; a non-reference picture and then a reference
  // picture with the same frame_num keep it.
  h.frame_num = 0;
  h.header.nal_ref_idc = 0;
  h264_compute_poc(store, &sps, &h);
  EXPECT_EQ(store->frameNumOffset, 16);
  EXPECT_EQ(store->topFieldOrderCnt, 31);
  h.header.nal_ref_idc = 1;
  h264_compute_poc(store, &sps, &h);
  EXPECT_EQ(store->frameNumOffset, 16);
  EXPECT_EQ(store->topFieldOrderCnt, 32);
  h264_dpb_destroy(nullptr, store);
}

// --- Picture numbers and lists ---------------------------------------------------------------

SynthPicture frame(int32_t frameNum, int32_t poc, int32_t type = kH264SliceP, bool ref = true) {
  SynthPicture p;
  p.frameNum = frameNum;
  p.pocTop = poc;
  p.pocBottom = poc;
  p.sliceType = type;
  p.reference = ref;
  p.idr = frameNum == 0 && type == kH264SliceI;
  return p;
}

TEST(PictureNumbersTest, FrameNumWrapAndFieldPicNums) {
  StoreHarness h(4, 4);
  h.decode(frame(0, 0, kH264SliceI));
  for (int32_t fn = 1; fn <= 15; ++fn) h.decode(frame(fn, 2 * fn));
  h.decode(frame(0, 32));  // frame_num wrapped; no IDR
  DecodedPictureStore* s = h.store();
  h264_compute_pic_nums(s, 0, 1, 0, 0);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (int i = 0; i < s->shortTermCount; ++i)
    got.emplace_back(s->shortTerm[i]->frameNum, s->shortTerm[i]->picNum[kStructFrame]);
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{13, -3}, {14, -2}, {15, -1}, {0, 0}}));
  // Field decoding of a bottom field: same parity 2 * FrameNumWrap + 1, the other 2 * wrap.
  h264_compute_pic_nums(s, 0, 1, 1, 1);
  FrameStore* last = s->shortTerm[s->shortTermCount - 1];
  EXPECT_EQ(last->picNum[kStructBottom], 1);
  EXPECT_EQ(last->picNum[kStructTop], 0);
  // Long-term: LongTermPicNum is LongTermFrameIdx, 2 x idx + 1 for the same parity.
  SynthPicture p = frame(1, 34);
  p.mmco = {mmco(4, 0, 3), mmco(3, 0, 2)};  // the frame with PicNum 0 becomes long-term 2
  h.decode(p);
  h264_compute_pic_nums(s, 0, 2, 1, 0);
  ASSERT_EQ(s->longTermCount, 1);
  EXPECT_EQ(s->longTerm[0]->longTermPicNum[kStructTop], 5);
  EXPECT_EQ(s->longTerm[0]->longTermPicNum[kStructBottom], 4);
}

TEST(ReferenceListTest, TrailingIndicesRepeatTheLastReference) {
  StoreHarness h(4, 4);
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 2));
  SynthPicture p = frame(2, 4);
  p.numRefIdx[0] = 4;
  h.decode(p);
  const H264SliceRecord& slice = h.lastSlice();
  EXPECT_EQ(slice.refCount[0], 2);
  ASSERT_NE(slice.refList[0][1], nullptr);
  EXPECT_EQ(slice.refList[0][2], slice.refList[0][1]);
  EXPECT_EQ(slice.refList[0][3], slice.refList[0][1]);
  EXPECT_EQ(slice.refList[0][4], nullptr);
}

TEST(ReferenceListTest, AModificationOfAMissingPictureKeepsItsPosition) {
  StoreHarness h(4, 4);
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 2));
  h.decode(frame(2, 4));
  SynthPicture p = frame(3, 6);
  p.numRefIdx[0] = 3;
  // 3 - 5 wraps to 14: PicNum -2 (frame_num 14) is not stored, index 0 stays open; then
  // 14 + 2 wraps to 0: PicNum 0 (frame_num 0) takes index 0.
  p.modification[0] = {{0, 4}, {1, 1}};
  h.decode(p);
  EXPECT_EQ(h.list(0), (std::vector<EntryId>{{0, 0}, {2, 0}, {1, 0}}));
}

TEST(ReferenceListTest, AllPastReferencesSwapTheFirstTwoOfList1) {
  StoreHarness h(4, 4);
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 2));
  h.decode(frame(2, 4));
  h.decode(frame(3, 6, kH264SliceB, false));
  EXPECT_EQ(h.list(0), (std::vector<EntryId>{{2, 0}, {1, 0}, {0, 0}}));
  EXPECT_EQ(h.list(1), (std::vector<EntryId>{{1, 0}, {2, 0}, {0, 0}}));
}

TEST(ReferenceListTest, FieldListsAlternateParityStartingWithTheCurrentOne) {
  StoreHarness h(4, 4);
  SynthPicture idr = frame(0, 0, kH264SliceI);
  h.decode(idr);
  h.decode(frame(1, 4));
  SynthPicture top;
  top.frameNum = 2;
  top.structure = kStructBottom;
  top.pocTop = 9;
  top.pocBottom = 8;
  h.decode(top);
  // Bottom field of frame_num 2: bottom fields first, alternating, newest frames first.
  EXPECT_EQ(h.list(0), (std::vector<EntryId>{{1, 2}, {1, 1}, {0, 2}, {0, 1}}));
  SynthPicture second = top;
  second.structure = kStructTop;
  h.decode(second);
  // The top field: its own first field (bottom, same frame) is the newest of the other parity.
  EXPECT_EQ(h.list(0), (std::vector<EntryId>{{1, 1}, {2, 2}, {0, 1}, {1, 2}, {0, 2}}));
}

TEST(ReferenceListTest, MbaffFramesGetFieldListsOfTheFrameList) {
  StoreHarness h(4, 4);
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 2));
  h.decode(frame(2, 4));
  // The current picture: an MBAFF frame store that is not stored yet.
  FrameStore* cur = h264_dpb_take_free_store(h.store(), kH264MainPoolStores);
  ASSERT_NE(cur, nullptr);
  cur->mbaff = 1;
  cur->widthMbs = cur->heightMbs = 1;
  cur->frameNum = 3;
  cur->sps = h.sps();
  H264PictureRecord* pic = &cur->pictures[kStructFrame];
  pic->poc = 6;
  auto slice = std::make_unique<H264SliceRecord>();
  std::memset(static_cast<void*>(slice.get()), 0, sizeof *slice);
  slice->header.slice_type = kH264SliceP;
  slice->header.frame_num = 3;
  slice->header.num_ref_idx_l0_active_minus1 = 1;
  slice->picture = pic;
  h264_init_ref_lists(h.store(), pic, &slice->header, slice->refList, slice->refCount);
  h264_modify_ref_lists(h.store(), pic, &slice->header, slice.get());
  ASSERT_EQ(slice->refCount[0], 2);
  EXPECT_EQ(slice->refCount[2], 4);
  EXPECT_EQ(slice->refCount[4], 4);
  FrameStore* newest = slice->refList[0][0]->frameStore;
  FrameStore* older = slice->refList[0][1]->frameStore;
  EXPECT_EQ(newest->serial, 2);
  EXPECT_EQ(older->serial, 1);
  EXPECT_EQ(slice->refList[2][0], &newest->pictures[kStructTop]);
  EXPECT_EQ(slice->refList[2][1], &newest->pictures[kStructBottom]);
  EXPECT_EQ(slice->refList[2][2], &older->pictures[kStructTop]);
  EXPECT_EQ(slice->refList[2][3], &older->pictures[kStructBottom]);
  EXPECT_EQ(slice->refList[4][0], &newest->pictures[kStructBottom]);
  EXPECT_EQ(slice->refList[4][1], &newest->pictures[kStructTop]);
  h264_fs_release(cur);
}

// --- Gaps -------------------------------------------------------------------------------------

TEST(FrameNumGapTest, MissingFramesAreReferencesThatNeverShowOrList) {
  StoreHarness h(2, 4);
  h.sps().gaps_in_frame_num_value_allowed_flag = 1;
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 2));
  h.decode(frame(2, 4));
  h.decode(frame(3, 6));
  DecodedPictureStore* s = h.store();
  s->prevRefFrameNum = 3;
  h264_dpb_fill_frame_num_gap(s, &h.sps(), 7);  // 4, 5, 6 are missing
  // Sliding window over two reference frames: only the last two inferred frames remain.
  ASSERT_EQ(s->shortTermCount, 2);
  EXPECT_EQ(s->shortTerm[0]->frameNum, 5);
  EXPECT_EQ(s->shortTerm[1]->frameNum, 6);
  EXPECT_TRUE(s->shortTerm[0]->flags & kFsNonExisting);
  h.decode(frame(7, 14));
  EXPECT_TRUE(h.list(0).empty());  // non-existing frames never enter a list
  h.flush();
  EXPECT_EQ(h.outputs(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// --- Output -----------------------------------------------------------------------------------

TEST(BumpingTest, OutputFollowsPocAndANonReferencePictureBelowAllGoesAtOnce) {
  StoreHarness h(1, 4, 2);  // two frames of buffer
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 8));  // P, POC 8
  EXPECT_TRUE(h.outputs().empty());
  h.decode(frame(2, 4, kH264SliceB, false));  // full: POC 0 goes, then B 4 waits
  EXPECT_EQ(h.outputs(), (std::vector<int32_t>{0}));
  h.decode(frame(2, 2, kH264SliceB, false));  // full again: POC 2 is below every waiting one
  EXPECT_EQ(h.outputs(), (std::vector<int32_t>{0, 3}));
  h.flush();
  EXPECT_EQ(h.outputPocs(), (std::vector<int32_t>{0, 2, 4, 8}));
}

TEST(BumpingTest, ABufferOfSizeZeroOutputsEveryPictureAtOnce) {
  StoreHarness h(0, 4, 0);
  for (int32_t i = 0; i < 4; ++i) h.decode(frame(0, 2 * i, kH264SliceI));
  EXPECT_EQ(h.outputs(), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(h.store()->dpbCount, 0);
}

TEST(BumpingTest, AnIdrOutputsEveryWaitingPicture) {
  StoreHarness h(2, 4, 4);
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 6));
  h.decode(frame(2, 2, kH264SliceB, false));
  EXPECT_TRUE(h.outputs().empty());
  h.decode(frame(0, 0, kH264SliceI));  // no_output_of_prior_pics_flag is not consulted
  EXPECT_EQ(h.outputPocs(), (std::vector<int32_t>{0, 2, 6}));
}

TEST(BumpingTest, AFullBufferOfShownReferencesUnmarksOne) {
  StoreHarness h(3, 4, 2);
  h.store()->outputImmediately = 1;  // every picture is shown as it is stored
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 2));
  h.decode(frame(2, 4));  // num_ref_frames 3 > buffer: the oldest is unmarked to make room
  EXPECT_EQ(h.store()->dpbCount, 2);
  EXPECT_EQ(h.outputs(), (std::vector<int32_t>{0, 1, 2}));
}

TEST(BumpingTest, ASecondFieldJoinsItsStoreWithoutBumping) {
  StoreHarness h(2, 4, 1);
  h.decode(frame(0, 0, kH264SliceI));
  SynthPicture first;
  first.frameNum = 1;
  first.structure = kStructBottom;
  first.pocBottom = 4;
  first.pocTop = 3;
  h.decode(first);
  EXPECT_EQ(h.outputs(), (std::vector<int32_t>{0}));
  SynthPicture second = first;
  second.structure = kStructTop;
  h.decode(second);
  EXPECT_EQ(h.outputs(), (std::vector<int32_t>{0}));
  FrameStore* fs = h.storeOf(1);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->outputPoc, 4);  // the first field's, not lowered by the second
  EXPECT_EQ(fs->pictures[kStructFrame].poc, 3);
}

}  // namespace
