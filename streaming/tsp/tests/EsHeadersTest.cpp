#include "tsp/EsHeaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <numeric>

#include "Fixtures.h"
#include "codectest/BitWriter.h"

namespace {

using namespace orbel::tsp;

// The shared test bit writer under the names of these tests (value first), with the NAL
// payload of what was written.
class BitWriter : public codectest::BitWriter {
 public:
  BitWriter& bits(uint64_t value, int n) {
    u(n, value);
    return *this;
  }
  BitWriter& bit(uint32_t b) {
    u(1, b != 0);
    return *this;
  }
  BitWriter& ue(uint32_t value) {
    codectest::BitWriter::ue(value);
    return *this;
  }
  BitWriter& se(int32_t value) {
    codectest::BitWriter::se(value);
    return *this;
  }
  // rbsp_trailing_bits, then emulation prevention as a NAL payload carries it.
  std::vector<uint8_t> rbsp() {
    trailing();
    return codectest::addEmulationPrevention(data());
  }
};

// --- Audio headers made by hand ---

TEST(AudioHeaders, AdtsAt48kHzStereo) {
  const uint8_t adts[] = {0xFF, 0xF1, 0x4C, 0x80, 0x20, 0x1F, 0xFC};
  AudioHeaderInfo info;
  ASSERT_EQ(readAdtsHeader(adts, sizeof adts, &info), kHeaderOk);
  EXPECT_EQ(info.sampleRate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplesPerFrame, 1024);
  EXPECT_EQ(info.frameLength, 256);
  EXPECT_EQ(info.bitsPerSample, 16);
}

TEST(AudioHeaders, AdtsRefusals) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t result;
  } cases[] = {
      {{0xFF, 0xF1, 0x4C, 0x80, 0x20, 0x1F}, kHeaderIncomplete},
      {{0xFF, 0xE1, 0x4C, 0x80, 0x20, 0x1F, 0xFC}, kHeaderInvalid},  // no sync
      {{0xFF, 0xF1, 0x74, 0x80, 0x20, 0x1F, 0xFC}, kHeaderInvalid},  // rate index 13
      {{0xFF, 0xF1, 0x4C, 0x00, 0x20, 0x1F, 0xFC}, kHeaderInvalid},  // channel configuration 0
      {{0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC},
       kHeaderInvalid},  // frame shorter than its header
  };
  for (const auto& c : cases) {
    AudioHeaderInfo info;
    info.sampleRate = 1234;
    EXPECT_EQ(readAdtsHeader(c.bytes.data(), c.bytes.size(), &info), c.result);
    EXPECT_EQ(info.sampleRate, 1234);  // untouched
  }
  const uint8_t seven[] = {0xFF, 0xF1, 0x4D, 0xC0, 0x20, 0x1F, 0xFC};  // configuration 7
  AudioHeaderInfo info;
  ASSERT_EQ(readAdtsHeader(seven, sizeof seven, &info), kHeaderOk);
  EXPECT_EQ(info.channels, 8);
}

TEST(AudioHeaders, Ac3FrameLengthsFromTheFrameSizeTable) {
  struct Case {
    uint8_t code;  // fscod << 6 | frmsizecod
    uint8_t bsi[3];
    int32_t frameLength, sampleRate, channels;
  } cases[] = {
      {0x41, {0x08, 0x40, 0x00}, 140, 44100, 2},  // acmod 2 (dsurmod), no LFE
      {0x80, {0x08, 0x20, 0x00}, 192, 32000, 1},  // acmod 1
      {0x14, {0x08, 0xE1, 0x00}, 768, 48000, 6},  // acmod 7 (cmix, surmix), LFE: 5.1
  };
  for (const auto& c : cases) {
    const uint8_t frame[] = {0x0B, 0x77, 0x00, 0x00, c.code, c.bsi[0], c.bsi[1], c.bsi[2]};
    AudioHeaderInfo info;
    ASSERT_EQ(readAc3Header(frame, sizeof frame, &info), kHeaderOk);
    EXPECT_EQ(info.frameLength, c.frameLength);
    EXPECT_EQ(info.sampleRate, c.sampleRate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samplesPerFrame, 1536);
    EXPECT_EQ(readAc3Header(frame, 5, &info), kHeaderIncomplete);
  }
  const uint8_t reserved[] = {0x0B, 0x77, 0, 0, 0xC0, 0x08, 0x40, 0};
  const uint8_t tooBig[] = {0x0B, 0x77, 0, 0, 0x26, 0x08, 0x40, 0};  // frmsizecod 38
  const uint8_t noSync[] = {0x0B, 0x78, 0, 0, 0x00, 0x08, 0x40, 0};
  AudioHeaderInfo info;
  EXPECT_EQ(readAc3Header(reserved, 8, &info), kHeaderInvalid);
  EXPECT_EQ(readAc3Header(tooBig, 8, &info), kHeaderInvalid);
  EXPECT_EQ(readAc3Header(noSync, 8, &info), kHeaderInvalid);
}

