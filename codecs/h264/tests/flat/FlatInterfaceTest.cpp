// The decoder's flat interface as the transport-stream processor drives it: the DecoderOps
// sequences over the six entry-point sets against ffmpeg's decode, the event word, the
// control-code table, the sequence, picture and timing records, and the picture output in
// place and through the colour converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "../TestStreams.h"
#include "FlatTestSupport.h"
#include "H264DecoderHandle.h"
#include "codectest/FixtureFiles.h"
#include "convert/ColourConverter.h"
#include "H264CoreSettings.h"
#include "H264PictureStore.h"
#include "H264Sei.h"

using flattest::FlatPicture;
using flattest::FlatSession;

namespace {

constexpr const char* kFlatCorpus = "H264_FLAT_CORPUS";

std::string flatFile(const std::string& name) {
  EXPECT_TRUE(codectest::fixtureFilePresent(kFlatCorpus, name));
  return codectest::fixtureFolder(kFlatCorpus) + "/" + name;
}

std::vector<uint8_t> flatStream(const std::string& name) {
  return flattest::readFile(flatFile(name + ".264"));
}

// ffmpeg's frames of NAME.yuv against the pictures, in order.
void expectFfmpegPictures(const std::vector<FlatPicture>& pictures, const std::string& name,
                          int width, int height) {
  std::vector<uint8_t> yuv = flattest::readFile(flatFile(name + ".yuv"));
  std::size_t luma = std::size_t(width) * std::size_t(height);
  std::size_t chroma = std::size_t((width + 1) / 2) * std::size_t((height + 1) / 2);
  std::size_t frame = luma + 2 * chroma;
  ASSERT_EQ(pictures.size(), yuv.size() / frame) << name;
  for (std::size_t f = 0; f < pictures.size(); ++f) {
    const FlatPicture& p = pictures[f];
    ASSERT_EQ(p.width, width);
    ASSERT_EQ(p.height, height);
    const uint8_t* expected = yuv.data() + f * frame;
    EXPECT_TRUE(std::equal(p.y.begin(), p.y.end(), expected)) << name << " Y of frame " << f;
    EXPECT_TRUE(std::equal(p.cb.begin(), p.cb.end(), expected + luma)) << name << " Cb " << f;
    EXPECT_TRUE(std::equal(p.cr.begin(), p.cr.end(), expected + luma + chroma))
        << name << " Cr " << f;
  }
}

H264SubDecoder* subOf(H264Decoder* decoder, int index) { return &decoder->sub[index]; }

TEST(FlatInterfaceTest, DecoderOpsSequencesGiveFfmpegPicturesOverEverySet) {
  std::vector<uint8_t> stream = flatStream("ibp");
  std::vector<FlatPicture> first;
  for (int set = 1; set <= 6; ++set) {
    FlatSession session(set);
    ASSERT_TRUE(session.get());
    std::vector<FlatPicture> pictures = session.run(stream, 700);
    EXPECT_EQ(session.stalls, 0);
    if (set == 1) {
      expectFfmpegPictures(pictures, "ibp", 96, 64);
      ASSERT_GE(pictures.size(), 6u);  // a missing stream fails here, before the pictures' use
      first = pictures;
      // Every picture carries a side record of the chunk that began it, and the sequence.
      for (const FlatPicture& p : pictures) {
        EXPECT_EQ(p.fourcc, colconv_fourcc('Y', 'V', '1', '2'));
        ASSERT_EQ(p.sequence.size(), 7u);
        EXPECT_EQ(p.sequence[0], 96);
        EXPECT_EQ(p.sequence[1], 64);
        EXPECT_EQ(p.events & (kH264EvAny | kH264EvOutput | kH264EvPicture | kH264EvSequence),
                  kH264EvAny | kH264EvOutput | kH264EvPicture | kH264EvSequence);
        EXPECT_FALSE(p.events & kH264EvDamaged);
      }
      // Pictures 0 and 5 are the I pictures; x264's own user_data_unregistered SEI rides
      // with the first.
      EXPECT_TRUE(pictures[0].events & kH264EvIntra);
      EXPECT_TRUE(pictures[5].events & kH264EvIntra);
      EXPECT_FALSE(pictures[1].events & kH264EvIntra);
      EXPECT_TRUE(pictures[0].events & kH264EvUserData);
      EXPECT_TRUE(pictures[0].events & kH264EvSei);
      // The side records of the chunks come back with the pictures they began (a chunk that
      // begins several pictures gives its record to the first).
      int sides = 0;
      for (const FlatPicture& p : pictures) {
        if (p.side.empty()) continue;
        EXPECT_EQ(p.side.size(), std::size_t(flattest::kSideBytes));
        ++sides;
      }
      EXPECT_GE(sides, int(pictures.size()) / 2);
    } else {
      EXPECT_TRUE(pictures == first) << "set " << set;
    }
  }
}

TEST(FlatInterfaceTest, ChunkSizesAndThreadingSettingsGiveTheSamePictures) {
  std::vector<uint8_t> stream = flatStream("ibp");
  FlatSession reference(1);
  std::vector<FlatPicture> expected = reference.run(stream, 700);
  ASSERT_FALSE(expected.empty());
  auto planes = [](const std::vector<FlatPicture>& v) {
    std::vector<std::vector<uint8_t>> out;
    for (const FlatPicture& p : v) {
      out.push_back(p.y);
      out.push_back(p.cb);
      out.push_back(p.cr);
    }
    return out;
  };
  for (std::size_t chunk : {std::size_t(1), std::size_t(97), std::size_t(1 << 20)}) {
    FlatSession session(2);
    EXPECT_EQ(planes(session.run(stream, chunk)), planes(expected)) << "chunk " << chunk;
  }
  for (int32_t threads : {1, 2, 4, 8, 16}) {
    FlatSession session(3, true, threads);
    EXPECT_EQ(planes(session.run(stream, 700)), planes(expected)) << threads << " job slots";
  }
}

TEST(FlatInterfaceTest, DecodeCallsStopAtEventsAndGiveBackThePictureSeen) {
  std::vector<uint8_t> stream = flatStream("ibp");
  FlatSession session(1);
  H264SubDecoder* sub = subOf(session.get(), 0);
  // Length 0 consumes nothing and reports nothing.
  EXPECT_EQ(session.decode(stream.data(), 0), 0);
  EXPECT_EQ(session.control(kH264CtlTakeEvents), 0);
  // The whole stream in one call: it stops at the first picture with bytes left.
  int32_t used = session.decode(stream.data(), uint32_t(stream.size()));
  ASSERT_GT(used, 0);
  ASSERT_LT(std::size_t(used), stream.size());
  uint32_t events = uint32_t(session.control(kH264CtlPeekEvents));
  EXPECT_TRUE(events & kH264EvDecoded);
  ASSERT_NE(sub->currentPicture, nullptr);
  FrameStore* seen = sub->currentPicture;
  int32_t holds = seen->holdCount;
  // Take events twice: the second call returns 0.
  EXPECT_EQ(uint32_t(session.control(kH264CtlTakeEvents)), events);
  EXPECT_EQ(session.control(kH264CtlTakeEvents), 0);
  // The next call gives back the picture, read or not.
  int32_t more = session.decode(stream.data() + used, uint32_t(stream.size()) - uint32_t(used));
  EXPECT_GE(more, 0);
  EXPECT_NE(sub->currentPicture, seen);
  EXPECT_LT(seen->holdCount, holds);
  // End of stream: 1 while pictures still come out, then 0.
  int ones = 0;
  for (int guard = 0; guard < 100; ++guard) {
    int32_t r = session.decode(nullptr, 0);
    if (r == 0) break;
    EXPECT_EQ(r, 1);
    ++ones;
    session.control(kH264CtlTakeEvents);
  }
  EXPECT_GT(ones, 0);
  EXPECT_EQ(session.decode(nullptr, 0), 0);
}

// The control codes without a stream: results, and the settings they leave in the core.
TEST(FlatInterfaceTest, ControlCodeTable) {
  struct Case {
    uint32_t code;
    int32_t value;
    int32_t result;
  };
  const Case cases[] = {
      {kH264CtlPeekEvents, 0, 0},      {kH264CtlTakeEvents, 0, 0},
      {kH264CtlSequenceInfo, 0, -1},   {kH264CtlSequenceInfoFull, 0, -1},
      {kH264CtlGroupInfo, 0, -1},      {kH264CtlPictureInfo, 0, -1},
      {kH264CtlPictureInfoFull, 0, -1}, {kH264CtlPictureOutput, 0, -1},
      {kH264CtlUserData, 0, -1},       {kH264CtlSps, 0, -1},
      {kH264CtlPps, 0, -1},            {kH264CtlUnregisteredUserData, 0, -1},
      {kH264CtlSeiPayloads, 0, -1},    {kH264CtlTimingRecords, 0, -1},
      {kH264CtlPictureWord23, 0, -1},  {kH264CtlThreadingOnOff, 2, -1},
      {kH264CtlThreadingOnOff, 1, 0},  {kH264CtlFlush, 0, 0},
      {kH264CtlLightReset, 0, 0},      {kH264CtlStopOutput, 0, 0},
      {kH264CtlStart, 0, 0},           {kH264CtlReset, 0, 0},
      {kH264CtlPicturesNeeded, 0, 0},  {kH264CtlSetting17, 5, 0},
      {kH264CtlSetting20, 5, 0},       {0x101B4, 0, -1},
      {0x10011, 0, -1},                {0, 0, -1},
  };
  FlatSession session(4);
  for (const Case& c : cases) {
    const void* out = reinterpret_cast<const void*>(uintptr_t(1));
    int32_t result = session.control(c.code, c.value, &out, 4);
    EXPECT_EQ(result, c.result) << std::hex << "code 0x" << c.code << " value " << c.value;
    session.controlSecond(c.code, c.value, &out, 4);
  }
  // Records whose call fails still have their address stored; 0x10091 stores null.
  H264SubDecoder* sub = subOf(session.get(), 0);
  const int32_t* record = nullptr;
  EXPECT_EQ(session.control(kH264CtlSequenceInfo, 0, &record), -1);
  EXPECT_EQ(record, sub->sequenceInfo);
  const void* sps = &record;
  EXPECT_EQ(session.control(kH264CtlSps, 0, &sps), -1);
  EXPECT_EQ(sps, nullptr);

  // Settings: threads, deblocking, decode mode, options.
  H264CoreContext* core = sub->core;
  session.control(kH264CtlThreadingMode, -1);
  session.control(kH264CtlThreadCount, 4);
  EXPECT_EQ(core->settings.multithreaded, 1);
  EXPECT_EQ(core->settings.jobSlots, 4);
  session.control(kH264CtlThreadingOnOff, 0);
  EXPECT_EQ(core->settings.multithreaded, 0);
  EXPECT_EQ(session.control(kH264CtlThreadingOnOff, 2), -1);
  EXPECT_EQ(sub->threadingMode, 0);
  session.control(kH264CtlThreadCountAlt, 40);
  EXPECT_EQ(core->settings.jobSlots, 16);
  for (auto [value, mode] : {std::pair{0, 2}, std::pair{2, 1}, std::pair{1, 0}, std::pair{7, 0}}) {
    session.control(kH264CtlDeblocking, value);
    EXPECT_EQ(core->settings.deblockingMode, mode) << "deblocking " << value;
  }
  for (auto [value, mode] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{5, 0}}) {
    session.control(kH264CtlDecodeMode, value);
    EXPECT_EQ(core->settings.decodeMode, mode) << "decode mode " << value;
  }
  session.control(kH264CtlMinFrameStores, 100);
  EXPECT_EQ(core->settings.minFrameStores, 64);
  session.control(kH264CtlOptions, int32_t(kH264OptSetting14));
  session.control(kH264CtlLightReset);
  EXPECT_EQ(core->settings.outputImmediately, 1);
  EXPECT_EQ(core->settings.setting14, 1);
  session.control(kH264CtlOptions, int32_t(kH264OptKeepQueued));
  session.control(kH264CtlEightBitPlanes, 1);
  EXPECT_EQ(core->settings.eightBitPlanes, 0);  // only at the next apply
  session.control(kH264CtlReset);
  EXPECT_EQ(core->settings.outputImmediately, 0);
  EXPECT_EQ(core->settings.eightBitPlanes, 1);
  EXPECT_EQ(core->settings.pictureMemory, 0);
  for (int skip : {1, 4, 5}) {
    session.control(kH264CtlStart, skip);
    EXPECT_EQ(core->settings.skipMode, skip <= 4 ? skip : 0);
    EXPECT_EQ(core->settings.pictureMemory, 1);
  }
  session.control(kH264CtlStopOutput);
  EXPECT_EQ(core->settings.pictureMemory, 0);

