// The picture decoding driver, the fetch and the core reset on hand-made streams (parameter
// sets and slice headers written by TestStreams; the stand-in slice decoding of the test
// support decodes no slice data), and the corrupted-stream runs through the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "TestCore.h"
#include "TestStreams.h"
#include "codectest/BitWriter.h"
#include "codectest/FixtureFiles.h"
#include "H264CoreSettings.h"
#include "H264Driver.h"
#include "H264PictureStore.h"
#include "H264Splitter.h"
#include "h264test/H264TestDecoder.h"
#include "common/TspAllocationProbe.h"

namespace {

using codectest::annexB;

struct Stream {
  H264Sps sps = baseSps();
  H264Pps pps = basePps();
  std::vector<std::vector<uint8_t>> units;
  int32_t lsb = 0;

  Stream() { sps.max_num_ref_frames = 2; }
  void sets() {
    units.push_back(spsUnit(sps));
    units.push_back(ppsUnit(pps));
  }
  // One picture of one slice (or a field of one).
  H264SliceHeader slice(int32_t type, bool idr, int32_t frameNum, int32_t ref = 1) {
    H264SliceHeader h = baseSlice(type, idr);
    h.header.nal_ref_idc = ref;
    h.frame_num = frameNum;
    h.pic_order_cnt_lsb = lsb;
    lsb = (lsb + 2) % 64;
    return h;
  }
  void add(const H264SliceHeader& h) { units.push_back(sliceUnit(h, sps, pps)); }
  std::vector<uint8_t> bytes() const { return annexB(units); }
};

H264TestDecoder::Options options(int32_t skipMode = 0) {
  H264TestDecoder::Options o;
  o.skipMode = skipMode;
  return o;
}

TEST(DriverTest, AStreamOfIAndPPicturesComesOutInOrderAndUndamaged) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  for (int32_t fn = 1; fn < 5; ++fn) s.add(s.slice(kH264SliceP, false, fn));
  H264TestDecoder d;
  d.decode(s.bytes());
  ASSERT_EQ(d.pictures().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d.pictures()[i].decodeIndex, i);
    EXPECT_EQ(d.pictures()[i].damaged, 0) << i;
    EXPECT_EQ(d.pictures()[i].width, 64);
    EXPECT_EQ(d.pictures()[i].y[0], i);  // the stand-in's decode index
  }
  // Each picture passed the decode-order queue and the finished list before display.
  std::vector<int32_t> pictureCodes;
  for (int32_t c : d.fetchCodes())
    if (c >= kH264FetchDisplay) pictureCodes.push_back(c);
  EXPECT_EQ(std::count(pictureCodes.begin(), pictureCodes.end(), kH264FetchDecodeOrder), 5);
  EXPECT_EQ(std::count(pictureCodes.begin(), pictureCodes.end(), kH264FetchFinished), 5);
}

TEST(DriverTest, ACoreWithoutSliceDecodingRefusesEverySliceAndItsPicturesComeOutDamaged) {
  // Without the slice decoding, and a CABAC stream without the CABAC initialisation.
  for (bool cabac : {false, true}) {
    Stream s;
    s.pps.entropy_coding_mode_flag = cabac;
    s.sets();
    s.add(s.slice(kH264SliceI, true, 0));
    for (int32_t fn = 1; fn < 4; ++fn) s.add(s.slice(kH264SliceP, false, fn));
    H264TestDecoder d;
    if (cabac)
      d.core()->cabacInitContexts = nullptr;
    else
      d.core()->decodeSliceData = nullptr;
    d.decode(s.bytes());
    ASSERT_EQ(d.pictures().size(), 4u) << cabac;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(d.pictures()[i].decodeIndex, i) << cabac;
      EXPECT_EQ(d.pictures()[i].damaged, 1) << cabac << " " << i;
    }
  }
}

TEST(DriverTest, SlicesOfAPictureShareItsFrameStoreAndCoverIt) {
  Stream s;
  s.sets();
  for (int32_t first : {0, 5, 9}) {
    H264SliceHeader h = s.slice(kH264SliceI, true, 0);
    s.lsb = 0;
    h.pic_order_cnt_lsb = 0;
    h.first_mb_in_slice = first;
    s.add(h);
  }
  H264TestDecoder d;
  d.decode(s.bytes());
  ASSERT_EQ(d.pictures().size(), 1u);
  EXPECT_EQ(d.pictures()[0].damaged, 0);
}