TEST(AudioHeaders, Ac3TableFollowsTheBitRateOfEachCode) {
  // Two codes per nominal rate; 48 kHz carries 2 words per kbit/s, 32 kHz 3, and 44.1 kHz
  // the 48 kHz count scaled by 48/44.1, rounded down, plus one for the odd code.
  const int kbps[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                      192, 224, 256, 320, 384, 448, 512, 576, 640};
  for (int code = 0; code < 38; ++code) {
    const int rate = kbps[code / 2];
    EXPECT_EQ(ac3WordsPerSyncframe(code, 0), 2 * rate) << code;
    EXPECT_EQ(ac3WordsPerSyncframe(code, 2), 3 * rate) << code;
    EXPECT_EQ(ac3WordsPerSyncframe(code, 1), rate * 96000 / 44100 + (code & 1)) << code;
  }
  EXPECT_EQ(ac3WordsPerSyncframe(38, 0), 0);
}

TEST(AudioHeaders, MpegAudioFrameLengths) {
  struct Case {
    uint8_t b1, b2, b3;
    int32_t frameLength, samples, sampleRate, bitrate, layer, channels, bits;
  } cases[] = {
      {0xFD, 0xA4, 0x04, 576, 1152, 48000, 192, 2, 2, 16},  // MPEG-1 Layer II
      {0xF3, 0x84, 0x44, 192, 576, 24000, 64, 3, 2, 16},    // MPEG-2 Layer III
      {0xFF, 0xD4, 0xC0, 416, 384, 48000, 416, 1, 1, 8},    // MPEG-1 Layer I, single channel
      {0xE3, 0x18, 0x04, 72, 576, 8000, 8, 3, 2, 16},       // MPEG-2.5 Layer III
      {0xFB, 0xB2, 0xC0, 627, 1152, 44100, 192, 3, 1, 8},   // MPEG-1 Layer III padded, mono
  };
  for (const auto& c : cases) {
    const uint8_t header[] = {0xFF, c.b1, c.b2, c.b3};
    AudioHeaderInfo info;
    ASSERT_EQ(readMpegAudioHeader(header, 4, &info), kHeaderOk) << int(c.b1);
    EXPECT_EQ(info.frameLength, c.frameLength);
    EXPECT_EQ(info.codedFrameLength, c.frameLength);
    EXPECT_EQ(info.samplesPerFrame, c.samples);
    EXPECT_EQ(info.sampleRate, c.sampleRate);
    EXPECT_EQ(info.bitrateKbps, c.bitrate);
    EXPECT_EQ(info.layer, c.layer);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bitsPerSample, c.bits);
  }
}

TEST(AudioHeaders, MpegAudioRefusals) {
  const uint8_t cases[][4] = {
      {0xFF, 0xEB, 0x90, 0x00},  // reserved version
      {0xFF, 0xF9, 0x90, 0x00},  // reserved layer
      {0xFF, 0xFB, 0xF0, 0x00},  // bitrate index 15
      {0xFF, 0xFB, 0x9C, 0x00},  // sampling frequency 3
      {0xFF, 0xFB, 0x00, 0x00},  // free format: no frame length
      {0xFE, 0xFB, 0x90, 0x00},  // no sync
  };
  for (const auto& c : cases) {
    AudioHeaderInfo info;
    EXPECT_EQ(readMpegAudioHeader(c, 4, &info), kHeaderInvalid) << int(c[1]) << " " << int(c[2]);
  }
  const uint8_t good[] = {0xFF, 0xFB, 0x90, 0x00};
  AudioHeaderInfo info;
  EXPECT_EQ(readMpegAudioHeader(good, 3, &info), kHeaderIncomplete);
}

// --- PES and MPEG video headers made by hand ---

