// The core's front and back halves on ffmpeg-made streams and edited copies of them: refused
// sequences, decoding order, skip modes, damage from missing slices and damaged references,
// and the captioned 1080i fixture with user data after its picture headers, cut inside a
// picture.
#include <gtest/gtest.h>

#include <string>

#include "Mpeg2TestSupport.h"
#include "codectest/FixtureFiles.h"

namespace {

using namespace mpeg2test;

std::string typesOf(const std::vector<Picture>& pictures) {
  std::string s;
  for (const Picture& p : pictures) s += "?IPB"[p.type];
  return s;
}

// Offsets of the start codes with the given value.
std::vector<size_t> startCodes(const Bytes& s, int code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == (code & 0xFF)) at.push_back(i);
  return at;
}

// The stream without the slices `codes` of the picture that starts at the `picture`-th picture
// start code.
Bytes withoutSlices(const Bytes& s, size_t picture, const std::vector<int>& codes) {
  const std::vector<size_t> pictures = startCodes(s, 0x100);
  const size_t begin = pictures.at(picture);
  const size_t end = picture + 1 < pictures.size() ? pictures[picture + 1] : s.size();
  Bytes out(s.begin(), s.begin() + static_cast<ptrdiff_t>(begin));
  size_t i = begin;
  while (i < end) {
    size_t next = i + 4;
    while (next + 3 < end && !(s[next] == 0 && s[next + 1] == 0 && s[next + 2] == 1)) ++next;
    if (next + 3 >= end) next = end;
    const int code = 0x100 | s[i + 3];
    if (std::find(codes.begin(), codes.end(), code) == codes.end())
      out.insert(out.end(), s.begin() + static_cast<ptrdiff_t>(i),
                 s.begin() + static_cast<ptrdiff_t>(next));
    i = next;
  }
  out.insert(out.end(), s.begin() + static_cast<ptrdiff_t>(end), s.end());
  return out;
}

Bytes smallStream(const char* name, const char* options = "-g 12 -bf 2 -b:v 1M", int frames = 7,
                  const char* size = "176x144") {
  return makeStream(tempPath(std::string(name) + ".m2v"), size, frames, options);
}

TEST(Mpeg2CoreUnits, Mpeg1VideoIsRefused) {
  const std::string path = tempPath("mpeg1.m1v");
  runTool(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 3 -c:v "
      "mpeg1video -f mpeg1video " +
      path);
  const Bytes stream = readFile(path);
  ASSERT_FALSE(stream.empty());
  uint32_t events = 0;
  EXPECT_TRUE(decodeWithCore(stream, {}, &events).empty());
  EXPECT_EQ(events & mpv::kEventSequenceHeader, 0u);
}

TEST(Mpeg2CoreUnits, SizesAboveTheCapAndTheReservedChromaFormatAreRefused) {
  const Bytes stream = smallStream("refusals");
  ASSERT_EQ(decodeWithCore(stream).size(), 7u);
  // horizontal_size_extension 1: 352 + 4096 samples, above the default cap of 4096 x 2304.
  Bytes wide = stream;
  for (size_t at : startCodes(wide, 0x1B5))
    if ((wide[at + 4] >> 4) == 1) wide[at + 6] |= 0x80;
  EXPECT_TRUE(decodeWithCore(wide).empty());
  // chroma_format 0 in the sequence extension.
  Bytes reserved = stream;
  for (size_t at : startCodes(reserved, 0x1B5))
    if ((reserved[at + 4] >> 4) == 1) reserved[at + 5] &= static_cast<uint8_t>(~0x06);
  EXPECT_TRUE(decodeWithCore(reserved).empty());
}

TEST(Mpeg2CoreUnits, ALowerCapRefusesTheSequenceLikeAnyRefusedOne) {
  const Bytes stream = smallStream("cap");
  Collector collector;
  mpv::Mpeg2VideoCore core(&collector);
  core.setOption(mpv::Mpeg2Option::kDecodePictures, 1);
  core.setMaxPictureSize(160, 144);
  int32_t used = 0;
  for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(used)) {
    if (core.scan(stream.data() + at, static_cast<int32_t>(stream.size() - at), &used))
      core.process();
    while (core.handOutNext()) {}
  }
  core.finish();
  while (core.handOutNext()) {}
  EXPECT_TRUE(collector.pictures.empty());
  EXPECT_FALSE(core.sequenceAccepted());
}

TEST(Mpeg2CoreUnits, DecodingOrderHandsOutAsCoded) {
  const Bytes stream = smallStream("order");
  DecodeOptions o;
  o.displayOrder = false;
  EXPECT_EQ(typesOf(decodeWithCore(stream, o)), "IPBBPBB");
  EXPECT_EQ(typesOf(decodeWithCore(stream)), "IBBPBBP");
}

