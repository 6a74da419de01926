// Slice groups (map types 0 to 6) in streams written here, which x264 cannot make: an IDR
// picture of I_PCM macroblocks whose samples name their macroblock address, one slice a slice
// group, the slices out of order, then a P picture of P_Skip macroblocks in the same groups.
// The known pictures: every macroblock at its address, and the P picture a copy of the first
// (the loop filter leaves both unchanged: I_PCM has QP 0, and skipped macroblocks of one
// reference and motion have no edges to filter). Single-threaded and as picture jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../TestStreams.h"
#include "FlatTestSupport.h"
#include "h264test/H264TestDecoder.h"

namespace {

constexpr int kGroupWidthMbs = 4;
constexpr int kGroupHeightMbs = 3;
constexpr int kGroupMbs = kGroupWidthMbs * kGroupHeightMbs;

uint8_t lumaOf(int mb, int x, int y) { return uint8_t(mb * 20 + x * 3 + y * 5); }
uint8_t cbOf(int mb, int x, int y) { return uint8_t(mb * 7 + x + 2 * y + 100); }
uint8_t crOf(int mb, int x, int y) { return uint8_t(mb * 11 + 2 * x + y + 50); }

struct MapCase {
  const char* what;
  int groups;
  int mapType;
  std::vector<int> map;  // the slice group of each macroblock, worked out from clause 8.2.2
  void (*configure)(H264Pps& pps, H264SliceHeader& h);
};

std::vector<uint8_t> sliceGroupStream(const MapCase& c, std::vector<uint8_t>& explicitIds) {
  H264Sps sps = baseSps();
  sps.profile_idc = 66;
  sps.pic_width_in_mbs_minus1 = kGroupWidthMbs - 1;
  sps.pic_height_in_map_units_minus1 = kGroupHeightMbs - 1;
  H264Pps pps = basePps();
  pps.num_slice_groups_minus1 = c.groups - 1;
  pps.slice_group_map_type = c.mapType;
  H264SliceHeader shared = baseSlice(kH264SliceI, true);
  if (c.mapType == 6) {
    explicitIds.assign(c.map.begin(), c.map.end());
    pps.pic_size_in_map_units_minus1 = kGroupMbs - 1;
    pps.slice_group_id = explicitIds.data();
  }
  if (c.configure) c.configure(pps, shared);
  std::vector<std::vector<uint8_t>> units = {spsUnit(sps), ppsUnit(pps, 1, false)};
  for (int picture = 0; picture < 2; ++picture) {
    // The slices in reverse group order.
    for (int g = c.groups - 1; g >= 0; --g) {
      std::vector<int> mbs;
      for (int a = 0; a < kGroupMbs; ++a)
        if (c.map[std::size_t(a)] == g) mbs.push_back(a);
      if (mbs.empty()) continue;
      H264SliceHeader h = baseSlice(picture == 0 ? kH264SliceI : kH264SliceP, picture == 0);
      h.slice_group_change_cycle = shared.slice_group_change_cycle;
      h.first_mb_in_slice = mbs[0];
      h.frame_num = picture;
      h.pic_order_cnt_lsb = 2 * picture;
      h.disable_deblocking_filter_idc = 0;
      BitWriter w;
      w.u(8, picture == 0 ? 0x65 : 0x41);
      writeSliceHeader(w, h, sps, pps);
      if (picture == 0) {
        for (int a : mbs) {
          w.ue(25);  // I_PCM
          w.align();
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) w.u(8, lumaOf(a, x, y));
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) w.u(8, cbOf(a, x, y));
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) w.u(8, crOf(a, x, y));
        }
      } else {
        w.ue(uint64_t(mbs.size()));  // mb_skip_run over the whole group
      }
      units.push_back(w.trailing().data());
    }
  }
  return codectest::annexB(units);
}

void expectKnownPicture(const H264DecodedPicture& p, const std::string& what) {
  ASSERT_EQ(p.width, 16 * kGroupWidthMbs) << what;
  ASSERT_EQ(p.height, 16 * kGroupHeightMbs) << what;
  EXPECT_FALSE(p.damaged) << what;
  for (int a = 0; a < kGroupMbs; ++a) {
    int mx = a % kGroupWidthMbs, my = a / kGroupWidthMbs;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(p.y[std::size_t((16 * my + y) * p.width + 16 * mx + x)], lumaOf(a, x, y))
            << what << " macroblock " << a;
    int cw = p.width / 2;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        std::size_t i = std::size_t((8 * my + y) * cw + 8 * mx + x);
        ASSERT_EQ(p.u[i], cbOf(a, x, y)) << what << " Cb of macroblock " << a;
        ASSERT_EQ(p.v[i], crOf(a, x, y)) << what << " Cr of macroblock " << a;
      }
  }
}

TEST(SliceGroupTest, EveryMapTypeGivesTheKnownPictures) {
  const MapCase cases[] = {
      {"type 0, runs 2 and 1", 2, 0, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
       [](H264Pps& p, H264SliceHeader&) {
         p.run_length_minus1[0] = 1;
         p.run_length_minus1[1] = 0;
       }},
      {"type 1, dispersed", 2, 1, {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1}, nullptr},
      {"type 1, three groups", 3, 1, {0, 1, 2, 0, 1, 2, 0, 1, 0, 1, 2, 0}, nullptr},
      {"type 2, a foreground box", 2, 2, {1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1},
       [](H264Pps& p, H264SliceHeader&) {
         p.top_left[0] = 5;
         p.bottom_right[0] = 10;
       }},
      {"type 3, box-out of 5", 2, 3, {1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1},
       [](H264Pps& p, H264SliceHeader& h) {
         p.slice_group_change_direction_flag = 0;
         p.slice_group_change_rate_minus1 = 0;
         h.slice_group_change_cycle = 5;
       }},
      {"type 4, raster scan of 5", 2, 4, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1},
       [](H264Pps& p, H264SliceHeader& h) {
         p.slice_group_change_rate_minus1 = 0;
         h.slice_group_change_cycle = 5;
       }},
      {"type 4, reversed", 2, 4, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},
       [](H264Pps& p, H264SliceHeader& h) {
         p.slice_group_change_direction_flag = 1;
         p.slice_group_change_rate_minus1 = 1;
         h.slice_group_change_cycle = 3;
       }},
      {"type 5, wipe of 5", 2, 5, {0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1},
       [](H264Pps& p, H264SliceHeader& h) {
         p.slice_group_change_rate_minus1 = 0;
         h.slice_group_change_cycle = 5;
       }},
      {"type 6, explicit", 3, 6, {2, 0, 1, 1, 0, 2, 2, 0, 1, 0, 2, 1}, nullptr},
  };
  for (const MapCase& c : cases) {
    std::vector<uint8_t> ids;
    std::vector<uint8_t> stream = sliceGroupStream(c, ids);
    for (int32_t slots : {0, 2}) {
      H264TestDecoder decoder(flattest::macroblockDecoding(slots));
      decoder.decode(stream, 97);
      std::string what = std::string(c.what) + (slots ? ", picture jobs" : "");
      ASSERT_EQ(decoder.pictures().size(), 2u) << what;
      expectKnownPicture(decoder.pictures()[0], what + ", I_PCM picture");
      expectKnownPicture(decoder.pictures()[1], what + ", P_Skip picture");
    }
  }
}

}  // namespace