TEST(PesHeader, TimesAndLengths) {
  // PES_packet_length 0x0123, '10', PTS and DTS, header data length 10.
  const uint8_t pes[] = {0x01, 0x23, 0x80, 0xC0, 0x0A,
                         0x3F, 0xFF, 0xFF, 0xFF, 0xFF,   // PTS 2^33 - 1
                         0x11, 0x00, 0x01, 0x00, 0x03};  // DTS 1
  PesHeaderInfo info;
  ASSERT_EQ(readPesHeader(pes, sizeof pes, &info), kHeaderOk);
  EXPECT_EQ(info.pts, (int64_t(1) << 33) - 1);
  EXPECT_EQ(info.dts, 1);
  EXPECT_EQ(info.headerLength, 15);
  EXPECT_EQ(info.headerDataLength, 10);
  EXPECT_EQ(info.packetLength, 0x123);
  EXPECT_EQ(info.payloadLength, 0x123 - 13);
  EXPECT_EQ(readPesHeader(pes, 14, &info), kHeaderIncomplete);

  const uint8_t unbounded[] = {0x00, 0x00, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
  ASSERT_EQ(readPesHeader(unbounded, sizeof unbounded, &info), kHeaderOk);
  EXPECT_EQ(info.pts, 0);
  EXPECT_EQ(info.dts, -1);
  EXPECT_EQ(info.payloadLength, 0);

  const uint8_t noTimes[] = {0x00, 0x08, 0x80, 0x00, 0x00};
  ASSERT_EQ(readPesHeader(noTimes, sizeof noTimes, &info), kHeaderOk);
  EXPECT_EQ(info.pts, -1);
  EXPECT_EQ(info.payloadLength, 5);
}

TEST(PesHeader, RefusesLengthsThatCannotHoldTheHeader) {
  const uint8_t shortPacket[] = {0x00, 0x04, 0x80, 0x80, 0x05, 0x21, 0, 1, 0, 1};
  const uint8_t shortHeaderData[] = {0x00, 0x20, 0x80, 0xC0, 0x05, 0x21, 0, 1, 0, 1};
  PesHeaderInfo info;
  EXPECT_EQ(readPesHeader(shortPacket, sizeof shortPacket, &info), kHeaderInvalid);
  EXPECT_EQ(readPesHeader(shortHeaderData, sizeof shortHeaderData, &info), kHeaderInvalid);
}

TEST(MpegVideoHeaders, PictureSequenceAndExtensionFields) {
  const uint8_t picture[] = {0x12, 0x5F, 0xFF, 0xF8};  // temporal reference 73, type 3 (B)
  MpegPictureInfo p;
  ASSERT_EQ(readMpegPictureHeader(picture, 4, &p), kHeaderOk);
  EXPECT_EQ(p.temporalReference, 73);
  EXPECT_EQ(p.pictureCodingType, 3);
  EXPECT_EQ(p.vbvDelay, 0xFFFF);

  // 00 00 01 B3, then 720x576, aspect 3, rate code 3, bit rate 0x3FFFF, vbv 112.
  const uint8_t sequence[] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02,
                              0x40, 0x33, 0xFF, 0xFF, 0xE3, 0x80};
  MpegSequenceHeader s;
  ASSERT_EQ(readMpegSequenceHeader(sequence + 4, 8, &s), kHeaderOk);
  EXPECT_EQ(s.horizontalSize, 720);
  EXPECT_EQ(s.verticalSize, 576);
  EXPECT_EQ(s.aspectRatioInformation, 3);
  EXPECT_EQ(s.frameRateCode, 3);
  EXPECT_EQ(s.bitRateValue, 0x3FFFF);
  EXPECT_EQ(s.vbvBufferSize, 112);
  EXPECT_EQ(s.startCode, sequence);
  EXPECT_EQ(readMpegSequenceHeader(sequence + 4, 7, &s), kHeaderIncomplete);

  // Main profile at Main level, progressive, 4:2:2, low delay, frame rate extension 1/2.
  const uint8_t extension[] = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8C, 0x00, 0x01, 0x00, 0xA1};
  MpegSequenceExtension e;
  ASSERT_EQ(readMpegSequenceExtension(extension + 4, 6, &e), kHeaderOk);
  EXPECT_EQ(e.profileAndLevel, 0x48);
  EXPECT_EQ(e.progressive, 8);
  EXPECT_EQ(e.chromaFormat, 2);
  EXPECT_EQ(e.lowDelay, 0x80);
  EXPECT_EQ(e.frameRateExtensionN, 1);
  EXPECT_EQ(e.frameRateExtensionD, 1);
  EXPECT_EQ(e.startCode, extension);
  const uint8_t display[] = {0x23, 0x00, 0x00, 0x00, 0x00, 0x00};  // sequence display extension
  EXPECT_EQ(readMpegSequenceExtension(display, 6, &e), kHeaderInvalid);
}

// --- H.264 sequence parameter sets made by hand ---

