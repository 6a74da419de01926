// The slice set-up against the standard's formulas: LevelScale (8.5.9), the deblocking rows
// (8.7.2.2, Tables 8-16 and 8-17), the CABAC context cache, DistScaleFactor (8.4.1.2.3) and
// implicit weights (8.4.2.3.1), slice-group maps (8.2.2) and the scaling-list choice of
// Table 7-2.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "H264Memory.h"
#include "H264ScalingLists.h"
#include "H264SliceSetup.h"
#include "StoreHarness.h"
#include "TestCore.h"
#include "TestStreams.h"
#include "h264dsp/H264Deblock.h"

namespace {

// normAdjust of 8-315 and 8-318, written out from the standard's v tables and positions.
int32_t normAdjust4(int m, int i, int j) {
  static const int32_t v[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                  {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
  if (i % 2 == 0 && j % 2 == 0) return v[m][0];
  if (i % 2 == 1 && j % 2 == 1) return v[m][1];
  return v[m][2];
}

const uint8_t kZigZag4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

TEST(DequantTest, LevelScale4x4IsWeightScaleTimesNormAdjustAndIsTransposedToo) {
  std::mt19937 rng(3);
  int32_t storage[6][16];
  const int32_t* lists[6];
  for (int l = 0; l < 6; ++l) {
    for (int k = 0; k < 16; ++k) storage[l][k] = 1 + int32_t(rng() % 255);
    lists[l] = storage[l];
  }
  auto* c = new H264SliceContext();
  h264_build_dequant_4x4(lists, c->levelScale4x4, c->levelScale4x4T);
  for (int l = 0; l < 6; ++l)
    for (int m = 0; m < 6; ++m)
      for (int idx = 0; idx < 16; ++idx) {
        int pos = kZigZag4[idx];
        int i = pos / 4, j = pos % 4;
        int32_t expected = storage[l][idx] * normAdjust4(m, i, j);
        EXPECT_EQ(c->levelScale4x4[l][m][4 * i + j], expected);
        EXPECT_EQ(c->levelScale4x4T[l][m][4 * j + i], expected);
      }
  // Flat lists: the familiar 16 x v values.
  int32_t flat[16];
  std::fill(flat, flat + 16, 16);
  for (auto& p : lists) p = flat;
  h264_build_dequant_4x4(lists, c->levelScale4x4, c->levelScale4x4T);
  EXPECT_EQ(c->levelScale4x4[0][0][0], 160);
  EXPECT_EQ(c->levelScale4x4[0][0][5], 256);
  EXPECT_EQ(c->levelScale4x4[0][5][1], 368);
  delete c;
}

TEST(DequantTest, LevelScale8x8FollowsTheSixPositionClasses) {
  static const int32_t v[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                  {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                  {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
  int32_t flat[64];
  std::fill(flat, flat + 64, 16);
  const int32_t* lists[6] = {flat, flat, flat, flat, flat, flat};
  auto* c = new H264SliceContext();
  h264_build_dequant_8x8(lists, c->levelScale8x8, c->levelScale8x8T);
  for (int m = 0; m < 6; ++m)
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        int cls = (i % 4 == 0 && j % 4 == 0)                                   ? 0
                  : (i % 2 == 1 && j % 2 == 1)                                 ? 1
                  : (i % 4 == 2 && j % 4 == 2)                                 ? 2
                  : ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) ? 3
                  : ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) ? 4
                                                                               : 5;
        EXPECT_EQ(c->levelScale8x8[3][m][8 * i + j], 16 * v[m][cls]);
        EXPECT_EQ(c->levelScale8x8T[3][m][8 * j + i], 16 * v[m][cls]);
      }
  delete c;
}

TEST(DeblockRowsTest, EveryQpavAndOffsetIndexesTables816And817) {
  auto rows = std::make_unique<H264DeblockRow[]>(kH264DeblockRows);
  for (int offA = -12; offA <= 12; offA += 2) {
    for (int offB = -12; offB <= 12; offB += 2) {
      h264_build_deblock_table(offA, offB, rows.get());
      for (int qp = -24; qp <= 51; ++qp) {
        const H264DeblockRow& r = rows[std::size_t(qp + 24)];
        int indexA = std::clamp(qp + offA, 0, 51);
        int indexB = std::clamp(qp + offB, 0, 51);
        ASSERT_EQ(r.qpav, qp);
        ASSERT_EQ(r.indexA, indexA);
        ASSERT_EQ(r.alpha, h264_deblock_alpha[std::size_t(indexA)]);
        ASSERT_EQ(r.beta, h264_deblock_beta[std::size_t(indexB)]);
        if (indexA < 16 || indexB < 16) {
          for (uint8_t b : r.control) ASSERT_EQ(b, 255);
          continue;
        }
        ASSERT_EQ(r.control[0], 255);
        for (int bs = 1; bs <= 3; ++bs)
          ASSERT_EQ(r.control[bs], h264_deblock_tc0[std::size_t(indexA)][std::size_t(bs - 1)]);
        ASSERT_EQ(r.control[4], 0);
      }
    }
  }
}

// 8-196 to 8-198 and 8-201, 8-202, written out.
int32_t distScale(int32_t cur, int32_t p0, int32_t p1) {
  int32_t tb = std::clamp(cur - p0, -128, 127);
  int32_t td = std::clamp(p1 - p0, -128, 127);
  int32_t tx = (16384 + std::abs(td / 2)) / td;
  return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

TEST(WeightsTest, DistScaleFactorAndImplicitWeightsOnSyntheticPocs) {
  for (int32_t cur = -40; cur <= 40; cur += 3) {
    for (int32_t p0 = -300; p0 <= 300; p0 += 23) {
      for (int32_t p1 = -300; p1 <= 300; p1 += 29) {
        int32_t dsf = p0 == p1 ? 256 : distScale(cur, p0, p1);
        EXPECT_EQ(h264_dist_scale_factor(cur, p0, p1, false), dsf);
        EXPECT_EQ(h264_dist_scale_factor(cur, p0, p1, true), 256);
        int32_t w0 = p0 == p1 || (dsf >> 2) < -64 || (dsf >> 2) > 128 ? 32 : 64 - (dsf >> 2);
        EXPECT_EQ(h264_implicit_w0(cur, p0, p1, false, false), w0);
        EXPECT_EQ(h264_implicit_w0(cur, p0, p1, true, false), 32);
        EXPECT_EQ(h264_implicit_w0(cur, p0, p1, false, true), 32);
      }
    }
  }
  // Equal distance: 32 and 32.
  EXPECT_EQ(h264_implicit_w0(4, 0, 8, false, false), 32);
  EXPECT_EQ(h264_implicit_w0(2, 0, 8, false, false), 48);
  // Far outside: DistScaleFactor clipped, weights fall back to 32.
  EXPECT_EQ(h264_implicit_w0(100, 0, 1, false, false), 32);
}

TEST(ColocatedMapTest, EntriesOfTheColocatedListsMapToTheLowestCurrentList0Index) {
  StoreHarness h(3, 4);
  auto frame = [](int32_t fn, int32_t poc, int32_t type) {
    SynthPicture p;
    p.frameNum = fn;
    p.pocTop = p.pocBottom = poc;
    p.sliceType = type;
    p.idr = type == kH264SliceI;
    return p;
  };
  h.decode(frame(0, 0, kH264SliceI));
  h.decode(frame(1, 8, kH264SliceP));
  h.decode(frame(2, 12, kH264SliceP));  // list 0: frame 1, frame 0
  SynthPicture b = frame(3, 10, kH264SliceB);
  b.reference = false;
  h.decode(b);
  const H264SliceRecord& slice = h.lastSlice();
  // List 0 of the B picture: frame 1 (8), frame 0 (0), frame 2 (12); list 1 starts with 2.
  ASSERT_EQ(h.list(0), (std::vector<EntryId>{{1, 0}, {0, 0}, {2, 0}}));
  auto c = std::make_unique<H264SliceContext>();
  c->frameStore = slice.picture->frameStore;
  h264_map_colocated_refs(c.get(), &slice, slice.refList[1][0]);
  EXPECT_EQ(slice.refList[1][0]->frameStore->serial, 2);
  EXPECT_EQ(c->colocatedMap[0][0][0], 0);    // frame 1 is index 0 of the current list 0
  EXPECT_EQ(c->colocatedMap[0][0][1], 1);    // frame 0 is index 1
  EXPECT_EQ(c->colocatedMap[0][0][2], 255);  // no third entry
  EXPECT_EQ(c->colocatedMap[0][1][0], 255);  // a P picture has no list 1
}

TEST(SliceSetupTest, ReferenceIdentitiesChromaOffsetsAndExplicitWeightBits) {
  StoreHarness h(3, 4);
  h.sps().chroma_format_idc = 1;
  SynthPicture idr;
  idr.idr = true;
  idr.sliceType = kH264SliceI;
  h.decode(idr);
  SynthPicture top;
  top.frameNum = 1;
  top.structure = kStructTop;
  top.pocTop = 4;
  top.pocBottom = 5;
  h.decode(top);
  SynthPicture bottom = top;
  bottom.structure = kStructBottom;
  h.decode(bottom);
  // The bottom field's list 0: frame 0's bottom field, its own top field, frame 0's top.
  ASSERT_EQ(h.list(0), (std::vector<EntryId>{{0, 2}, {1, 1}, {0, 1}}));
  H264SliceRecord slice = h.lastSlice();
  H264PictureRecord* pic = slice.picture;
  h264_select_scaling_lists(pic);
  pic->pps.weighted_pred_flag = 1;
  H264PredWeightTable& w = slice.header.predWeightTable;
  w.luma_log2_weight_denom = 5;
  w.chroma_log2_weight_denom = 5;
  w.luma_weight_flag[0][0] = 1;
  w.lumaWeight[0][0] = 32;  // the default weight: no weighting
  w.chroma_weight_flag[0][1] = 1;
  for (int k = 0; k < 2; ++k) w.chromaWeight[0][1][k] = 32;
  w.chromaOffset[0][1][1] = 3;  // a chroma offset
  TestCore core;
  H264SliceContext* c = h264_slice_context_create(core.get());
  h264_setup_slice(c, &slice, 0);
  EXPECT_EQ(c->refIds[0][0], 255);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->refIds[0][i + 1], slice.refList[0][i]->identifier);
  EXPECT_EQ(c->chromaOffsets[0][0], 0);  // same parity
  EXPECT_EQ(c->chromaOffsets[0][1], 2);  // a top field read by a bottom field
  EXPECT_EQ(c->chromaOffsets[0][2], 2);
  EXPECT_EQ(c->explicitWeightBits, 2);  // chroma only
  w.lumaOffset[0][0] = 1;
  h264_setup_slice(c, &slice, 0);
  EXPECT_EQ(c->explicitWeightBits, 3);
  h264_slice_context_destroy(c);
}

// --- Slice-group maps -------------------------------------------------------------------------

std::string mapString(const H264Sps& sps, const H264Pps& pps, int32_t cycle) {
  std::vector<uint8_t> map(kH264MaxFrameMbs);
  h264_slice_group_map(&sps, &pps, cycle, 0, 0, map.data());
  int32_t w = sps.pic_width_in_mbs_minus1 + 1;
  int32_t n = w * (sps.pic_height_in_map_units_minus1 + 1);
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i && i % w == 0) s += '/';
    s += char('0' + map[std::size_t(i)]);
  }
  return s;
}

TEST(SliceGroupMapTest, TheSevenMapTypes) {
  H264Sps sps = baseSps();  // 4 x 3 macroblocks
  H264Pps pps = basePps();
  pps.num_slice_groups_minus1 = 2;
  pps.slice_group_map_type = 0;
  pps.run_length_minus1[0] = 1;
  pps.run_length_minus1[1] = 2;
  pps.run_length_minus1[2] = 0;
  EXPECT_EQ(mapString(sps, pps, 0), "0011/1200/1112");
  pps.slice_group_map_type = 1;
  pps.num_slice_groups_minus1 = 1;
  EXPECT_EQ(mapString(sps, pps, 0), "0101/1010/0101");
  pps.slice_group_map_type = 2;
  pps.num_slice_groups_minus1 = 2;
  pps.top_left[0] = 5;
  pps.bottom_right[0] = 6;
  pps.top_left[1] = 0;
  pps.bottom_right[1] = 9;
  EXPECT_EQ(mapString(sps, pps, 0), "1122/1002/1122");
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_change_rate_minus1 = 0;
  pps.slice_group_change_direction_flag = 0;
  pps.slice_group_map_type = 3;  // box-out, clockwise, from the centre
  EXPECT_EQ(mapString(sps, pps, 3), "1011/1001/1111");
  EXPECT_EQ(mapString(sps, pps, 12), "0000/0000/0000");
  pps.slice_group_change_direction_flag = 1;  // counter-clockwise
  EXPECT_EQ(mapString(sps, pps, 3), "1111/1011/1001");
  pps.slice_group_map_type = 4;  // raster
  pps.slice_group_change_direction_flag = 0;
  EXPECT_EQ(mapString(sps, pps, 5), "0000/0111/1111");
  pps.slice_group_change_direction_flag = 1;
  EXPECT_EQ(mapString(sps, pps, 5), "1111/1110/0000");
  pps.slice_group_map_type = 5;  // wipe, column by column
  pps.slice_group_change_direction_flag = 0;
  EXPECT_EQ(mapString(sps, pps, 4), "0011/0111/0111");
  pps.slice_group_change_rate_minus1 = 1;  // SliceGroupChangeRate 2: cycle 2 = 4 units
  EXPECT_EQ(mapString(sps, pps, 2), "0011/0111/0111");
  pps.slice_group_map_type = 6;
  uint8_t ids[12] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0};
  pps.slice_group_id = ids;
  EXPECT_EQ(mapString(sps, pps, 0), "1010/0101/1100");
}