  // The snapshot: its size, then the record written behind the first length word.
  H264Snapshot snap{nullptr, 0};
  ASSERT_EQ(session.control(kH264CtlSnapshot, 0, &snap), 0);
  EXPECT_EQ(snap.size, 4 + sizeof(H264SubDecoder) + 4);
  std::vector<uint8_t> buffer(snap.size);
  snap.buffer = buffer.data();
  ASSERT_EQ(session.control(kH264CtlSnapshot, 0, &snap), 0);
  session.control(kH264CtlOptions, 0x77);
  ASSERT_EQ(session.control(kH264CtlRestore, 0, &snap), 0);
  EXPECT_EQ(sub->options, uint32_t(kH264OptKeepQueued));
}

struct SequenceCase {
  const char* what;
  int widthMbs, heightMbs, cropBottom;
  bool vui;
  int aspectIdc;
  uint32_t timeScale, tick;
  uint32_t options;
  int32_t darX, darY, rateNum, rateDen;
};

TEST(FlatInterfaceTest, SequenceInfoAspectRatioAndFrameRate) {
  const SequenceCase cases[] = {
      {"1440x1080, aspect_ratio_idc 14, 50/1 ticks", 90, 68, 4, true, 14, 50, 1, 0, 16, 9, 50, 2},
      {"720x576 without VUI", 45, 36, 0, false, 0, 0, 0, 0, 5, 4, 50, 2},
      {"1280x720 without VUI", 80, 45, 0, false, 0, 0, 0, 0, 16, 9, 60000, 2002},
      {"1280x720 at the tick rate", 80, 45, 0, false, 0, 0, 0, kH264OptTickRate, 16, 9, 60000,
       1001},
      {"a tick count read as negative halves the rate", 4, 3, 0, true, 1, 50, 0x80000000u, 0, 4,
       3, 25, int32_t(0x80000000u)},
  };
  for (const SequenceCase& c : cases) {
    H264Sps sps = baseSps();
    sps.pic_width_in_mbs_minus1 = c.widthMbs - 1;
    sps.pic_height_in_map_units_minus1 = c.heightMbs - 1;
    sps.constraint_set1_flag = 1;
    if (c.cropBottom) {
      sps.frame_cropping_flag = 1;
      sps.frame_crop_bottom_offset = c.cropBottom;
    }
    sps.vui_parameters_present_flag = c.vui;
    sps.vui.aspect_ratio_info_present_flag = c.vui;
    sps.vui.aspect_ratio_idc = c.aspectIdc;
    sps.vui.timing_info_present_flag = c.timeScale != 0;
    sps.vui.time_scale = c.timeScale;
    sps.vui.num_units_in_tick = c.tick;
    std::vector<uint8_t> stream = codectest::annexB({spsUnit(sps)});
    FlatSession session(5);
    session.control(kH264CtlStopOutput);  // probing: the last parsed set
    session.control(kH264CtlOptions, int32_t(c.options));
    session.decode(stream.data(), uint32_t(stream.size()));
    session.decode(nullptr, 0);
    const int32_t* w = nullptr;
    ASSERT_EQ(session.control(kH264CtlSequenceInfoFull, 0, &w), 0) << c.what;
    EXPECT_EQ(w[0], 16 * c.widthMbs) << c.what;
    EXPECT_EQ(w[1], 16 * c.heightMbs - 2 * c.cropBottom) << c.what;
    EXPECT_EQ(w[2], c.vui ? c.aspectIdc : 0) << c.what;
    EXPECT_EQ(w[4], 0x3FFFF);
    EXPECT_EQ(w[5], 1);
    EXPECT_EQ(w[6], 64) << c.what;
    EXPECT_EQ(w[7], c.darX) << c.what;
    EXPECT_EQ(w[8], c.darY) << c.what;
    EXPECT_EQ(w[9], c.rateNum) << c.what;
    EXPECT_EQ(w[10], c.rateDen) << c.what;
    // 0x10004 fills words 0 to 6 and keeps the rest.
    const_cast<int32_t*>(w)[9] = 7;
    ASSERT_EQ(session.control(kH264CtlSequenceInfo, 0, &w), 0);
    EXPECT_EQ(w[9], 7);
  }
}