struct SpsFields {
  uint32_t profile = 100;
  uint32_t chroma = 1;
  uint32_t widthMbs = 120, heightMapUnits = 68;
  bool frameMbsOnly = true;
  uint32_t crop[4] = {0, 0, 0, 0};
  bool scalingLists = false;
  int vuiAspectIdc = -1;  // -1: no VUI
  uint32_t sar[2] = {0, 0};
  bool timing = false;
};

std::vector<uint8_t> makeSps(const SpsFields& f) {
  BitWriter w;
  w.bits(f.profile, 8).bits(0, 8).bits(40, 8).ue(0);
  if (f.profile >= 100) {
    w.ue(f.chroma);
    if (f.chroma == 3) w.bit(0);
    w.ue(0).ue(0).bit(0).bit(f.scalingLists);
    if (f.scalingLists) {
      for (int i = 0; i < (f.chroma == 3 ? 12 : 8); ++i) {
        w.bit(1);
        // Deltas that reach 0 after the first entry end the list early.
        if (i % 2 == 0) {
          w.se(8);
          w.se(-16);
        } else {
          for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.se(j == 0 ? 0 : 1);
        }
      }
    }
  }
  w.ue(0).ue(0).ue(2);  // log2_max_frame_num_minus4, poc type 0, log2_max_poc_lsb_minus4
  w.ue(4).bit(0).ue(f.widthMbs - 1).ue(f.heightMapUnits - 1).bit(f.frameMbsOnly);
  if (!f.frameMbsOnly) w.bit(1);
  w.bit(1);  // direct_8x8_inference_flag
  const bool crop = f.crop[0] || f.crop[1] || f.crop[2] || f.crop[3];
  w.bit(crop);
  if (crop)
    for (uint32_t c : f.crop) w.ue(c);
  w.bit(f.vuiAspectIdc >= 0);
  if (f.vuiAspectIdc >= 0) {
    w.bit(f.vuiAspectIdc > 0);
    if (f.vuiAspectIdc > 0) {
      w.bits(f.vuiAspectIdc, 8);
      if (f.vuiAspectIdc == 255) w.bits(f.sar[0], 16).bits(f.sar[1], 16);
    }
    w.bit(0).bit(1).bits(5, 3).bit(0).bit(1).bits(0x010101, 24);  // video signal type
    w.bit(1).ue(0).ue(0);                                         // chroma location
    w.bit(f.timing);
    if (f.timing) w.bits(1001, 32).bits(60000, 32).bit(1);
    w.bit(0).bit(0).bit(0).bit(0);  // no HRD, no pic_struct, no restriction
  }
  return w.rbsp();
}

TEST(H264Sps, CroppedFrameOf1920x1088) {
  SpsFields f;
  f.crop[3] = 4;
  const auto sps = makeSps(f);
  H264SequenceInfo info;
  ASSERT_EQ(readH264Sps(sps.data(), sps.size(), &info), kHeaderOk);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
  EXPECT_EQ(info.profileIdc, 100);
  EXPECT_EQ(info.levelIdc, 40);
  EXPECT_EQ(info.chromaFormatIdc, 1);
  EXPECT_EQ(info.frameMbsOnly, 1);
  EXPECT_GT(info.consumed, 1);
}

TEST(H264Sps, CropUnitsByChromaFormatAndFieldCoding) {
  // 20 macroblocks wide, cropped by 3 units on the right and 5 at the bottom.
  struct Case {
    uint32_t chroma;
    bool frameMbsOnly;
    uint32_t heightMapUnits;
    int32_t width, height;
  } cases[] = {
      {1, true, 15, 320 - 3 * 2, 240 - 5 * 2},
      {2, true, 15, 320 - 3 * 2, 240 - 5 * 1},
      {3, true, 15, 320 - 3 * 1, 240 - 5 * 1},
      {1, false, 8, 320 - 3 * 2, (128 - 5 * 2) * 2},
  };
  for (const auto& c : cases) {
    SpsFields f;
    f.chroma = c.chroma;
    f.frameMbsOnly = c.frameMbsOnly;
    f.widthMbs = 20;
    f.heightMapUnits = c.heightMapUnits;
    f.crop[1] = 3;
    f.crop[3] = 5;
    const auto sps = makeSps(f);
    H264SequenceInfo info;
    ASSERT_EQ(readH264Sps(sps.data(), sps.size(), &info), kHeaderOk);
    EXPECT_EQ(info.width, c.width) << c.chroma;
    EXPECT_EQ(info.height, c.height) << c.chroma;
    EXPECT_EQ(info.frameMbsOnly, c.frameMbsOnly ? 1 : 0);
  }
}

