// The information records of the control calls on ffmpeg-made streams, checked against the
// headers' own bits: the sequence record and its frame-rate tables, the sequence extension
// (null before one), the sequence display extension, the 40-value picture record, and the
// running time code of handed-out pictures against the GOP time codes ffmpeg writes (drop-frame
// at 30000/1001 across minute boundaries) and with repeat_first_field set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Mpeg2HostDriver.h"

namespace {

using namespace mpeg2host;

// Reads fields of a header most significant bit first.
class HeaderBits {
 public:
  HeaderBits(const Bytes& s, size_t from) : s_(s), bit_(from * 8) {}
  uint32_t read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit_) v = (v << 1) | ((s_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
    return v;
  }

 private:
  const Bytes& s_;
  size_t bit_;
};

Bytes makeVideo(const std::string& name, const std::string& rate, int frames,
                const std::string& options) {
  const std::string path = mpeg2test::tempPath(name + ".m2v");
  const Bytes log = mpeg2test::runTool(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=" + rate + " -frames:v " +
      std::to_string(frames) + " -c:v mpeg2video " + options + " -f mpeg2video " + path + " 2>&1");
  EXPECT_TRUE(log.empty()) << std::string(log.begin(), log.end());
  return mpeg2test::readFile(path);
}

// Decodes headers only until the first status word with the sequence header bit.
MpvHandle* headersUntilSequence(const Bytes& stream) {
  MpvHandle* h = mpvdec_create();
  size_t at = 0;
  while (at < stream.size()) {
    at += size_t(mpvdec_decode_v1(h, stream.data() + at, int32_t(stream.size() - at)));
    if (mpvdec_control_v1(h, 0, kMpvTakeStatus, nullptr, 0) & kMpvStatusSequenceHeader) break;
  }
  return h;
}

template <class Record>
const Record* query(MpvHandle* h, uint32_t code, int32_t* result = nullptr) {
  const Record* r = nullptr;
  const int32_t v = mpvdec_control_v1(h, 0, code, &r, kMpvSlotSize);
  if (result) *result = v;
  return r;
}

TEST(Mpeg2InfoRecords, SequenceRecordFollowsTheHeaderAndTheFrameRateTables) {
  const Bytes base = makeVideo("info_seq", "25", 2, "-g 2 -bf 0 -aspect 16:9 -b:v 1M");
  const size_t at = startCodesOf(base, 0x1B3).at(0);
  HeaderBits b(base, at + 4);
  const uint32_t width = b.read(12), height = b.read(12), aspect = b.read(4);
  b.read(4);
  const uint32_t bitRate = b.read(18);
  b.read(1);
  const uint32_t vbv = b.read(10), constrained = b.read(1);
  const int32_t numerators[16] = {1, 24000, 24, 25, 30000, 30, 50, 60000, 60, 1, 1, 1, 1, 1, 1, 1};
  const int32_t denominators[16] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int code = 0; code < 16; ++code) {
    Bytes s = base;
    s[at + 7] = uint8_t((s[at + 7] & 0xF0) | code);
    MpvHandle* h = headersUntilSequence(s);
    const Mpeg2SequenceInfo* r = query<Mpeg2SequenceInfo>(h, kMpvSequenceInfo);
    ASSERT_NE(r, nullptr) << code;
    EXPECT_EQ(r->horizontalSize, int32_t(width));
    EXPECT_EQ(r->verticalSize, int32_t(height));
    EXPECT_EQ(r->aspectRatioInformation, int32_t(aspect));
    EXPECT_EQ(r->aspectRatioInformation, 3);  // 16:9
    EXPECT_EQ(r->frameRateCode, code);
    EXPECT_EQ(r->bitRateValue, int32_t(bitRate));
    EXPECT_EQ(r->vbvBufferSize, int32_t(vbv));  // the extension adds nothing here
    EXPECT_EQ(r->constrainedParametersFlag, int32_t(constrained));
    EXPECT_EQ(r->reserved[0] | r->reserved[1], 0);
    EXPECT_EQ(r->frameRateNumerator, numerators[code]) << code;
    EXPECT_EQ(r->frameRateDenominator, denominators[code]) << code;
    mpvdec_destroy(h);
  }
}