// A cropped size of 0 has no aspect ratio (the divisor needs two positive terms).
TEST(FlatInterfaceTest, SequenceWithoutAreaReportsNoAspectRatio) {
  H264Sps sps = baseSps();
  std::vector<uint8_t> stream = codectest::annexB({spsUnit(sps)});
  FlatSession session(1);
  session.control(kH264CtlStopOutput);
  session.decode(stream.data(), uint32_t(stream.size()));
  session.decode(nullptr, 0);
  H264Sps* parsed = subOf(session.get(), 0)->core->lastSps;
  ASSERT_NE(parsed, nullptr);
  parsed->frame_cropping_flag = 1;
  parsed->frame_crop_right_offset = 2 * (parsed->pic_width_in_mbs_minus1 + 1) * 4;
  const int32_t* w = nullptr;
  ASSERT_EQ(session.control(kH264CtlSequenceInfoFull, 0, &w), 0);
  EXPECT_LE(w[0], 0);
  EXPECT_EQ(w[7], 0);
  EXPECT_EQ(w[8], 0);
}

TEST(FlatInterfaceTest, ProbingReportsHeadersWithoutPlanes) {
  std::vector<uint8_t> stream = flatStream("ibp");
  FlatSession session(6);
  session.control(kH264CtlStopOutput);
  uint32_t seen = 0;
  int pictures = 0;
  std::size_t at = 0;
  for (int guard = 0; guard < 10000 && at < stream.size(); ++guard) {
    at += std::size_t(session.decode(stream.data() + at, uint32_t(stream.size() - at)));
    uint32_t events = uint32_t(session.control(kH264CtlTakeEvents));
    seen |= events;
    if (events & kH264EvPicture) {
      ++pictures;
      VideoPictureDesc d;
      d.width = 7;
      EXPECT_EQ(session.control(kH264CtlPictureOutput, 0, &d), 0);
      EXPECT_EQ(d.width, 7u);  // untouched: built without picture memory
      EXPECT_EQ(d.plane[0], nullptr);
    }
  }
  EXPECT_TRUE(seen & kH264EvSequence);
  EXPECT_TRUE(seen & kH264EvSei);
  EXPECT_GT(pictures, 0);
  const int32_t* group = nullptr;
  // The last unit read is a slice of a non-IDR picture.
  EXPECT_EQ(session.control(kH264CtlGroupInfo, 0, &group), -1);
  const int32_t* w = nullptr;
  ASSERT_EQ(session.control(kH264CtlSequenceInfo, 0, &w), 0);
  EXPECT_EQ(w[0], 96);
}

