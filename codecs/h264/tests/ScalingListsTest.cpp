#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "TestCore.h"
#include "codectest/FixtureFiles.h"
#include "TestStreams.h"
#include "H264AspectRatio.h"
#include "H264ScalingLists.h"

namespace {

// The zig-zag scan of an n x n block (raster index of scan position k), made by walking the
// anti-diagonals in alternate directions.
std::vector<int> zigzag(int n) {
  std::vector<int> order;
  for (int d = 0; d < 2 * n - 1; ++d) {
    for (int i = 0; i <= d; ++i) {
      int row = d % 2 ? i : d - i;
      int column = d - row;
      if (row < n && column < n) order.push_back(row * n + column);
    }
  }
  return order;
}

std::vector<int> raster(const uint8_t* list, int n) {
  std::vector<int> block(n * n);
  std::vector<int> scan = zigzag(n);
  for (int k = 0; k < n * n; ++k) block[scan[k]] = list[k];
  return block;
}

TEST(ScalingListsTest, DefaultMatricesAreSymmetricAndGrowWithFrequency) {
  for (auto [list, n] : {std::pair{kH264Default4x4Intra, 4}, std::pair{kH264Default4x4Inter, 4},
                         std::pair{kH264Default8x8Intra, 8}, std::pair{kH264Default8x8Inter, 8}}) {
    std::vector<int> m = raster(list, n);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        EXPECT_EQ(m[r * n + c], m[c * n + r]);
        if (c + 1 < n) {
          EXPECT_LE(m[r * n + c], m[r * n + c + 1]);
        }
      }
    }
  }
  // 4x4: a function of the anti-diagonal alone.
  std::vector<int> intra = raster(kH264Default4x4Intra, 4);
  EXPECT_EQ(intra[1 * 4 + 2], intra[3 * 4 + 0]);
}

H264ScalingMatrices resolve(const H264Sps& sps, const H264Pps* pps) {
  H264ScalingMatrices m;
  h264_resolve_scaling_lists(&sps, pps, &m);
  return m;
}

std::vector<int32_t> row(const int32_t* list, int n) {
  return std::vector<int32_t>(list, list + n);
}
std::vector<int32_t> row(const uint8_t* list, int n) {
  return std::vector<int32_t>(list, list + n);
}

TEST(ScalingListsTest, WithoutMatricesEverythingIsFlat) {
  H264ScalingMatrices m = resolve(baseSps(), nullptr);
  for (auto& list : m.list4x4) EXPECT_EQ(row(list, 16), std::vector<int32_t>(16, 16));
  for (auto& list : m.list8x8) EXPECT_EQ(row(list, 64), std::vector<int32_t>(64, 16));
}

TEST(ScalingListsTest, FallBackRuleAAtTheSequenceLevel) {
  H264Sps sps = baseSps();
  sps.seq_scaling_matrix_present_flag = 1;
  for (int j = 0; j < 16; ++j) sps.ScalingList4x4[1][j] = 50 + j;
  sps.scaling_list_flags_4x4[1] = kH264ScalingListPresent;
  sps.scaling_list_flags_4x4[4] = kH264ScalingListPresent | kH264ScalingListUseDefault;
  H264ScalingMatrices m = resolve(sps, nullptr);
  EXPECT_EQ(row(m.list4x4[0], 16), row(kH264Default4x4Intra, 16));
  EXPECT_EQ(row(m.list4x4[1], 16), row(sps.ScalingList4x4[1], 16));
  EXPECT_EQ(row(m.list4x4[2], 16), row(sps.ScalingList4x4[1], 16)) << "Cr falls back to Cb";
  EXPECT_EQ(row(m.list4x4[3], 16), row(kH264Default4x4Inter, 16));
  EXPECT_EQ(row(m.list4x4[5], 16), row(kH264Default4x4Inter, 16));
  EXPECT_EQ(row(m.list8x8[0], 64), row(kH264Default8x8Intra, 64));
  EXPECT_EQ(row(m.list8x8[1], 64), row(kH264Default8x8Inter, 64));
  EXPECT_EQ(row(m.list8x8[4], 64), row(kH264Default8x8Intra, 64)) << "Cr intra 8x8 falls back to Y";
}