TEST(DriverTest, APictureWhoseSlicesMissMacroblocksIsDamaged) {
  Stream s;
  s.sets();
  H264SliceHeader h = s.slice(kH264SliceI, true, 0);
  h.first_mb_in_slice = 4;  // macroblocks 0 to 3 never arrive
  s.add(h);
  H264TestDecoder d;
  d.decode(s.bytes());
  ASSERT_EQ(d.pictures().size(), 1u);
  EXPECT_EQ(d.pictures()[0].damaged, 1);
}

TEST(DriverTest, FieldsOfOppositeParityShareAFrameStore) {
  Stream s;
  s.sps.frame_mbs_only_flag = 0;
  s.sps.pic_height_in_map_units_minus1 = 1;  // 4 macroblock rows per frame
  s.sets();
  for (int32_t fn = 0; fn < 3; ++fn) {
    for (int32_t bottom : {0, 1}) {
      H264SliceHeader h =
          s.slice(fn == 0 && !bottom ? kH264SliceI : kH264SliceP, fn == 0 && !bottom, fn);
      h.field_pic_flag = 1;
      h.bottom_field_flag = bottom;
      s.add(h);
    }
  }
  H264TestDecoder d;
  d.decode(s.bytes());
  ASSERT_EQ(d.pictures().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.pictures()[i].structure, 1);
    EXPECT_EQ(d.pictures()[i].decodeIndex, i);
    EXPECT_EQ(d.pictures()[i].damaged, 0);
    // Both fields were written: top field line 0 and bottom field line 1.
    EXPECT_EQ(d.pictures()[i].y[0], i);
    EXPECT_EQ(d.pictures()[i].y[64], i);
  }
}

TEST(DriverTest, AFieldOfAParityAlreadyDecodedIsDroppedAfterANonVclUnit) {
  Stream s;
  s.sps.frame_mbs_only_flag = 0;
  s.sps.pic_height_in_map_units_minus1 = 1;
  s.sets();
  H264SliceHeader top = s.slice(kH264SliceI, true, 0);
  top.field_pic_flag = 1;
  s.add(top);
  s.units.push_back({0x09, 0xF0});  // access unit delimiter: the top field is closed
  H264SliceHeader again = top;
  again.first_mb_in_slice = 1;
  s.add(again);  // a further top-field slice of frame_num 0: dropped
  H264SliceHeader bottom = top;
  bottom.header.nal_unit_type = 1;
  bottom.header.idr_flag = 0;
  bottom.slice_type = kH264SliceP;
  bottom.bottom_field_flag = 1;
  s.add(bottom);  // the bottom field joins the frame store
  H264TestDecoder d;
  d.decode(s.bytes());
  ASSERT_EQ(d.pictures().size(), 2u);
  EXPECT_EQ(d.pictures()[0].structure, 1);
}

TEST(DriverTest, TheFinishedListAndDisplayQueueDeferTheNextPicture) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  s.add(s.slice(kH264SliceP, false, 1));
  std::vector<uint8_t> bytes = s.bytes();
  H264TestDecoder::Options o;
  H264TestDecoder d(o);
  H264CoreContext* core = d.core();
  // Feed by hand, without draining, up to the second slice's end.
  std::vector<uint8_t> withEnd = bytes;
  withEnd.insert(withEnd.end(), {0, 0, 1});
  const uint8_t* p = withEnd.data();
  uint32_t left = uint32_t(withEnd.size());
  while (left > 0) {
    uint32_t consumed = 0;
    int32_t ready = h264_split_annexb(core, p, left, &consumed);
    p += consumed;
    left -= consumed;
    if (ready) {
      h264_decode_nal(core);
      if (core->pendingBegin) break;
    }
  }
  // The second picture waits for the caller to take the first from the finished list.
  ASSERT_EQ(core->pendingBegin, 1);
  std::vector<int32_t> codes;
  for (int32_t code; (code = h264_fetch_event(core)) != 0;) codes.push_back(code);
  // The stream events come first, then the finished picture before its decode-order entry.
  EXPECT_EQ(codes, (std::vector<int32_t>{int32_t(kH264EventSps | kH264EventPps), kH264FetchFinished,
                                         kH264FetchDecodeOrder}));
  // The next driver call begins the picture without new data.
  uint32_t consumed = 99;
  EXPECT_EQ(h264_split_annexb(core, p, 0, &consumed), 1);
  EXPECT_EQ(consumed, 0u);
  h264_decode_nal(core);
  EXPECT_EQ(core->pendingBegin, 0);
  EXPECT_NE(core->openPicture, nullptr);
}