TEST(FlatInterfaceTest, PictureGroupAndTimingRecords) {
  std::vector<uint8_t> stream = flatStream("hrd");
  FlatSession session(1);
  int pictures = 0, buffering = 0, timing = 0;
  session.run(stream, 500, [&](const FlatPicture& p) {
    ++pictures;
    const int32_t* info = nullptr;
    ASSERT_EQ(session.control(kH264CtlPictureInfoFull, 0, &info), 0);
    bool intra = p.events & kH264EvIntra;
    if (intra)
      EXPECT_EQ(info[1], 1);
    else
      EXPECT_TRUE(info[1] == 2 || info[1] == 3) << info[1];
    EXPECT_EQ(info[1], info[2]);
    EXPECT_EQ(info[12], 8);
    EXPECT_EQ(info[25], 0);
    EXPECT_EQ(info[22], 1);  // progressive frame
    const int32_t* group = nullptr;
    EXPECT_EQ(session.control(kH264CtlGroupInfo, 0, &group), intra ? 0 : -1);
    if (intra) EXPECT_EQ(group[5], pictures == 1 ? 1 : 0);
    const H264TimingRecordRef* refs = nullptr;
    ASSERT_EQ(session.control(kH264CtlTimingRecords, 0, &refs), 0);
    for (int i = 0; i < 3 && refs[i].kind != -1; ++i) {
      ASSERT_NE(refs[i].record, nullptr);
      if (refs[i].kind == 0) ++buffering;
      if (refs[i].kind == 1) ++timing;
    }
    int32_t word23 = -1;
    EXPECT_EQ(session.control(kH264CtlPictureWord23, 0, &word23), 0);
    EXPECT_GE(word23, 1);
    const H264Sps* sps = nullptr;
    ASSERT_EQ(session.control(kH264CtlSps, 0, &sps), 0);
    int32_t needed = -5;
    ASSERT_EQ(session.control(kH264CtlPicturesNeeded, 0, &needed), 0);
    EXPECT_EQ(needed, sps->vui.max_dec_frame_buffering + 1);
    const H264Pps* pps = nullptr;
    EXPECT_EQ(session.control(kH264CtlPps, 0, &pps), 0);
    EXPECT_NE(pps, nullptr);
  });
  EXPECT_EQ(pictures, 6);
  EXPECT_GE(buffering, 1);
  EXPECT_EQ(timing, pictures);
}