TEST(ScalingListsTest, FallBackRuleBTakesTheSequenceLists) {
  H264Sps sps = baseSps();
  sps.seq_scaling_matrix_present_flag = 1;
  sps.scaling_list_flags_4x4[0] = kH264ScalingListPresent;
  sps.scaling_list_flags_8x8[1] = kH264ScalingListPresent;
  for (int j = 0; j < 16; ++j) sps.ScalingList4x4[0][j] = 30;
  for (int j = 0; j < 64; ++j) sps.ScalingList8x8[1][j] = 40;
  H264Pps pps = basePps();
  pps.pic_scaling_matrix_present_flag = 1;
  pps.transform_8x8_mode_flag = 1;
  pps.scaling_list_flags_4x4[3] = kH264ScalingListPresent;
  for (int j = 0; j < 16; ++j) pps.ScalingList4x4[3][j] = 60;
  H264ScalingMatrices m = resolve(sps, &pps);
  EXPECT_EQ(m.list4x4[0][5], 30) << "rule B: the sequence's list";
  EXPECT_EQ(m.list4x4[2][5], 30);
  EXPECT_EQ(m.list4x4[3][5], 60);
  EXPECT_EQ(m.list4x4[5][5], 60);
  EXPECT_EQ(m.list8x8[1][7], 40);
  EXPECT_EQ(m.list8x8[0][7], kH264Default8x8Intra[7]);
  // Without a sequence matrix the picture falls back to the defaults (rule A).
  sps.seq_scaling_matrix_present_flag = 0;
  m = resolve(sps, &pps);
  EXPECT_EQ(m.list4x4[0][5], kH264Default4x4Intra[5]);
  EXPECT_EQ(m.list8x8[1][7], kH264Default8x8Inter[7]);
  // A picture set without matrix takes the sequence's.
  pps.pic_scaling_matrix_present_flag = 0;
  sps.seq_scaling_matrix_present_flag = 1;
  m = resolve(sps, &pps);
  EXPECT_EQ(m.list4x4[3][5], kH264Default4x4Inter[5]);
}

// x264 was given our own matrices in raster order (cqm.cfg of the corpus); the parsed and
// resolved lists of its stream must be those matrices in zig-zag order.
TEST(ScalingListsTest, TheCorpusMatricesAreThoseGivenToTheEncoder) {
  CODECTEST_REQUIRE_FIXTURE("H264_CORPUS", "cqm.cfg");
  std::ifstream cfg(corpusDir() + "/cqm.cfg");
  ASSERT_TRUE(cfg.good());
  std::map<std::string, std::vector<int>> matrices;
  std::string current;
  for (std::string line; std::getline(cfg, line);) {
    if (line.find('=') != std::string::npos) {
      current = line.substr(0, line.find(' '));
      continue;
    }
    std::stringstream values(line);
    for (std::string v; std::getline(values, v, ',');) {
      if (!v.empty()) matrices[current].push_back(std::stoi(v));
    }
  }
  TestCore core;
  std::vector<Unit> units = splitStream(
      core.get(), readFile(corpusDir() + "/high_cabac2_8x8_cqm.264"), [] { return 4096u; });
  for (const Unit& unit : units) {
    if ((unit[0] & 0x1F) == 7 || (unit[0] & 0x1F) == 8) core.dispatch(unit);
  }
  H264ScalingMatrices m;
  h264_resolve_scaling_lists(&core->sps[0], &core->pps[0], &m);
  const char* names4[6] = {"INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV",
                           "INTER4X4_LUMA", "INTER4X4_CHROMAU", "INTER4X4_CHROMAV"};
  std::vector<int> scan4 = zigzag(4), scan8 = zigzag(8);
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 16; ++k)
      EXPECT_EQ(m.list4x4[i][k], matrices[names4[i]][scan4[k]]) << names4[i] << " " << k;
  }
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(m.list8x8[0][k], matrices["INTRA8X8_LUMA"][scan8[k]]) << k;
    EXPECT_EQ(m.list8x8[1][k], matrices["INTER8X8_LUMA"][scan8[k]]) << k;
  }
}

// A 4x4 list whose first delta_scale is `delta`, the other fifteen 0.
void writeListWithFirstDelta(BitWriter& w, int32_t delta) {
  w.flag(true).se(delta);
  for (int j = 1; j < 16; ++j) w.se(0);
}