TEST(Mpeg2InfoRecords, SequenceExtensionIsNullBeforeOneAndThenItsFields) {
  const Bytes s = makeVideo("info_ext", "25", 2, "-g 2 -bf 0 -b:v 1M");
  MpvHandle* h = mpvdec_create();
  int32_t result = 0;
  const void* before = query<Mpeg2SequenceExtensionInfo>(h, kMpvSequenceExtensionInfo, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(before, nullptr);
  mpvdec_destroy(h);
  h = headersUntilSequence(s);
  const Mpeg2SequenceExtensionInfo* e =
      query<Mpeg2SequenceExtensionInfo>(h, kMpvSequenceExtensionInfo, &result);
  EXPECT_EQ(result, 0);
  ASSERT_NE(e, nullptr);
  const size_t at = startCodesOf(s, 0x1B5).at(0);
  HeaderBits b(s, at + 4);
  ASSERT_EQ(b.read(4), 1u);
  const int32_t fields[10] = {int32_t(b.read(8)), int32_t(b.read(1)), int32_t(b.read(2)),
                              int32_t(b.read(2)), int32_t(b.read(2)), int32_t(b.read(12)),
                              int32_t((b.read(1), b.read(8))), int32_t(b.read(1)),
                              int32_t(b.read(2)), int32_t(b.read(5))};
  const int32_t got[10] = {e->profileAndLevelIndication, e->progressiveSequence, e->chromaFormat,
                           e->horizontalSizeExtension,  e->verticalSizeExtension,
                           e->bitRateExtension,         e->vbvBufferSizeExtension,
                           e->lowDelay,                 e->frameRateExtensionN,
                           e->frameRateExtensionD};
  EXPECT_TRUE(std::equal(fields, fields + 10, got));
  EXPECT_EQ(e->chromaFormat, 1);
  EXPECT_EQ(e->progressiveSequence, 1);
  mpvdec_destroy(h);
}

TEST(Mpeg2InfoRecords, DisplayExtensionComesFromTheSequenceDisplayExtension) {
  const Bytes plain = makeVideo("info_nodisp", "25", 2, "-g 2 -bf 0 -seq_disp_ext 0");
  MpvHandle* h = headersUntilSequence(plain);
  int32_t result = -5;
  EXPECT_EQ(query<Mpeg2DisplayInfo>(h, kMpvDisplayInfo, &result), nullptr);
  EXPECT_EQ(result, 0);
  mpvdec_destroy(h);
  const Bytes s = makeVideo("info_disp", "25", 2,
                            "-g 2 -bf 0 -seq_disp_ext 1 -video_format 2 -color_primaries "
                            "bt470bg -color_trc gamma28 -colorspace bt470bg");
  HostRun run = runHost(pictureBlocks(s));
  h = headersUntilSequence(s);
  const Mpeg2DisplayInfo* d = query<Mpeg2DisplayInfo>(h, kMpvDisplayInfo, &result);
  EXPECT_EQ(result, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->videoFormat, 2);
  EXPECT_EQ(d->colourDescription, 1);
  EXPECT_EQ(d->colourPrimaries, 5);
  EXPECT_EQ(d->transferCharacteristics, 5);
  EXPECT_EQ(d->matrixCoefficients, 5);
  EXPECT_EQ(d->displayHorizontalSize, 176);
  EXPECT_EQ(d->displayVerticalSize, 144);
  mpvdec_destroy(h);
  EXPECT_EQ(run.pictures.size(), 2u);
}

TEST(Mpeg2InfoRecords, PictureRecordHoldsThePictureHeaderAndItsCodingExtension) {
  const Bytes s = makeVideo("info_pic", "25", 7, "-g 7 -bf 2 -b:v 1M -maxrate 1M -bufsize 1M");
  const std::vector<Bytes> blocks = pictureBlocks(s);
  const HostRun run = runHost(blocks);
  ASSERT_EQ(run.pictures.size(), blocks.size());
  for (const HostPicture& p : run.pictures) {
    const Bytes& block = blocks[size_t(p.stamp)];
    const size_t at = startCodesOf(block, 0x100).at(0);
    HeaderBits b(block, at + 4);
    const int32_t temporalReference = int32_t(b.read(10)), type = int32_t(b.read(3)),
                  vbvDelay = int32_t(b.read(16));
    EXPECT_EQ(p.info[0], temporalReference);
    EXPECT_EQ(p.info[1], type);
    EXPECT_EQ(p.info[2], type);
    EXPECT_EQ(p.info[3], vbvDelay);
    if (type >= 2) {
      EXPECT_EQ(p.info[4], int32_t(b.read(1)));
      EXPECT_EQ(p.info[5], int32_t(b.read(3)));
    }
    const std::vector<size_t> ext = startCodesOf(block, 0x1B5);
    const size_t coding = *std::find_if(ext.begin(), ext.end(), [&](size_t x) {
      return x > at && (block[x + 4] >> 4) == 8;
    });
    HeaderBits c(block, coding + 4);
    c.read(4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p.info[8 + k], int32_t(c.read(4)) - 1);
    const int32_t dcPrecision = int32_t(c.read(2)), structure = int32_t(c.read(2));
    EXPECT_EQ(p.info[12], dcPrecision);
    EXPECT_EQ(p.info[13], structure);
    for (int slot = 14; slot <= 21; ++slot) EXPECT_EQ(p.info[slot], int32_t(c.read(1))) << slot;
    EXPECT_EQ(p.info[22], int32_t(c.read(1)));  // progressive_frame
    EXPECT_EQ(p.info[23], int32_t(c.read(1)));  // composite_display_flag
    EXPECT_EQ(p.info[29], 0);                   // no picture display extension
  }
}

// Drop-frame counting at 30000/1001 (SMPTE 12M): frame numbers to hh:mm:ss;ff and back.
int64_t dropFrameNumber(int h, int m, int s, int f) {
  const int minutes = 60 * h + m;
  return (3600LL * h + 60 * m + s) * 30 + f - 2 * (minutes - minutes / 10);
}
void dropFrameCode(int64_t n, int out[4]) {
  const int64_t tens = n / 17982, rest = n % 17982;
  n += 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / 1798));
  out[0] = int(n / 108000 % 24);
  out[1] = int(n / 1800 % 60);
  out[2] = int(n / 30 % 60);
  out[3] = int(n % 30);
}