// The access units of a stream of one slice per picture: a unit begins at a non-VCL NAL unit
// or a first slice (first_mb_in_slice 0) that follows a slice.
std::vector<std::vector<uint8_t>> recordAccessUnits(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<std::vector<uint8_t>> current;
  bool afterSlice = false;
  for (const std::vector<uint8_t>& nal : flattest::nalUnits(stream)) {
    if (nal.empty()) continue;
    const int type = nal[0] & 0x1F;
    const bool slice = type == 1 || type == 5;
    if (afterSlice && (!slice || (nal.size() > 1 && (nal[1] & 0x80))) && !current.empty()) {
      units.push_back(flattest::withStartCodes(current));
      current.clear();
    }
    current.push_back(nal);
    afterSlice = slice;
  }
  if (!current.empty()) units.push_back(flattest::withStartCodes(current));
  return units;
}

// Each access unit fed whole after its own record (0x10008, as the transport-stream wrapper
// does, again before each call that resumes it): every record comes back with exactly one
// picture. A new picture whose begin waits while held pictures go out first once took the
// next unit's record, so one record came back twice and another never.
TEST(FlatInterfaceTest, EachUnitsRecordComesBackWithItsOwnPicture) {
  const std::vector<std::vector<uint8_t>> units = recordAccessUnits(flatStream("ibp"));
  ASSERT_EQ(units.size(), 10u);
  FlatSession session(1);
  std::vector<uint32_t> records;
  auto take = [&](uint32_t events) {
    if (!(events & kH264EvDecoded)) return;
    const FlatPicture p = session.fetch(events);
    ASSERT_EQ(p.side.size(), std::size_t(flattest::kSideBytes));
    uint32_t number = 0;
    std::memcpy(&number, p.side.data(), sizeof number);
    records.push_back(number);
  };
  for (uint32_t number = 0; number < units.size(); ++number) {
    const std::vector<uint8_t>& unit = units[number];
    std::size_t done = 0;
    for (int guard = 0; done < unit.size() && guard < 1000; ++guard) {
      uint8_t side[flattest::kSideBytes] = {};
      std::memcpy(side, &number, sizeof number);
      session.control(kH264CtlAttachUserData, 0, side, sizeof side);
      done += std::size_t(session.decode(unit.data() + done, uint32_t(unit.size() - done)));
      take(uint32_t(session.control(kH264CtlTakeEvents)));
    }
  }
  for (int guard = 0; guard < 1000 && session.decode(nullptr, 0) != 0; ++guard)
    take(uint32_t(session.control(kH264CtlTakeEvents)));
  ASSERT_EQ(records.size(), units.size());
  std::vector<uint32_t> sorted = records;
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i) << "the records, sorted";
}