TEST(H264Sps, SampleAspectFromTheTableOrExplicit) {
  struct Case {
    int idc;
    uint32_t w, h;
    int32_t sarWidth, sarHeight;
  } cases[] = {{2, 0, 0, 12, 11}, {14, 0, 0, 4, 3}, {255, 7, 5, 7, 5}, {0, 0, 0, 1, 1}};
  for (const auto& c : cases) {
    SpsFields f;
    f.vuiAspectIdc = c.idc;
    f.sar[0] = c.w;
    f.sar[1] = c.h;
    const auto sps = makeSps(f);
    H264SequenceInfo info;
    ASSERT_EQ(readH264Sps(sps.data(), sps.size(), &info), kHeaderOk);
    EXPECT_EQ(info.sarWidth, c.sarWidth) << c.idc;
    EXPECT_EQ(info.sarHeight, c.sarHeight) << c.idc;
    EXPECT_EQ(info.numUnitsInTick, 1u);  // VUI without timing
    EXPECT_EQ(info.timeScale, 50u);
  }
}

TEST(H264Sps, TimingAndCallersValuesWithoutVui) {
  SpsFields f;
  f.vuiAspectIdc = 1;
  f.timing = true;
  auto sps = makeSps(f);
  H264SequenceInfo info;
  ASSERT_EQ(readH264Sps(sps.data(), sps.size(), &info), kHeaderOk);
  EXPECT_EQ(info.numUnitsInTick, 1001u);
  EXPECT_EQ(info.timeScale, 60000u);
  EXPECT_EQ(info.fixedFrameRate, 1);

  H264SequenceInfo keep;
  keep.sarWidth = 3;
  keep.sarHeight = 2;
  keep.timeScale = 77;
  sps = makeSps(SpsFields{});
  ASSERT_EQ(readH264Sps(sps.data(), sps.size(), &keep), kHeaderOk);
  EXPECT_EQ(keep.sarWidth, 3);
  EXPECT_EQ(keep.sarHeight, 2);
  EXPECT_EQ(keep.timeScale, 77u);
}

TEST(H264Sps, ScalingListsAreWalkedFor420And444) {
  for (uint32_t chroma : {1u, 3u}) {
    SpsFields f;
    f.chroma = chroma;
    f.scalingLists = true;
    f.crop[3] = 8;
    f.vuiAspectIdc = 3;
    const auto sps = makeSps(f);
    H264SequenceInfo info;
    ASSERT_EQ(readH264Sps(sps.data(), sps.size(), &info), kHeaderOk) << chroma;
    EXPECT_EQ(info.height, 1088 - 8 * (chroma == 1 ? 2 : 1));
    EXPECT_EQ(info.sarWidth, 10);
  }
}

// One 4x4 list whose first delta_scale is `delta` (the rest 0), then a 1920x1088 frame.
std::vector<uint8_t> spsWithFirstDeltaScale(int32_t delta) {
  BitWriter w;
  w.bits(100, 8).bits(0, 8).bits(40, 8).ue(0).ue(1).ue(0).ue(0).bit(0).bit(1);
  w.bit(1).se(delta);
  for (int j = 1; j < 16; ++j) w.se(0);
  for (int i = 1; i < 8; ++i) w.bit(0);
  w.ue(0).ue(0).ue(2).ue(4).bit(0).ue(119).ue(67).bit(1).bit(1).bit(0).bit(0);
  return w.rbsp();
}

TEST(H264Sps, DeltaScaleOutsideItsRangeIsRefusedBeforeItsSum) {
  struct Case {
    int32_t delta;
    int32_t result;
  };
  const Case cases[] = {{127, kHeaderOk},
                        {-128, kHeaderOk},
                        {128, kHeaderInvalid},
                        {-129, kHeaderInvalid},
                        {(1 << 30) - 1, kHeaderInvalid},
                        {INT32_MIN + 1, kHeaderInvalid}};
  for (const Case& c : cases) {
    const auto sps = spsWithFirstDeltaScale(c.delta);
    H264SequenceInfo info;
    EXPECT_EQ(readH264Sps(sps.data(), sps.size(), &info), c.result) << c.delta;
  }
  // Found by fuzz_tsp_es_headers: a delta_scale near 2^31 read past the end once overflowed
  // last + delta + 256 (UndefinedBehaviorSanitizer stops the test there).
  const std::vector<uint8_t> fuzzed = {0x7a, 0x00, 0x00, 0xff, 0x80, 0x00,
                                       0x00, 0x00, 0xff, 0xff, 0xff};
  H264SequenceInfo info;
  EXPECT_EQ(readH264Sps(fuzzed.data(), fuzzed.size(), &info), kHeaderIncomplete);
}