TEST(Mpeg2InfoRecords, RunningTimeCodeFollowsDropFrameGopTimeCodesAcrossMinutes) {
  struct Case {
    const char* start;
    int h, m, s, f;
  };
  const Case cases[] = {{"00:09:59;20", 0, 9, 59, 20}, {"00:10:59;20", 0, 10, 59, 20}};
  for (const Case& c : cases) {
    const Bytes s = makeVideo(std::string("info_tc_") + std::to_string(c.m), "30000/1001", 30,
                              std::string("-g 6 -bf 2 -b:v 1M -drop_frame_timecode 1 "
                                          "-gop_timecode '") + c.start + "'");
    const HostRun run = runHost(pictureBlocks(s));
    ASSERT_EQ(run.pictures.size(), 30u);
    const int64_t first = dropFrameNumber(c.h, c.m, c.s, c.f);
    bool crossed = false;
    for (size_t i = 0; i < run.pictures.size(); ++i) {
      const HostPicture& p = run.pictures[i];
      ASSERT_TRUE(p.hasGop) << i;
      int expected[4];
      dropFrameCode(first + int64_t(i), expected);
      const int got[4] = {p.gop.hours, p.gop.minutes, p.gop.seconds, p.gop.pictures};
      EXPECT_TRUE(std::equal(expected, expected + 4, got))
          << c.start << " picture " << i << ": " << got[0] << ":" << got[1] << ":" << got[2]
          << ";" << got[3] << " expected " << expected[0] << ":" << expected[1] << ":"
          << expected[2] << ";" << expected[3];
      EXPECT_EQ(p.gop.dropFrameFlag, 1);
      crossed |= got[1] == c.m + 1;
    }
    EXPECT_TRUE(crossed) << c.start;
  }
}

// The stream with repeat_first_field (and top_field_first as given) set in the coding extension
// of picture `picture`.
Bytes withRepeatFirstField(const Bytes& s, size_t picture, bool topFieldFirst) {
  Bytes out = s;
  const size_t at = startCodesOf(s, 0x100).at(picture);
  const std::vector<size_t> ext = startCodesOf(s, 0x1B5);
  const size_t coding = *std::find_if(ext.begin(), ext.end(), [&](size_t x) {
    return x > at && (s[x + 4] >> 4) == 8;
  });
  out[coding + 7] = uint8_t((out[coding + 7] & 0x7D) | 0x02 | (topFieldFirst ? 0x80 : 0));
  return out;
}

TEST(Mpeg2InfoRecords, RepeatFirstFieldPicturesCountTheirExtraFields) {
  struct Case {
    const char* name;
    const char* options;
    bool topFieldFirst;
    int expected[6];  // time code pictures of the six pictures
  };
  const Case cases[] = {
      // Progressive sequence: three frames with top_field_first, two without.
      {"progressive_tff", "-g 6 -bf 0 -b:v 1M", true, {0, 1, 2, 5, 6, 7}},
      {"progressive_bff", "-g 6 -bf 0 -b:v 1M", false, {0, 1, 2, 4, 5, 6}},
      // Interlaced sequence: one and a half frames.
      {"interlaced", "-g 6 -bf 0 -flags +ildct+ilme -b:v 1M", true, {0, 1, 2, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    const Bytes s = withRepeatFirstField(
        makeVideo(std::string("info_rff_") + c.name, "25", 6, c.options), 2, c.topFieldFirst);
    const HostRun run = runHost(pictureBlocks(s));
    ASSERT_EQ(run.pictures.size(), 6u) << c.name;
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(run.pictures[i].gop.pictures, c.expected[i]) << c.name << " picture " << i;
      EXPECT_EQ(run.pictures[i].gop.seconds, 0) << c.name;
    }
    EXPECT_EQ(run.pictures[2].info[20], 1) << c.name;  // repeat_first_field in slot 20
  }
}

}  // namespace