// 0x10008 keeps at most 256 bytes; 0x10009 hands them back with the picture.
TEST(FlatInterfaceTest, AttachedUserDataIsCutAt256Bytes) {
  std::vector<uint8_t> stream = flatStream("ibp");
  FlatSession session(1);
  std::vector<uint8_t> big(1000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  session.control(kH264CtlAttachUserData, 0, big.data(), uint32_t(big.size()));
  std::size_t at = 0;
  for (int guard = 0; guard < 1000 && at < stream.size(); ++guard) {
    at += std::size_t(session.decode(stream.data() + at, uint32_t(stream.size() - at)));
    if (session.control(kH264CtlTakeEvents) & kH264EvDecoded) break;
  }
  const uint8_t* data = nullptr;
  ASSERT_EQ(session.control(kH264CtlUserData, 0, &data), 0);
  H264SubDecoder* sub = subOf(session.get(), 0);
  EXPECT_EQ(sub->userDataList.storage[0].length, 256);
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + 256, data));
  const H264UserDataList* list = nullptr;
  ASSERT_EQ(session.control(kH264CtlUnregisteredUserData, 0, &list), 0);
  ASSERT_GE(list->count, 1);
  EXPECT_GE(list->entries[0].length, 16);  // x264's identifier and its text
}

// The conversions of 0x10007 equal the converter run directly on the in-place description,
// in every mode the output-mode nibble selects; a pair the converter refuses (the planar
// destinations and the deinterlacing modes 2 and 3 have no kernels yet) fails.
TEST(FlatInterfaceTest, ConvertedPicturesEqualTheConverterOnTheInPlacePicture) {
  struct Format {
    uint32_t fourcc;
    int bytesPerPixel;  // packed; 0 for I420
  };
  const Format formats[] = {{colconv_fourcc('Y', 'U', 'Y', '2'), 2},
                            {colconv_fourcc('B', 'G', 'R', '4'), 4},
                            {colconv_fourcc('I', '4', '2', '0'), 0}};
  struct Mode {
    uint32_t options;  // the nibble 0x10007 takes when its value has none
    int32_t value;     // 0x10007's value
    uint32_t flags;    // what the converter is given for a progressive picture
  };
  const Mode modes[] = {{0xF10, 0, 0x401},    {0x10, 0, 0x0},     {0x10, 0x800, 0x800},
                        {0xF10, 0x400, 0x200}, {0x10, 0x200, 0x2}, {0x10, 0x300, 0x401}};
  ColourConverter* converter = colconv_create_alt(0);
  ASSERT_NE(converter, nullptr);
  int converted = 0, refused = 0;
  for (const char* name : {"crop", "ibp"}) {
    std::vector<uint8_t> stream = flatStream(name);
    FlatSession session(2);
    session.control(kH264CtlThreadingMode, 0);
    session.run(stream, 1000, [&](const FlatPicture& p) {
      VideoPictureDesc source;
      ASSERT_EQ(session.control(kH264CtlPictureOutput, 0, &source), 0);
      for (const Format& f : formats) {
        for (const Mode& m : modes) {
          int32_t w = p.width, h = p.height;
          auto make = [&](std::vector<uint8_t>& buffer) {
            VideoPictureDesc d;
            d.width = uint32_t(w);
            d.height = h;
            d.fourcc = f.fourcc;
            if (f.bytesPerPixel) {
              buffer.assign(std::size_t(w * f.bytesPerPixel) * std::size_t(h), 0xAA);
              d.plane[0] = buffer.data();
              d.stride[0] = w * f.bytesPerPixel;
            } else {
              int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
              buffer.assign(std::size_t(w * h + 2 * cw * ch), 0xAA);
              d.plane[0] = buffer.data();
              d.plane[1] = buffer.data() + w * h;
              d.plane[2] = buffer.data() + w * h + cw * ch;
              d.stride[0] = w;
              d.stride[1] = d.stride[2] = cw;
            }
            return d;
          };
          std::vector<uint8_t> ours, direct;
          VideoPictureDesc b = make(direct);
          int32_t directResult =
              colconv_convert(converter, &b, &source, m.flags | kColconvFlagCallerThread);
          session.control(kH264CtlOptions, int32_t(m.options));
          VideoPictureDesc a = make(ours);
          int32_t result = session.control(kH264CtlPictureOutput, m.value, &a);
          ASSERT_EQ(result, directResult == 1 ? 0 : -1)
              << name << " fourcc " << std::hex << f.fourcc << " mode " << m.value;
          ASSERT_EQ(ours, direct) << name << " fourcc " << std::hex << f.fourcc << " mode "
                                  << m.value;
          (result == 0 ? converted : refused)++;
        }
      }
    });
  }
  // Every conversion the converter makes, the decoder makes; with every kernel of the
  // converter built none of these is refused (RefusedConversionFails covers a refusal).
  EXPECT_GT(converted, 0);
  EXPECT_EQ(refused, 0);
  colconv_destroy(converter);
}