TEST(SliceGroupMapTest, FieldAndMbaffMapsFollowTheMapUnits) {
  H264Sps sps = baseSps();
  sps.frame_mbs_only_flag = 0;
  sps.pic_height_in_map_units_minus1 = 1;  // 4 x 2 map units, a frame of 4 x 4 macroblocks
  H264Pps pps = basePps();
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 6;
  uint8_t ids[8] = {0, 1, 0, 1, 1, 1, 0, 0};
  pps.slice_group_id = ids;
  std::vector<uint8_t> map(64);
  h264_slice_group_map(&sps, &pps, 0, 0, 1, map.data());  // MBAFF: a pair per unit
  EXPECT_EQ(std::vector<uint8_t>(map.begin(), map.begin() + 16),
            (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  h264_slice_group_map(&sps, &pps, 0, 0, 0, map.data());  // frame: a unit spans two rows
  EXPECT_EQ(std::vector<uint8_t>(map.begin(), map.begin() + 16),
            (std::vector<uint8_t>{0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(h264_next_mb_address(map.data(), 16, 1), 3);
  EXPECT_EQ(h264_next_mb_address(map.data(), 16, 13), 16);
}

// --- Scaling lists: Table 7-2 ---------------------------------------------------------------

enum ListState { kAbsent, kSent, kUseDefault };

// The list the standard gives picture list `i` (0..5 4x4, 6..11 8x8 in the standard's order
// Intra Y, Inter Y, Intra Cb, Inter Cb, Intra Cr, Inter Cr), from the flags of both sets.
// Lists are named by a code: 'F' flat, 'D' default, 's' + index the SPS list, 'p' + index
// the PPS list.
std::string table72(int i, bool spsMatrix, const ListState* spsLists, bool ppsMatrix,
                    const ListState* ppsLists) {
  auto first = [](int k) { return k == 0 || k == 3 || k == 6 || k == 7; };
  auto previous = [](int k) { return k < 6 ? k - 1 : k - 2; };
  std::string seq[12];
  for (int k = 0; k < 12; ++k) {
    if (!spsMatrix)
      seq[k] = "F";
    else if (spsLists[k] == kSent)
      seq[k] = "s" + std::to_string(k);
    else if (spsLists[k] == kUseDefault)
      seq[k] = "D" + std::to_string(k < 6 ? k / 3 : 2 + (k - 6) % 2);
    else
      seq[k] = first(k) ? "D" + std::to_string(k < 6 ? k / 3 : 2 + (k - 6) % 2) : seq[previous(k)];
  }
  if (!ppsMatrix) return seq[i];
  std::string pic[12];
  for (int k = 0; k < 12; ++k) {
    if (ppsLists[k] == kSent)
      pic[k] = "p" + std::to_string(k);
    else if (ppsLists[k] == kUseDefault)
      pic[k] = "D" + std::to_string(k < 6 ? k / 3 : 2 + (k - 6) % 2);
    else if (first(k))
      pic[k] = spsMatrix ? seq[k] : "D" + std::to_string(k < 6 ? k / 3 : 2 + (k - 6) % 2);  // B : A
    else
      pic[k] = pic[previous(k)];
  }
  return pic[i];
}

TEST(ScalingListChoiceTest, EveryCombinationOfSentAbsentAndUseDefaultFollowsTable72) {
  // Each list gets its own recognisable contents: list k of the SPS holds 100 + k, of the
  // PPS 150 + k; the defaults and Flat are recognised by their values.
  std::mt19937 rng(11);
  auto fs = std::make_unique<FrameStore>();
  H264PictureRecord* pic = &fs->pictures[0];
  pic->frameStore = fs.get();
  for (int trial = 0; trial < 3000; ++trial) {
    H264Sps& sps = fs->sps;
    std::memset(&sps, 0, sizeof sps);
    sps.chroma_format_idc = trial % 5 == 0 ? 3 : 1;
    H264Pps& pps = pic->pps;
    std::memset(&pps, 0, sizeof pps);
    pps.transform_8x8_mode_flag = 1;
    bool spsMatrix = rng() % 4 != 0, ppsMatrix = rng() % 4 != 0;
    sps.seq_scaling_matrix_present_flag = spsMatrix;
    pps.pic_scaling_matrix_present_flag = ppsMatrix;
    int count8 = sps.chroma_format_idc == 3 ? 6 : 2;
    ListState s[12], p[12];
    for (int k = 0; k < 12; ++k) {
      s[k] = k >= 6 + count8 ? kAbsent : ListState(rng() % 3);
      p[k] = k >= 6 + count8 ? kAbsent : ListState(rng() % 3);
      int32_t* sFlags = k < 6 ? &sps.scaling_list_flags_4x4[k] : &sps.scaling_list_flags_8x8[k - 6];
      int32_t* pFlags = k < 6 ? &pps.scaling_list_flags_4x4[k] : &pps.scaling_list_flags_8x8[k - 6];
      *sFlags = s[k] == kAbsent ? 0
                : s[k] == kSent ? kH264ScalingListPresent
                                : kH264ScalingListPresent | kH264ScalingListUseDefault;
      *pFlags = p[k] == kAbsent ? 0
                : p[k] == kSent ? kH264ScalingListPresent
                                : kH264ScalingListPresent | kH264ScalingListUseDefault;
      for (int e = 0; e < 64; ++e) {
        if (k < 6 && e < 16) {
          sps.ScalingList4x4[k][e] = 100 + k;
          pps.ScalingList4x4[k][e] = 150 + k;
        } else if (k >= 6) {
          sps.ScalingList8x8[k - 6][e] = 100 + k;
          pps.ScalingList8x8[k - 6][e] = 150 + k;
        }
      }
    }
    h264_select_scaling_lists(pic);
    // The picture's order: 4x4 as the standard; 8x8 intra Y, Cb, Cr, inter Y, Cb, Cr.
    static const int kStandardOf[12] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 7, 9, 11};
    for (int q = 0; q < 12; ++q) {
      int k = kStandardOf[q];
      std::string expected = table72(k, spsMatrix, s, ppsMatrix, p);
      const int32_t* list = pic->scalingLists[q];
      int n = k < 6 ? 16 : 64;
      std::string got;
      if (std::all_of(list, list + n, [](int32_t x) { return x == 16; }))
        got = "F";
      else if (list[0] >= 150)
        got = "p" + std::to_string(list[0] - 150);
      else if (list[0] >= 100)
        got = "s" + std::to_string(list[0] - 100);
      else {
        const uint8_t* d[4] = {kH264Default4x4Intra, kH264Default4x4Inter, kH264Default8x8Intra,
                               kH264Default8x8Inter};
        for (int t = 0; t < 4; ++t)
          if (std::equal(list, list + n, d[t], [](int32_t a, uint8_t b) { return a == b; }) &&
              (t < 2) == (n == 16))
            got = "D" + std::to_string(t);
      }
      ASSERT_EQ(got, expected) << "trial " << trial << " list " << k;
    }
  }
}

// --- Set-up of a slice ------------------------------------------------------------------------

struct SetupFixture {
  std::unique_ptr<FrameStore> fs = std::make_unique<FrameStore>();
  std::unique_ptr<H264SliceRecord> slice = std::make_unique<H264SliceRecord>();
  H264SliceContext* context;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> inits;
  static SetupFixture* current;

  SetupFixture() {
    TestCore core;
    core->cabacInitContexts = [](uint8_t* states, int32_t type, int32_t idc, int32_t qp) {
      current->inits.emplace_back(type, idc, qp);
      std::memset(states, qp, kH264CabacContexts);
    };
    context = h264_slice_context_create(core.get());
    current = this;
    fs->sps = baseSps();
    H264PictureRecord* pic = &fs->pictures[0];
    pic->frameStore = fs.get();
    pic->pps = basePps();
    pic->pps.entropy_coding_mode_flag = 1;
    pic->widthMbs = 4;
    pic->mbRows = 3;
    pic->mbsExpected = 12;
    h264_select_scaling_lists(pic);
    std::memset(static_cast<void*>(slice.get()), 0, sizeof *slice);
    slice->picture = pic;
    slice->deblock = 1;
    static const uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    h264_bitreader_init(&slice->reader, bytes, 4);
  }
  ~SetupFixture() { h264_slice_context_destroy(context); }
  void run(int32_t type, int32_t qpDelta, int32_t idc) {
    slice->header.slice_type = type;
    slice->header.slice_qp_delta = qpDelta;
    slice->header.cabac_init_idc = idc;
    h264_setup_slice(context, slice.get(), 0);
  }
};
SetupFixture* SetupFixture::current = nullptr;

TEST(SliceSetupTest, TheCabacCacheRefillsExactlyWhenTypeQpOrInitIdcChange) {
  SetupFixture f;
  f.run(kH264SliceP, 0, 0);
  f.run(kH264SliceP, 0, 0);  // same key: copied
  f.run(kH264SliceP, 0, 1);  // cabac_init_idc changed
  f.run(kH264SliceP, 2, 1);  // QP changed
  f.run(kH264SliceB, 2, 1);  // another type: its own entry
  f.run(kH264SliceP, 2, 1);  // P's entry still holds this key
  f.run(kH264SliceI, 2, 0);
  f.run(kH264SliceI, 2, 2);    // I slices ignore cabac_init_idc
  f.run(kH264SliceI, -60, 0);  // below 0: initialised with QP 0
  std::vector<std::tuple<int32_t, int32_t, int32_t>> expected = {{0, 0, 26}, {0, 1, 26}, {0, 1, 28},
                                                                 {1, 1, 28}, {2, 0, 28}, {2, 0, 0}};
  EXPECT_EQ(f.inits, expected);
  EXPECT_EQ(f.context->cabacInits, 6u);
  EXPECT_EQ(f.context->cabacStates[0], 0);
  EXPECT_EQ(f.context->sliceQp, -34);
}

TEST(SliceSetupTest, TransformBypassKeepsTheStandardsTables) {
  SetupFixture f;
  f.run(kH264SliceI, 0, 0);
  int32_t normal = f.context->levelScale4x4[0][0][0];
  SetupFixture g;
  g.fs->sps.qpprime_y_zero_transform_bypass_flag = 1;
  g.run(kH264SliceI, 0, 0);
  EXPECT_EQ(g.context->levelScale4x4[0][0][0], normal);
  EXPECT_EQ(normal, 160);
}

TEST(SliceSetupTest, DeblockingModeFromTheSliceAndTheSettings) {
  SetupFixture f;
  f.slice->header.disable_deblocking_filter_idc = 0;
  f.run(kH264SliceI, 0, 0);
  EXPECT_EQ(f.context->deblockMode, 1);
  EXPECT_EQ(f.context->bsDefault[0][0], 3);
  f.slice->header.disable_deblocking_filter_idc = 2;
  f.run(kH264SliceP, 0, 0);
  EXPECT_EQ(f.context->deblockMode, 3);
  EXPECT_EQ(f.context->bsDefault[0][0], 0);
  f.slice->header.disable_deblocking_filter_idc = 1;
  f.run(kH264SliceP, 0, 0);
  EXPECT_EQ(f.context->deblockMode, 0);
  f.slice->header.disable_deblocking_filter_idc = 0;
  f.slice->deblock = 0;  // the deblocking-mode setting leaves this picture out
  f.run(kH264SliceP, 0, 0);
  EXPECT_EQ(f.context->deblockMode, 0);
}

TEST(SliceSetupTest, TheSliceGroupIdentifiersOfAPictureAreSizedByItsMapUnits) {
  TestCore core;
  H264Sps sps = baseSps();  // 12 map units
  H264Pps pps = basePps();
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 6;
  uint8_t ids[12] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
  pps.slice_group_id = ids;
  core->activeSps = &sps;
  core->activePps = &pps;
  auto fs = std::make_unique<FrameStore>();
  H264PictureRecord* pic = &fs->pictures[0];
  pic->frameStore = fs.get();
  fs->sps = sps;
  ASSERT_EQ(h264_picture_copy_pps(core.get(), pic), 1);
  EXPECT_EQ(pic->sliceGroupIdBytes, 12);
  EXPECT_EQ(std::memcmp(pic->sliceGroupIds, ids, 12), 0);
  EXPECT_EQ(pic->pps.slice_group_id, pic->sliceGroupIds);
  // A larger picture gets a larger block.
  sps.pic_width_in_mbs_minus1 = 255;
  sps.pic_height_in_map_units_minus1 = 143;  // 36864 map units
  std::vector<uint8_t> big(36864, 1);
  pps.slice_group_id = big.data();
  ASSERT_EQ(h264_picture_copy_pps(core.get(), pic), 1);
  EXPECT_EQ(pic->sliceGroupIdBytes, 36864);
  EXPECT_EQ(pic->sliceGroupIds[36863], 1);
  h264_aligned_free(pic->sliceGroupIds);
}

}  // namespace