TEST(H264Sps, ProfilesWithoutChromaFieldsAndMonochrome) {
  SpsFields baseline;
  baseline.profile = 66;
  auto sps = makeSps(baseline);
  H264SequenceInfo info;
  ASSERT_EQ(readH264Sps(sps.data(), sps.size(), &info), kHeaderOk);
  EXPECT_EQ(info.chromaFormatIdc, 1);

  SpsFields mono;
  mono.chroma = 0;
  sps = makeSps(mono);
  EXPECT_EQ(readH264Sps(sps.data(), sps.size(), &info), kHeaderInvalid);
  EXPECT_EQ(info.chromaFormatIdc, 0);  // filled in all the same
}

TEST(H264Sps, EveryTruncationIsIncompleteAndNeverReadsPastTheEnd) {
  SpsFields f;
  f.scalingLists = true;
  f.vuiAspectIdc = 255;
  f.sar[0] = 1;
  f.sar[1] = 1;
  f.timing = true;
  const auto sps = makeSps(f);
  H264SequenceInfo whole;
  ASSERT_EQ(readH264Sps(sps.data(), sps.size(), &whole), kHeaderOk);
  // The reader needs the bytes up to the end of the timing fields, and no more.
  const size_t needed = size_t(whole.consumed) - 1;
  ASSERT_LE(needed, sps.size());
  for (size_t n = 0; n <= needed; ++n) {
    std::vector<uint8_t> cut(sps.begin(), sps.begin() + n);  // exactly n bytes for ASan
    H264SequenceInfo info;
    EXPECT_EQ(readH264Sps(cut.data(), cut.size(), &info),
              n < needed ? kHeaderIncomplete : kHeaderOk)
        << n;
  }
}

TEST(H264Sps, RefusesValuesOutsideTheStandardsRanges) {
  const auto withHugeWidth = BitWriter()
                                 .bits(66, 8)
                                 .bits(0, 8)
                                 .bits(30, 8)
                                 .ue(0)  // seq_parameter_set_id
                                 .ue(0)  // log2_max_frame_num_minus4
                                 .ue(2)  // pic_order_cnt_type
                                 .ue(1)
                                 .bit(0)  // max_num_ref_frames, gaps
                                 .ue(40000)
                                 .ue(10)  // width and height in macroblocks - 1
                                 .bit(1)
                                 .bit(1)
                                 .bit(0)
                                 .bit(0)
                                 .rbsp();
  H264SequenceInfo info;
  EXPECT_EQ(readH264Sps(withHugeWidth.data(), withHugeWidth.size(), &info), kHeaderInvalid);
  const auto badSpsId = BitWriter().bits(66, 8).bits(0, 8).bits(30, 8).ue(32).rbsp();
  EXPECT_EQ(readH264Sps(badSpsId.data(), badSpsId.size(), &info), kHeaderInvalid);
  SpsFields f;
  f.crop[1] = 1000;  // crops the whole picture away
  const auto cropAll = makeSps(f);
  EXPECT_EQ(readH264Sps(cropAll.data(), cropAll.size(), &info), kHeaderInvalid);
}

// --- Streams made by ffmpeg, compared with ffprobe ---

using Reader = int32_t (*)(const uint8_t*, size_t, AudioHeaderInfo*);

void expectFramesWalkTheFile(const std::string& file, Reader reader, bool mpegAudio) {
  const std::string stem = file.substr(0, file.rfind('.'));
  const auto bytes = tsp_test::readFile(tsp_test::fixturePath(file));
  const auto stream = tsp_test::probe(stem)["streams"][0];
  size_t offset = 0;
  int frames = 0;
  while (offset < bytes.size()) {
    AudioHeaderInfo info;
    ASSERT_EQ(reader(bytes.data() + offset, bytes.size() - offset, &info), kHeaderOk)
        << file << " at " << offset;
    EXPECT_EQ(info.sampleRate, std::stoi(stream["sample_rate"].get<std::string>())) << file;
    EXPECT_EQ(info.channels, stream["channels"].get<int>()) << file;
    if (mpegAudio) {
      EXPECT_EQ(info.bitrateKbps * 1000, std::stoi(stream["bit_rate"].get<std::string>())) << file;
    }
    offset += info.frameLength;
    ++frames;
  }
  // The frame lengths land exactly on each next header and on the end of the file.
  EXPECT_EQ(offset, bytes.size()) << file;
  EXPECT_EQ(frames, std::stoi(stream["nb_read_packets"].get<std::string>())) << file;
}