TEST(FlatInterfaceTest, InPlaceDescriptionOfCroppedAndMonochromePictures) {
  // crop.264: 72x40 coded as 80x48; the planes start at the unshifted origin.
  {
    FlatSession session(1);
    std::vector<FlatPicture> pictures = session.run(flatStream("crop"), 400);
    expectFfmpegPictures(pictures, "crop", 72, 40);
  }
  // A stream cropped on the left and at the top (the SPS rewritten): the planes move by the
  // crop origin, chroma by half of it.
  {
    std::vector<uint8_t> stream = flatStream("ibp");
    auto units = flattest::nalUnits(stream);
    FlatSession plain(1);
    std::vector<FlatPicture> full = plain.run(stream);
    ASSERT_FALSE(full.empty());
    // The stream's own SPS, parsed and written again with crop offsets.
    FlatSession probe(1);
    probe.control(kH264CtlStopOutput);
    probe.decode(stream.data(), uint32_t(stream.size()));
    H264Sps sps = *subOf(probe.get(), 0)->core->lastSps;
    sps.frame_cropping_flag = 1;
    sps.frame_crop_left_offset = 8;
    sps.frame_crop_top_offset = 4;
    for (auto& unit : units)
      if ((unit[0] & 0x1F) == 7) unit = codectest::addEmulationPrevention(spsUnit(sps));
    FlatSession cropped(1);
    std::vector<FlatPicture> moved = cropped.run(flattest::withStartCodes(units));
    ASSERT_EQ(moved.size(), full.size());
    for (std::size_t f = 0; f < moved.size(); ++f) {
      ASSERT_EQ(moved[f].width, 96 - 16);
      ASSERT_EQ(moved[f].height, 64 - 8);
      for (int y = 0; y < moved[f].height; ++y)
        ASSERT_TRUE(std::equal(moved[f].y.begin() + y * 80, moved[f].y.begin() + y * 80 + 80,
                               full[f].y.begin() + (y + 8) * 96 + 16))
            << "row " << y;
      for (int y = 0; y < moved[f].height / 2; ++y)
        ASSERT_TRUE(std::equal(moved[f].cb.begin() + y * 40, moved[f].cb.begin() + y * 40 + 40,
                               full[f].cb.begin() + (y + 4) * 48 + 8))
            << "chroma row " << y;
    }
  }
  // Monochrome: "Y800".
  {
    FlatSession session(1);
    int pictures = 0;
    session.run(flatStream("mono"), 400, [&](const FlatPicture& p) {
      EXPECT_EQ(p.fourcc, colconv_fourcc('Y', '8', '0', '0'));
      EXPECT_EQ(p.width, 64);
      ++pictures;
    });
    EXPECT_EQ(pictures, 3);
  }
}

TEST(FlatInterfaceTest, FullRangeStreamsConvertThroughTheFullRangeFormats) {
  std::vector<uint8_t> stream = flatStream("pc");
  FlatSession session(1);
  session.control(kH264CtlThreadingMode, 0);
  ColourConverter* converter = colconv_create_alt(0);
  int checked = 0;
  session.run(stream, 1000, [&](const FlatPicture& p) {
    const H264Sps* sps = nullptr;
    ASSERT_EQ(session.control(kH264CtlSps, 0, &sps), 0);
    ASSERT_TRUE(sps->vui.video_full_range_flag);
    VideoPictureDesc source;
    ASSERT_EQ(session.control(kH264CtlPictureOutput, 0, &source), 0);
    auto rgb = [&](std::vector<uint8_t>& buffer, uint32_t fourcc) {
      VideoPictureDesc d;
      d.width = uint32_t(p.width);
      d.height = p.height;
      d.fourcc = fourcc;
      buffer.assign(std::size_t(4 * p.width * p.height), 0);
      d.plane[0] = buffer.data();
      d.stride[0] = 4 * p.width;
      return d;
    };
    std::vector<uint8_t> ours, full, limited, bgra, bgraDirect;
    VideoPictureDesc a = rgb(ours, colconv_fourcc('B', 'G', 'R', '4'));
    ASSERT_EQ(session.control(kH264CtlPictureOutput, 0x800, &a), 0);
    VideoPictureDesc b = rgb(full, colconv_fourcc('R', '3', '2', 'C'));
    ASSERT_EQ(colconv_convert(converter, &b, &source, 0x800 | kColconvFlagCallerThread), 1);
    VideoPictureDesc c = rgb(limited, colconv_fourcc('B', 'G', 'R', '4'));
    ASSERT_EQ(colconv_convert(converter, &c, &source, 0x800 | kColconvFlagCallerThread), 1);
    EXPECT_EQ(ours, full);
    EXPECT_NE(ours, limited);
    VideoPictureDesc e = rgb(bgra, colconv_fourcc('B', 'G', 'R', 'A'));
    ASSERT_EQ(session.control(kH264CtlPictureOutput, 0x800, &e), 0);
    EXPECT_EQ(bgra, limited);  // "BGRA" is not remapped
    ++checked;
  });
  EXPECT_EQ(checked, 3);
  colconv_destroy(converter);
}

