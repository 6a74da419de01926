#include "tsp/Id3Header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Id3Builder.h"

namespace {

using namespace orbel::tsp;
using tsp_test::id3Tag;
using tsp_test::timestampFrame;

TEST(Id3Header, DecodesSynchsafeIntegers) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {{{0x00, 0x00, 0x02, 0x01}, true, 257},
                        {{0x00, 0x00, 0x00, 0x80}, false, 0},
                        {{0x7F, 0x7F, 0x7F, 0x7F}, true, (1u << 28) - 1},
                        {{0x80, 0x00, 0x00, 0x00}, false, 0}};
  for (const Case& c : cases) {
    uint32_t value = 99;
    EXPECT_EQ(decodeSynchsafe32(c.bytes.data(), &value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

TEST(Id3Header, ParsesATimestampTagAndMovesBehindIt) {
  const std::vector<uint8_t> tag = id3Tag(timestampFrame(0x123456789ull & 0x1FFFFFFFFull));
  ASSERT_EQ(tag.size(), 73u);  // size bytes 00 00 00 3F: one 10-byte frame header, 53 data bytes
  EXPECT_EQ(tag[9], 0x3F);
  const uint8_t* p = tag.data();
  Id3TagInfo info;
  EXPECT_EQ(parseId3Header(&p, tag.size(), &info), kId3Parsed);
  EXPECT_EQ(p, tag.data() + 73);
  EXPECT_EQ(info.version, 4);
  EXPECT_EQ(info.tagSize, 63u);
  EXPECT_EQ(info.timestamp, 0x123456789ull & 0x1FFFFFFFFull);
}

TEST(Id3Header, TimestampsUpTo33Bits) {
  const uint64_t largest = (uint64_t(1) << 33) - 1;
  std::vector<uint8_t> tag = id3Tag(timestampFrame(largest));
  const uint8_t* p = tag.data();
  Id3TagInfo info;
  EXPECT_EQ(parseId3Header(&p, tag.size(), &info), kId3Parsed);
  EXPECT_EQ(info.timestamp, largest);
  tag = id3Tag(timestampFrame(uint64_t(1) << 33));
  p = tag.data();
  EXPECT_EQ(parseId3Header(&p, tag.size(), &info), kId3Malformed);
  EXPECT_EQ(p, tag.data());
}

TEST(Id3Header, AnswersByWhatIsBuffered) {
  const std::vector<uint8_t> tag = id3Tag(timestampFrame(90000));
  Id3TagInfo info;
  const uint8_t* p = tag.data();
  EXPECT_EQ(parseId3Header(&p, 9, &info), kId3NeedBytes);  // nine bytes, whatever they are
  const uint8_t nine[9] = {'x', 'y', 'z', 0, 0, 0, 0, 0, 0};
  p = nine;
  EXPECT_EQ(parseId3Header(&p, 9, &info), kId3NeedBytes);
  p = tag.data();
  EXPECT_EQ(parseId3Header(&p, tag.size() - 1, &info), kId3NeedBytes);
  const uint8_t adts[10] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0, 0, 0};
  p = adts;
  EXPECT_EQ(parseId3Header(&p, sizeof adts, &info), kId3NotATag);
}

TEST(Id3Header, RefusesOtherVersionsAndBrokenFrames) {
  std::vector<uint8_t> v23 = id3Tag(timestampFrame(1));
  v23[3] = 3;
  Id3TagInfo info;
  const uint8_t* p = v23.data();
  EXPECT_EQ(parseId3Header(&p, v23.size(), &info), kId3Malformed);

  std::vector<uint8_t> overrun = id3Tag(timestampFrame(1));
  overrun[10 + 7] = 0x50;  // the frame claims more than the tag holds
  p = overrun.data();
  EXPECT_EQ(parseId3Header(&p, overrun.size(), &info), kId3Malformed);

  std::vector<uint8_t> flags = id3Tag(timestampFrame(1));
  flags[5] = 0x01;
  p = flags.data();
  EXPECT_EQ(parseId3Header(&p, flags.size(), &info), kId3Malformed);
}

TEST(Id3Header, PaddingEndsTheFramesAndOtherFramesAreSkipped) {
  std::vector<uint8_t> frames = tsp_test::id3Frame("TIT2", {0x03, 'h', 'i'});
  const std::vector<uint8_t> stamp = timestampFrame(4242);
  frames.insert(frames.end(), stamp.begin(), stamp.end());
  frames.resize(frames.size() + 20, 0);  // padding
  const std::vector<uint8_t> tag = id3Tag(frames);
  const uint8_t* p = tag.data();
  Id3TagInfo info;
  EXPECT_EQ(parseId3Header(&p, tag.size(), &info), kId3Parsed);
  EXPECT_EQ(info.timestamp, 4242u);
  EXPECT_EQ(p, tag.data() + tag.size());
}

}  // namespace