TEST(AudioHeadersOnStreams, FrameLengthsRatesAndChannelsMatchFfprobe) {
  const struct {
    const char* file;
    Reader reader;
    bool mpegAudio;
  } files[] = {
      {"adts_48k_stereo.aac", readAdtsHeader, false},
      {"adts_22k_mono.aac", readAdtsHeader, false},
      {"adts_44k_51.aac", readAdtsHeader, false},
      {"adts_96k_stereo.aac", readAdtsHeader, false},
      {"ac3_48k_stereo.ac3", readAc3Header, false},
      {"ac3_44k_51.ac3", readAc3Header, false},
      {"ac3_32k_mono.ac3", readAc3Header, false},
      {"mp2_48k_stereo.mp2", readMpegAudioHeader, true},
      {"mp2_24k_stereo.mp2", readMpegAudioHeader, true},
      {"mp2_32k_mono.mp2", readMpegAudioHeader, true},
      {"mp3_44k_stereo.mp3", readMpegAudioHeader, true},
      {"mp3_22k_mono.mp3", readMpegAudioHeader, true},
      {"mp3_8k_mono.mp3", readMpegAudioHeader, true},
  };
  for (const auto& f : files) {
    TSP_REQUIRE_FIXTURE(f.file);
    expectFramesWalkTheFile(f.file, f.reader, f.mpegAudio);
  }
}

// The payload of the first NAL unit of the type, up to the next start code.
std::vector<uint8_t> firstNal(const std::vector<uint8_t>& stream, int type) {
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    if ((stream[i + 3] & 0x1F) != type) continue;
    size_t end = i + 4;
    while (end + 2 < stream.size() &&
           !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] <= 1))
      ++end;
    if (end + 2 >= stream.size()) end = stream.size();
    return std::vector<uint8_t>(stream.begin() + i + 4, stream.begin() + end);
  }
  return {};
}

int profileIdcOf(const std::string& name) {
  static const std::map<std::string, int> profiles = {{"Baseline", 66},
                                                      {"Constrained Baseline", 66},
                                                      {"Main", 77},
                                                      {"High", 100},
                                                      {"High 10", 110},
                                                      {"High 4:2:2", 122},
                                                      {"High 4:4:4 Predictive", 244}};
  return profiles.at(name);
}

int chromaOf(const std::string& pixFmt) {
  static const std::map<std::string, int> chroma = {{"yuv420p", 1}, {"yuv422p", 2}, {"yuv444p", 3}};
  return chroma.at(pixFmt);
}

void expectSpsMatchesFfprobe(const std::string& stem) {
  const auto stream = tsp_test::probe(stem)["streams"][0];
  const auto nal = firstNal(tsp_test::readFile(tsp_test::fixturePath(stem + ".h264")), 7);
  ASSERT_FALSE(nal.empty()) << stem;
  H264SequenceInfo info;
  ASSERT_EQ(readH264Sps(nal.data(), nal.size(), &info), kHeaderOk) << stem;
  EXPECT_EQ(info.width, stream["width"].get<int>()) << stem;
  EXPECT_EQ(info.height, stream["height"].get<int>()) << stem;
  EXPECT_EQ(info.profileIdc, profileIdcOf(stream["profile"])) << stem;
  EXPECT_EQ(info.levelIdc, stream["level"].get<int>()) << stem;
  EXPECT_EQ(info.chromaFormatIdc, chromaOf(stream["pix_fmt"])) << stem;
  // A lone field (the PAFF sample) has no field order in ffprobe's eyes.
  EXPECT_EQ(info.frameMbsOnly, stream.value("field_order", "unknown") == "progressive" ? 1 : 0)
      << stem;
  const std::string sar = stream.value("sample_aspect_ratio", "N/A");
  if (sar == "N/A") {
    // No VUI: the sample aspect and timing fields keep the caller's zeros (ffprobe then
    // reports its default frame rate).
    EXPECT_EQ(info.sarWidth, 0) << stem;
    EXPECT_EQ(info.numUnitsInTick, 0u) << stem;
    return;
  }
  const auto [sarW, sarH] = tsp_test::ratio(sar);
  EXPECT_EQ(info.sarWidth * sarH, info.sarHeight * sarW) << stem;
  const auto [rateN, rateD] = tsp_test::ratio(stream["r_frame_rate"]);
  // A frame lasts two ticks.
  EXPECT_EQ(int64_t(info.timeScale) * rateD, 2 * int64_t(info.numUnitsInTick) * rateN) << stem;
}