TEST(DriverTest, AnAccessUnitDelimiterClosesThePictureAtItsHeaderByte) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  std::vector<uint8_t> bytes = s.bytes();
  bytes.insert(bytes.end(), {0, 0, 0, 1, 0x09});  // only the delimiter's header byte
  H264TestDecoder d;
  d.feed(bytes.data(), bytes.size());
  EXPECT_EQ(d.core()->openPicture, nullptr);
  EXPECT_EQ(std::count(d.fetchCodes().begin(), d.fetchCodes().end(), kH264FetchFinished), 1);
}

TEST(FetchTest, EventsComeBeforePicturesAndASecondFetchReleasesTheFirst) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  H264TestDecoder::Options o;
  o.outputImmediately = 1;
  H264TestDecoder d(o);
  std::vector<uint8_t> bytes = s.bytes();
  H264CoreContext* core = d.core();
  uint32_t consumed = 0;
  const uint8_t* p = bytes.data();
  uint32_t left = uint32_t(bytes.size());
  while (left > 0) {
    int32_t ready = h264_split_annexb(core, p, left, &consumed);
    p += consumed;
    left -= consumed;
    if (ready) h264_decode_nal(core);
  }
  static const uint8_t kEnd[3] = {0, 0, 1};
  h264_split_annexb(core, kEnd, 3, &consumed);
  h264_decode_nal(core);
  h264_core_flush(core, 0);
  EXPECT_EQ(h264_fetch_event(core), int32_t(kH264EventSps | kH264EventPps));
  EXPECT_EQ(h264_fetch_event(core), kH264FetchFinished);
  FrameStore* first = core->fetchedStore;
  ASSERT_NE(first, nullptr);
  int32_t holds = first->holdCount;
  // Get type 4 twice: the same store, a hold for each.
  FrameStore* got[2] = {};
  ASSERT_EQ(h264_core_get(core, int32_t(H264GetType::kFrameStore), &got[0]), 1);
  ASSERT_EQ(h264_core_get(core, int32_t(H264GetType::kFrameStore), &got[1]), 1);
  EXPECT_EQ(got[0], first);
  EXPECT_EQ(got[1], first);
  EXPECT_EQ(first->holdCount, holds + 2);
  h264_fs_release(got[0]);
  h264_fs_release(got[1]);
  EXPECT_EQ(h264_fetch_event(core), kH264FetchDecodeOrder);
  EXPECT_EQ(first->holdCount, holds - 1);  // the finished list's hold went with the fetch
  EXPECT_EQ(h264_fetch_event(core), kH264FetchDisplay);
  EXPECT_EQ(h264_fetch_event(core), 0);
  EXPECT_EQ(h264_core_get(core, int32_t(H264GetType::kFrameStore), &got[0]), 0);
}

// Decodes `bytes` without ending the stream and returns how many pictures were displayed.
int displayedWhileOpen(const std::vector<uint8_t>& bytes, const H264TestDecoder::Options& o) {
  H264TestDecoder d(o);
  d.feed(bytes.data(), bytes.size());
  static const uint8_t kEnd[3] = {0, 0, 1};
  d.feed(kEnd, 3);
  return int(d.pictures().size());
}