TEST(ScalingListsTest, ADeltaScaleOutsideItsRangeRefusesTheList) {
  const std::pair<int32_t, int32_t> cases[] = {
      // delta, result
      {127, 0}, {-128, 0}, {-8, 1}, {128, -1}, {-129, -1}, {INT32_MAX, -1}, {INT32_MIN + 1, -1}};
  for (const auto& [delta, result] : cases) {
    BitWriter w;
    w.se(delta);
    for (int j = 1; j < 16; ++j) w.se(0);
    TestCore core;
    core.setReader(w.trailing().data());
    int32_t list[16] = {};
    EXPECT_EQ(h264_parse_scaling_list(&core->reader, list, 16), result) << delta;
    if (result == 0) {
      EXPECT_EQ(list[15], (8 + delta + 256) % 256) << delta;
    }
  }
}

// The same delta in the first list of an SPS (4:2:0 High, 4 x 3 macroblocks) and of a PPS.
TEST(ScalingListsTest, ADeltaScaleOutsideItsRangeRefusesTheSet) {
  for (int32_t delta : {127, -128, 128, -129, INT32_MAX}) {
    const bool valid = delta >= -128 && delta <= 127;
    BitWriter sps;
    sps.u(8, 0x67).u(8, 100).u(8, 0).u(8, 40).ue(0).ue(1).ue(0).ue(0).flag(false).flag(true);
    writeListWithFirstDelta(sps, delta);
    for (int i = 1; i < 8; ++i) sps.flag(false);
    sps.ue(0).ue(0).ue(0).ue(1).flag(false).ue(3).ue(2).flag(true).flag(true).flag(false);
    sps.flag(false).trailing();
    TestCore core;
    EXPECT_EQ(core.dispatch(sps.data()), valid ? kH264NalParameterSet : kH264NalDropped) << delta;
    EXPECT_EQ(core->sps[0].slot_index, valid ? 0 : -1) << delta;

    ASSERT_EQ(core.dispatch(spsUnit(baseSps())), kH264NalParameterSet);  // so the PPS has one
    BitWriter pps;
    pps.u(8, 0x68).ue(0).ue(0).flag(false).flag(false).ue(0).ue(0).ue(0).flag(false).u(2, 0);
    pps.se(0).se(0).se(0).flag(true).flag(false).flag(false).flag(false).flag(true);
    writeListWithFirstDelta(pps, delta);
    for (int i = 1; i < 6; ++i) pps.flag(false);
    pps.se(0).trailing();
    EXPECT_EQ(core.dispatch(pps.data()), valid ? kH264NalParameterSet : kH264NalDropped) << delta;
    EXPECT_EQ(core->pps[0].pic_parameter_set_id, valid ? 0 : -1) << delta;
  }
}

TEST(AspectRatioTest, TableE1) {
  int32_t w = 0, h = 0;
  std::set<std::pair<int, int>> seen;
  for (int idc = 1; idc <= 16; ++idc) {
    ASSERT_EQ(h264_sample_aspect_ratio(idc, &w, &h), 1);
    EXPECT_EQ(std::gcd(w, h), 1) << idc;
    EXPECT_TRUE(seen.insert({w, h}).second) << idc;
  }
  EXPECT_EQ(h264_sample_aspect_ratio(0, &w, &h), 0);
  EXPECT_EQ(h264_sample_aspect_ratio(17, &w, &h), 0);
  EXPECT_EQ(h264_sample_aspect_ratio(kH264ExtendedSar, &w, &h), 0);
  // The corpus stream that x264 made with --sar 64:33 signals it by its index.
  CODECTEST_REQUIRE_FIXTURE("H264_CORPUS", "vui_hrd.264");
  TestCore core;
  for (const Unit& unit :
       splitStream(core.get(), readFile(corpusDir() + "/vui_hrd.264"), [] { return 4096u; })) {
    if ((unit[0] & 0x1F) == 7) core.dispatch(unit);
  }
  const H264Vui& vui = core->sps[0].vui;
  ASSERT_EQ(vui.aspect_ratio_info_present_flag, 1);
  ASSERT_EQ(h264_sample_aspect_ratio(vui.aspect_ratio_idc, &w, &h), 1);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 33);
}

}  // namespace