TEST(Mpeg2CoreUnits, HandedOutPicturesCarryTheRunningTimeCode) {
  // 30 pictures at 25 frames/s, a group every 12: the time code counts pictures in display
  // order and carries into seconds.
  const Bytes stream = smallStream("timecode", "-g 12 -bf 2 -b:v 500k", 30);
  const std::vector<Picture> got = decodeWithCore(stream);
  ASSERT_EQ(got.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(got[i].timeCode[2], i / 25) << "picture " << i;
    EXPECT_EQ(got[i].timeCode[3], i % 25) << "picture " << i;
  }
}

TEST(Mpeg2CoreUnits, SkipModesMarkPicturesNotDecoded) {
  const Bytes stream = smallStream("skip");
  for (int mode : {1, 2}) {
    DecodeOptions o;
    o.skipMode = mode;
    const std::vector<Picture> got = decodeWithCore(stream, o);
    ASSERT_EQ(got.size(), 7u);
    for (const Picture& p : got)
      EXPECT_EQ(p.skipped, p.type == 3 || (mode == 2 && p.type == 2)) << "mode " << mode;
  }
}

TEST(Mpeg2CoreUnits, MissingSlicesAndDamagedReferencesMarkPicturesDamaged) {
  // 176 x 144 interlaced: 9 macroblock rows, rounded up to 10 (an even number of field rows).
  const Bytes stream =
      smallStream("damage", "-g 12 -bf 2 -flags +ildct+ilme -b:v 1M", 7, "176x160");
  // Picture 1 in coding order is the P picture; without one row it is still whole (an
  // interlaced sequence may leave one row uncoded), without two rows it is damaged, and so are
  // the B pictures that predict from it.
  const std::vector<Picture> oneRow = decodeWithCore(withoutSlices(stream, 1, {0x105}));
  ASSERT_EQ(typesOf(oneRow), "IBBPBBP");
  EXPECT_FALSE(oneRow[3].damaged);
  const std::vector<Picture> twoRows = decodeWithCore(withoutSlices(stream, 1, {0x104, 0x105}));
  ASSERT_EQ(typesOf(twoRows), "IBBPBBP");
  EXPECT_FALSE(twoRows[0].damaged);
  EXPECT_TRUE(twoRows[1].damaged);
  EXPECT_TRUE(twoRows[2].damaged);
  EXPECT_TRUE(twoRows[3].damaged);
  EXPECT_TRUE(twoRows[6].damaged);  // the next P predicts from the damaged one
}

TEST(Mpeg2CoreUnits, CaptionedFixtureYieldsHeadersUserDataAndADamagedCutPicture) {
  CODECTEST_REQUIRE_FIXTURE("MPEG2_TEST_DATA", "mpeg2_1080i_cea608_cea708_userdata_truncated.m2v");
  const Bytes stream = readFile(codectest::fixtureFolder("MPEG2_TEST_DATA") +
                                "/mpeg2_1080i_cea608_cea708_userdata_truncated.m2v");
  Collector collector;
  mpv::Mpeg2VideoCore core(&collector);
  core.setOption(mpv::Mpeg2Option::kDecodePictures, 1);
  uint32_t events = 0;
  int userDataPictures = 0;
  struct Owner : Collector {
    int* withUserData;
    void setOutputPicture(mpv::Mpeg2Picture* p) override {
      Collector::setOutputPicture(p);
      if (p->userData.count() == 1 && p->userData.startCode() == 0x100 &&
          p->userData.item(0).length > 4 &&
          std::string(reinterpret_cast<const char*>(p->userData.item(0).bytes), 4) == "GA94")
        ++*withUserData;
    }
  } owner;
  owner.withUserData = &userDataPictures;
  mpv::Mpeg2VideoCore captioned(&owner);
  captioned.setOption(mpv::Mpeg2Option::kDecodePictures, 1);
  int32_t used = 0;
  for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(used)) {
    if (captioned.scan(stream.data() + at, static_cast<int32_t>(stream.size() - at), &used))
      captioned.process();
    events |= captioned.takeEvents();
    while (captioned.handOutNext()) {}
  }
  captioned.finish();
  while (captioned.handOutNext()) {}
  EXPECT_EQ(captioned.fullWidth(), 1920);
  EXPECT_EQ(captioned.fullHeight(), 1080);
  EXPECT_TRUE(events & mpv::kEventSequenceHeader);
  EXPECT_TRUE(events & mpv::kEventSequenceExtension);
  EXPECT_TRUE(events & mpv::kEventGroupOfPictures);
  EXPECT_TRUE(events & mpv::kEventUserData);
  const size_t pictureCount = startCodes(stream, 0x100).size();
  ASSERT_EQ(owner.pictures.size(), pictureCount);
  EXPECT_EQ(userDataPictures, static_cast<int>(pictureCount));
  EXPECT_TRUE(owner.pictures.back().damaged);  // cut inside its slices
}

}  // namespace