TEST(FetchTest, DisplayPicturesWaitWhileAFrameStoreIsFreeUnlessASettingSaysOtherwise) {
  Stream s;
  s.sps.level_idc = 10;  // 396 macroblocks of buffer: one frame of 20 x 15
  s.sps.pic_width_in_mbs_minus1 = 19;
  s.sps.pic_height_in_map_units_minus1 = 14;
  s.sps.max_num_ref_frames = 1;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  for (int32_t fn = 1; fn < 4; ++fn) s.add(s.slice(kH264SliceP, false, fn));
  std::vector<uint8_t> bytes = s.bytes();
  H264TestDecoder::Options o;
  o.minFrameStores = 8;  // frame stores stay free
  o.keepPlanes = false;
  // Pictures 0, 1 and 2 reach the display queue as the next pictures are stored.
  EXPECT_EQ(displayedWhileOpen(bytes, o), 0);
  o.setting14 = 1;
  EXPECT_EQ(displayedWhileOpen(bytes, o), 2);
  o.setting14 = 0;
  o.outputImmediately = 1;
  EXPECT_EQ(displayedWhileOpen(bytes, o), 3);
  // Without free stores the queue is not held back.
  o.outputImmediately = 0;
  o.minFrameStores = 0;
  EXPECT_GE(displayedWhileOpen(bytes, o), 1);
}

TEST(FetchTest, InDelayedModeAPictureIsShownAfterJobSlotsMinusOneMorePictures) {
  H264TestDecoder::Options o;
  o.multithreaded = 1;
  o.jobSlots = 4;
  o.outputImmediately = 1;
  H264TestDecoder d(o);
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  for (int32_t fn = 1; fn < 8; ++fn) s.add(s.slice(kH264SliceP, false, fn));
  std::vector<uint8_t> bytes = s.bytes();
  // Feed unit by unit and count displayed pictures after each slice.
  std::vector<int> shown;
  std::size_t start = 0;
  for (std::size_t i = 4; i <= bytes.size(); ++i) {
    bool boundary =
        i == bytes.size() || (bytes[i] == 0 && i + 3 < bytes.size() && bytes[i + 1] == 0 &&
                              bytes[i + 2] == 0 && bytes[i + 3] == 1);
    if (!boundary) continue;
    d.feed(bytes.data() + start, i - start);
    start = i;
    shown.push_back(int(d.pictures().size()));
  }
  // Units: SPS, PPS, then slices 0..7. Picture n is stored when slice n + 1 begins it at tick
  // n + 2 (ticks count pictures begun); it is shown once the tick reaches its stamp + 3.
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown[2], 0);
  EXPECT_EQ(shown[5], 0);
  EXPECT_GE(shown[9], 1);
  int lag = 0;
  for (std::size_t k = 2; k < shown.size(); ++k)
    if (shown[k] == 0) ++lag;
  EXPECT_EQ(lag, 5);  // slices 0..4 begin pictures before picture 0 comes out
  d.finish();
  EXPECT_EQ(d.pictures().size(), 8u);
}

TEST(FetchTest, DroppingWithAllZeroStopsAtTheFirstFreeStore) {
  auto* store = h264_dpb_create();
  store->preparedStores = 3;
  FrameStore* a = h264_dpb_take_free_store(store, 3);
  FrameStore* b = h264_dpb_take_free_store(store, 3);
  FrameStore* c = h264_dpb_take_free_store(store, 3);
  for (FrameStore* fs : {a, b, c}) {
    h264_queue_push(&store->display, fs);
    h264_fs_release(fs);  // only the queue holds them
  }
  h264_dpb_drop_pending(store, 0);
  EXPECT_EQ(store->display.count, 2);  // one release freed a store: dropping stopped
  h264_dpb_drop_pending(store, 1);
  EXPECT_EQ(store->display.count, 0);
  h264_dpb_destroy(nullptr, store);
}