TEST(H264SpsOnStreams, MatchesFfprobe) {
  for (const char* stem :
       {"h264_crop_1080", "h264_crop_odd", "h264_sar_table", "h264_sar_custom", "h264_interlaced",
        "h264_422", "h264_444", "h264_scaling", "h264_ntsc", "h264_baseline"}) {
    TSP_REQUIRE_FIXTURE(std::string(stem) + ".h264");
    expectSpsMatchesFfprobe(stem);
  }
}

// Sequence-level scaling lists (JM), cropping of a conformance stream, a field-coded SPS.
TEST(H264SpsOnStreams, SharedSamplesMatchFfprobe) {
  for (const char* stem : {"shared_h264_sps_scaling", "shared_h264_crop", "shared_h264_paff"}) {
    TSP_REQUIRE_FIXTURE(std::string(stem) + ".h264");
    expectSpsMatchesFfprobe(stem);
  }
}

// MPEG-2 video: frame rates by frame_rate_code (ISO/IEC 13818-2 Table 6-4).
const int64_t kFrameRates[9][2] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                   {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

const uint8_t* findStartCode(const std::vector<uint8_t>& s, uint8_t code, uint8_t extensionId = 0) {
  for (size_t i = 0; i + 4 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code &&
        (extensionId == 0 || (s[i + 4] >> 4) == extensionId))
      return s.data() + i + 4;
  return nullptr;
}

TEST(MpegVideoHeadersOnStreams, MatchFfprobe) {
  for (const char* stem : {"m2v_pal_wide", "m2v_422", "m2v_ntsc", "m2v_hd", "m1v_cif"}) {
    TSP_REQUIRE_FIXTURE(std::string(stem) + ".m2v");
    const auto bytes = tsp_test::readFile(tsp_test::fixturePath(std::string(stem) + ".m2v"));
    const auto stream = tsp_test::probe(stem)["streams"][0];
    const uint8_t* header = findStartCode(bytes, 0xB3);
    ASSERT_NE(header, nullptr) << stem;
    MpegSequenceHeader s;
    ASSERT_EQ(readMpegSequenceHeader(header, bytes.data() + bytes.size() - header, &s), kHeaderOk);
    MpegSequenceExtension e;
    const uint8_t* ext = findStartCode(bytes, 0xB5, 1);
    const bool mpeg2 = ext != nullptr;
    if (mpeg2) {
      ASSERT_EQ(readMpegSequenceExtension(ext, bytes.data() + bytes.size() - ext, &e), kHeaderOk);
    }

    const int width = s.horizontalSize | (mpeg2 ? e.horizontalSizeExtension << 12 : 0);
    const int height = s.verticalSize | (mpeg2 ? e.verticalSizeExtension << 12 : 0);
    EXPECT_EQ(width, stream["width"].get<int>()) << stem;
    EXPECT_EQ(height, stream["height"].get<int>()) << stem;

    int64_t rateN = kFrameRates[s.frameRateCode][0];
    int64_t rateD = kFrameRates[s.frameRateCode][1];
    if (mpeg2) {
      rateN *= e.frameRateExtensionN + 1;
      rateD *= e.frameRateExtensionD + 1;
    }
    const auto [probeN, probeD] = tsp_test::ratio(stream["r_frame_rate"]);
    EXPECT_EQ(rateN * probeD, probeN * rateD) << stem;

    // aspect_ratio_information: 1 square samples, else 4:3, 16:9, 2.21:1 of the display.
    const int64_t dar[5][2] = {{0, 1}, {width, height}, {4, 3}, {16, 9}, {221, 100}};
    const auto [darW, darH] = tsp_test::ratio(stream["display_aspect_ratio"]);
    const int a = mpeg2 ? s.aspectRatioInformation : 1;
    EXPECT_EQ(dar[a][0] * darH, darW * dar[a][1]) << stem;

    if (!mpeg2) continue;
    EXPECT_EQ(e.chromaFormat, chromaOf(stream["pix_fmt"])) << stem;
    EXPECT_EQ(e.profileAndLevel & 0x0F, stream["level"].get<int>()) << stem;
    static const std::map<int, std::string> profiles = {{1, "High"}, {4, "Main"}, {5, "Simple"}};
    const std::string profile =
        (e.profileAndLevel & 0x80) ? "4:2:2" : profiles.at((e.profileAndLevel >> 4) & 7);
    EXPECT_EQ(profile, stream["profile"].get<std::string>()) << stem;
  }
}

}  // namespace