// A conversion the converter refuses is reported (the caller's buffer was not written).
TEST(FlatInterfaceTest, RefusedConversionFails) {
  FlatSession session(1);
  int checked = 0;
  session.run(flatStream("crop"), 1000, [&](const FlatPicture&) {
    std::vector<uint8_t> buffer(64, 0x55);
    VideoPictureDesc d;
    d.width = 8;  // narrower than the converter takes
    d.height = 4;
    d.fourcc = colconv_fourcc('Y', 'U', 'Y', '2');
    d.plane[0] = buffer.data();
    d.stride[0] = 16;
    EXPECT_EQ(session.control(kH264CtlPictureOutput, 0, &d), -1);
    d.width = 64;
    d.fourcc = colconv_fourcc('Q', 'Q', 'Q', 'Q');
    EXPECT_EQ(session.control(kH264CtlPictureOutput, 0, &d), -1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x55; }));
    ++checked;
  });
  EXPECT_GT(checked, 0);
}

TEST(FlatInterfaceTest, RefusedFormatsHandOutNoPicture) {
  for (const char* name : {"yuv422", "depth10"}) {
    FlatSession session(1);
    int events = 0;
    std::vector<uint8_t> stream = flatStream(name);
    std::size_t at = 0;
    for (int guard = 0; guard < 1000 && at < stream.size(); ++guard) {
      at += std::size_t(session.decode(stream.data() + at, uint32_t(stream.size() - at)));
      uint32_t word = uint32_t(session.control(kH264CtlTakeEvents));
      if (word & kH264EvPicture) {
        ++events;
        EXPECT_FALSE(word & kH264EvDecoded) << name;
        VideoPictureDesc d;
        EXPECT_EQ(session.control(kH264CtlPictureOutput, 0, &d), -1) << name;
      }
    }
    EXPECT_EQ(at, stream.size());
  }
}

// Lost units, and the shared PAFF fragment whose last field picture is cut inside its data:
// decoding ends (a watchdog stops a hang) and hands out damaged pictures.
TEST(FlatInterfaceTest, DamagedStreamsEndAndHandOutDamagedPictures) {
  std::vector<uint8_t> ibp = flatStream("ibp");
  auto units = flattest::nalUnits(ibp);
  std::vector<std::vector<uint8_t>> lossy;
  int slices = 0;
  for (const auto& unit : units) {
    int type = unit[0] & 0x1F;
    if ((type == 1 || type == 5) && ++slices % 4 == 3) continue;  // a lost picture
    lossy.push_back(unit);
  }
  // A slice cut in its middle.
  for (auto& unit : lossy)
    if ((unit[0] & 0x1F) == 1) {
      unit.resize(unit.size() / 2);
      break;
    }
  struct Input {
    const char* name;
    std::vector<uint8_t> stream;
  };
  std::vector<Input> inputs = {{"lossy ibp", flattest::withStartCodes(lossy)},
                               {"paff_cut", flatStream("paff_cut")}};
  for (int set : {1, 5}) {
    for (const Input& input : inputs) {
      auto work = std::async(std::launch::async, [&] {
        FlatSession session(set, true, 2);
        std::vector<FlatPicture> pictures = session.run(input.stream, 512);
        int damaged = 0;
        for (const FlatPicture& p : pictures) damaged += (p.events & kH264EvDamaged) ? 1 : 0;
        return std::pair{int(pictures.size()), damaged};
      });
      if (work.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << input.name << " did not end";
        std::abort();
      }
      auto [pictures, damaged] = work.get();
      EXPECT_GT(pictures, 0) << input.name;
      EXPECT_GT(damaged, 0) << input.name;
    }
  }
}

}  // namespace