TEST(CoreResetTest, KeepsOnlyTheLastParameterSets) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  H264TestDecoder d;
  d.decode(s.bytes());
  ASSERT_EQ(d.pictures().size(), 1u);
  H264CoreContext* core = d.core();
  // A second PPS in another slot, then the reset.
  H264Pps other = s.pps;
  other.pic_parameter_set_id = 3;
  TestCore scratch;
  (void)scratch;
  std::vector<uint8_t> ppsBytes = annexB({ppsUnit(other), ppsUnit(s.pps)});
  ppsBytes.insert(ppsBytes.end(), {0, 0, 1});
  d.feed(ppsBytes.data(), ppsBytes.size());
  h264_core_reset(core);
  EXPECT_EQ(core->dpb, nullptr);
  EXPECT_EQ(core->pps[3].pic_parameter_set_id, -1);
  EXPECT_EQ(core->pps[0].pic_parameter_set_id, 0);
  EXPECT_EQ(core->sps[0].slot_index, 0);
  h264_core_init_settings(core, 0);
  int32_t one = 1;
  h264_core_set(core, int32_t(H264SetType::kPictureMemory), &one, 4);
  // The next slices of the stream activate without new parameter sets.
  Stream more;
  more.add(more.slice(kH264SliceI, true, 0));
  more.add(more.slice(kH264SliceP, false, 1));
  H264TestDecoder* same = &d;
  same->decode(more.bytes());
  EXPECT_EQ(d.pictures().size(), 3u);
}

TEST(SkipRulesTest, UnsupportedStreamsGiveNoPicturesAndSayWhy) {
  Stream s;
  s.sps.profile_idc = 122;
  s.sps.chroma_format_idc = 2;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  H264TestDecoder d;
  d.decode(s.bytes());
  EXPECT_TRUE(d.pictures().empty());
  int32_t status = -1;
  h264_core_get(d.core(), int32_t(H264GetType::kActivationStatus), &status);
  EXPECT_EQ(status, kH264StatusChroma422);
}

TEST(SkipRulesTest, SkipModesLeaveTheirPicturesUndecodedInOutputOrder) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  s.add(s.slice(kH264SliceP, false, 1));
  s.add(s.slice(kH264SliceB, false, 2, 0));
  s.add(s.slice(kH264SliceP, false, 2));
  for (int32_t mode : {1, 2, 3, 4}) {
    SCOPED_TRACE("skip mode " + std::to_string(mode));
    H264TestDecoder d(options(mode));
    d.decode(s.bytes());
    ASSERT_EQ(d.pictures().size(), 4u);
    std::vector<int32_t> skipped;
    for (const auto& p : d.pictures()) skipped.push_back(p.notDecoded);
    std::vector<int32_t> expected = mode == 1   ? std::vector<int32_t>{0, 0, 1, 0}
                                    : mode == 2 ? std::vector<int32_t>{0, 1, 1, 1}
                                    : mode == 3 ? std::vector<int32_t>{1, 1, 1, 1}
                                                : std::vector<int32_t>{0, 0, 1, 0};
    EXPECT_EQ(skipped, expected);
  }
}

TEST(DriverTest, The1025thSliceOfAPictureIsDropped) {
  Stream s;
  s.sps.pic_width_in_mbs_minus1 = 39;
  s.sps.pic_height_in_map_units_minus1 = 29;  // 1200 macroblocks
  s.sets();
  for (int32_t first = 0; first < 1100; ++first) {
    H264SliceHeader h = s.slice(kH264SliceI, true, 0);
    h.pic_order_cnt_lsb = 0;
    h.first_mb_in_slice = first;
    s.add(h);
  }
  H264TestDecoder::Options o;
  o.keepPlanes = false;
  H264TestDecoder d(o);
  d.feed(s.bytes().data(), s.bytes().size());
  ASSERT_NE(d.core()->openPicture, nullptr);
  static const uint8_t kEnd[3] = {0, 0, 1};
  d.feed(kEnd, 3);
  EXPECT_EQ(d.core()->openPicture->sliceCount, kH264MaxSlicesPerPicture);
  d.finish();
  EXPECT_EQ(d.pictures().size(), 1u);
}

TEST(DriverTest, AFlushWithResetForgetsTheCleanStart) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  s.add(s.slice(kH264SliceP, false, 1));
  H264TestDecoder d;
  d.decode(s.bytes());
  h264_core_flush(d.core(), 1);
  d.drain();
  Stream more;
  more.lsb = 4;
  more.add(more.slice(kH264SliceP, false, 2));
  more.add(more.slice(kH264SliceI, false, 3));
  more.add(more.slice(kH264SliceP, false, 4));
  d.decode(more.bytes());
  ASSERT_EQ(d.pictures().size(), 5u);
  EXPECT_EQ(d.pictures()[0].damaged, 0);
  EXPECT_EQ(d.pictures()[1].damaged, 0);
  // After the reset no picture is a clean start: P pictures are damaged, the I picture not.
  EXPECT_EQ(d.pictures()[2].damaged, 1);
  EXPECT_EQ(d.pictures()[3].damaged, 0);
  EXPECT_EQ(d.pictures()[4].damaged, 1);
}

TEST(DriverTest, ABufferingPeriodNamingAnEmptySlotLeavesTheActiveSps) {
  Stream s;
  s.units.push_back(spsUnit(s.sps));
  s.units.push_back(ppsUnit(s.pps));
  BitWriter w;
  w.ue(5);  // seq_parameter_set_id 5: no such set
  std::vector<uint8_t> payload = w.trailing().data();
  std::vector<uint8_t> sei = {0x06, 0x00, uint8_t(payload.size())};
  sei.insert(sei.end(), payload.begin(), payload.end());
  sei.push_back(0x80);
  s.units.push_back(sei);
  H264TestDecoder d;
  std::vector<uint8_t> bytes = annexB(s.units);
  d.feed(bytes.data(), bytes.size());
  static const uint8_t kEnd[3] = {0, 0, 1};
  d.feed(kEnd, 3);
  EXPECT_EQ(d.core()->activeSps, nullptr);
  s.units.clear();
  s.add(s.slice(kH264SliceI, true, 0));
  d.decode(s.bytes());
  EXPECT_EQ(d.core()->activeSps, &d.core()->sps[0]);
  EXPECT_EQ(d.pictures().size(), 1u);
}

TEST(DriverTest, QueryEightOfAFieldPairWithTheBottomFieldFirst) {
  Stream s;
  s.sps.frame_mbs_only_flag = 0;
  s.sps.pic_height_in_map_units_minus1 = 1;
  s.sets();
  H264SliceHeader bottom = s.slice(kH264SliceI, true, 0);
  bottom.field_pic_flag = 1;
  bottom.bottom_field_flag = 1;
  bottom.pic_order_cnt_lsb = 0;
  s.add(bottom);
  H264SliceHeader top = bottom;
  top.header.nal_unit_type = 1;
  top.header.idr_flag = 0;
  top.bottom_field_flag = 0;
  top.pic_order_cnt_lsb = 1;
  s.add(top);
  H264TestDecoder::Options o;
  o.outputImmediately = 1;
  H264TestDecoder d(o);
  d.feed(s.bytes().data(), s.bytes().size());
  static const uint8_t kEnd[3] = {0, 0, 1};
  d.feed(kEnd, 3);
  h264_core_flush(d.core(), 0);
  int32_t value = 0;
  FrameStore* fs = &d.core()->dpb->mainPool[0];
  ASSERT_EQ(h264_query_frame_store(fs, 8, &value), 1);
  EXPECT_EQ(value, 4);  // bottom POC below top POC
  ASSERT_EQ(h264_query_frame_store(fs, 7, &value), 1);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(h264_query_frame_store(fs, 16, &value), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(h264_query_frame_store(fs, 19, &value), 0);
  d.drain();
}

TEST(DriverTest, ExhaustedMemoryAtAnyPointLosesNoBlockAndNeverFaults) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  for (int32_t fn = 1; fn < 6; ++fn) s.add(s.slice(kH264SliceP, false, fn));
  std::vector<uint8_t> bytes = s.bytes();
  long needed;
  {
    TspAllocationProbe counting;
    H264TestDecoder d;
    d.decode(bytes);
    ASSERT_EQ(d.pictures().size(), 6u);
    needed = counting.allocations();
  }
  for (long allowed = 0; allowed < needed; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    TspAllocationProbe probe(allowed);
    {
      H264TestDecoder d;
      d.decode(bytes);
      EXPECT_LE(d.pictures().size(), 6u);
    }
    EXPECT_EQ(probe.frees(), probe.allocations());
  }
}

// --- Corrupted streams ------------------------------------------------------------------------

class CorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override { CODECTEST_REQUIRE_FIXTURE("H264_ORDER_CORPUS", "order.list"); }
};

std::vector<uint8_t> orderStream(const std::string& name) {
  return readFile(codectest::fixtureFolder("H264_ORDER_CORPUS") + "/" + name + ".264");
}

TEST_F(CorruptionTest, DamagedStreamsDecodeWithoutFaultAndFlagTheirPictures) {
  std::mt19937 rng(7);
  for (const char* name : {"b3_pyramid_normal", "tff", "open_gop", "refs16_b", "slices4",
                           "conf_MR2_TANDBERG_E", "conf_CVFC1_Sony_C"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> clean = orderStream(name);
    ASSERT_FALSE(clean.empty());
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 < clean.size(); ++i)
      if (clean[i] == 0 && clean[i + 1] == 0 && clean[i + 2] == 1) starts.push_back(i);
    for (int variant = 0; variant < 4; ++variant) {
      std::vector<uint8_t> bytes = clean;
      switch (variant) {
        case 0: {  // dropped NAL units (slices among them)
          std::vector<uint8_t> out;
          for (std::size_t k = 0; k < starts.size(); ++k) {
            std::size_t end = k + 1 < starts.size() ? starts[k + 1] : clean.size();
            if (k > 4 && rng() % 5 == 0) continue;
            out.insert(out.end(), clean.begin() + std::ptrdiff_t(starts[k]),
                       clean.begin() + std::ptrdiff_t(end));
          }
          bytes = out;
          break;
        }
        case 1: bytes.resize(bytes.size() * 2 / 3); break;  // truncation
        case 2:                                             // bit flips
          for (int k = 0; k < 40; ++k)
            bytes[std::size_t(rng() % bytes.size())] ^= uint8_t(1u << (rng() % 8));
          break;
        case 3: {  // every unit cut to 12 bytes: headers that end early
          std::vector<uint8_t> out;
          for (std::size_t k = 0; k < starts.size(); ++k) {
            std::size_t end = k + 1 < starts.size() ? starts[k + 1] : clean.size();
            std::size_t len = end - starts[k];
            out.insert(out.end(), clean.begin() + std::ptrdiff_t(starts[k]),
                       clean.begin() + std::ptrdiff_t(starts[k] + std::min<std::size_t>(len, 12)));
          }
          bytes = out;
          break;
        }
      }
      H264TestDecoder d;
      d.decode(bytes, 1 + rng() % 5000);
      if (variant == 0) {
        // Pictures that lost slices or references are flagged.
        int damaged = 0;
        for (const auto& p : d.pictures()) damaged += p.damaged;
        EXPECT_GT(damaged, 0);
      }
    }
  }
}

TEST(FrameNumJumpTest, AJumpFillsAGapWhenAllowed) {
  Stream s;
  s.sps.gaps_in_frame_num_value_allowed_flag = 1;
  s.sps.log2_max_frame_num_minus4 = 2;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  s.add(s.slice(kH264SliceP, false, 1));
  s.add(s.slice(kH264SliceP, false, 5));  // 2, 3, 4 missing
  H264TestDecoder d;
  d.decode(s.bytes());
  ASSERT_EQ(d.pictures().size(), 3u);  // non-existing frames are never output
  H264CoreContext* core = d.core();
  int nonExisting = 0;
  for (const FrameStore& fs : core->dpb->gapPool)
    if (fs.holdCount > 0) ++nonExisting;
  EXPECT_EQ(nonExisting, 1);  // the sliding window (2 references) kept the newest
  for (const auto& p : d.pictures()) EXPECT_EQ(p.damaged, 0);
}

TEST(FrameNumJumpTest, AJumpTheStreamMayNotMakeFlagsThePicture) {
  Stream s;
  s.sets();
  s.add(s.slice(kH264SliceI, true, 0));
  s.add(s.slice(kH264SliceP, false, 1));
  s.add(s.slice(kH264SliceP, false, 5));  // frames 2 to 4 lost, gaps not allowed
  s.add(s.slice(kH264SliceP, false, 6));
  H264TestDecoder d;
  d.decode(s.bytes());
  ASSERT_EQ(d.pictures().size(), 4u);
  EXPECT_EQ(d.pictures()[1].damaged, 0);
  EXPECT_EQ(d.pictures()[2].damaged, 1);
}

}  // namespace
