// The ID3v2.4 timestamp tag of packed audio: syncsafe sizes, the frame walk with padding,
// unsynchronisation and extended headers, and the script's ID3-led ADTS segments served by
// the origin.

#include "parsers/ts/Id3Tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enginetest/HttpFetch.h"
#include "SharedOrigin.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/ts/BitReader.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

Bytes syncsafe(uint32_t n) {
  return {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
          uint8_t(n & 0x7F)};
}

Bytes privFrame(const Bytes& data, uint8_t formatFlags = 0,
                const std::string& owner = kTransportStreamTimestampOwner) {
  Bytes body(owner.begin(), owner.end());
  body.push_back(0);
  body.insert(body.end(), data.begin(), data.end());
  Bytes f = {'P', 'R', 'I', 'V'};
  const Bytes size = syncsafe(uint32_t(body.size()));
  f.insert(f.end(), size.begin(), size.end());
  f.push_back(0);
  f.push_back(formatFlags);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

Bytes tag(const Bytes& frames, uint32_t padding = 0, uint8_t flags = 0, uint8_t major = 4) {
  Bytes t = {'I', 'D', '3', major, 0, flags};
  const Bytes size = syncsafe(uint32_t(frames.size() + padding));
  t.insert(t.end(), size.begin(), size.end());
  t.insert(t.end(), frames.begin(), frames.end());
  t.insert(t.end(), padding, 0);
  return t;
}

Bytes timestampBytes(uint64_t value) {
  Bytes b;
  for (int shift = 56; shift >= 0; shift -= 8) b.push_back(uint8_t(value >> shift));
  return b;
}

BufferCursor over(const Bytes& b, size_t cut = 0) {
  BufferCursor c;
  if (cut == 0 || cut >= b.size()) {
    c.appendData(b.data(), b.size());
  } else {
    c.appendData(b.data(), cut);
    c.appendData(b.data() + cut, b.size() - cut);
  }
  return c;
}

TEST(Id3Tag, SyncsafeSizesAndTheirValidity) {
  struct Row {
    Bytes bytes;
    uint32_t value;
    bool valid;
  };
  for (const Row& row :
       {Row{{0x00, 0x00, 0x02, 0x01}, 257, true}, Row{{0x7F, 0x7F, 0x7F, 0x7F}, 0x0FFFFFFF, true},
        Row{{0x00, 0x00, 0x80, 0x01}, 1, false}}) {
    BitReader r(over(row.bytes));
    r.loadNextByte();
    bool valid = true;
    EXPECT_EQ(readSyncsafe32(r, valid), row.value);
    EXPECT_EQ(valid, row.valid);
  }
  Bytes header = {'I', 'D', '3', 4, 0, 0, 0x00, 0x00, 0x80, 0x01};
  Id3TagHeader h;
  EXPECT_TRUE(h.read(over(header)));
  EXPECT_FALSE(h.valid);
}

TEST(Id3Tag, TheTimestampOfAPrivFrameWithBit32Set) {
  const Bytes t = tag(privFrame({0, 0, 0, 1, 0, 0, 0, 0}));
  for (size_t cut : {size_t(0), size_t(3), size_t(12), size_t(40), t.size() - 1}) {
    Id3Timestamp result;
    ASSERT_TRUE(readId3Timestamp(result, over(t, cut))) << cut;
    EXPECT_EQ(result.timestamp.ticks(), (uint64_t{1} << 32) * 300) << cut;
    EXPECT_EQ(result.tagLength, int32_t(t.size()));
  }
}

TEST(Id3Tag, AVersionThreeTagIsNotReadAndLeavesTheTimestamp) {
  const Bytes t = tag(privFrame(timestampBytes(1000)), 0, 0, 3);
  Id3Timestamp result;
  result.timestamp = ClockTime::fromTicks(7);
  result.tagLength = -5;
  EXPECT_FALSE(readId3Timestamp(result, over(t)));
  EXPECT_EQ(result.timestamp.ticks(), 7u);
  EXPECT_EQ(result.tagLength, -5);
}

TEST(Id3Tag, AnUnsynchronisedFrameDropsTheZeroAfterEachFF) {
  // Private data FF 00 01 as written: FF 01 when read.
  Bytes frame = privFrame({0xFF, 0x00, 0x01}, 0x02);
  const BufferCursor c = over(frame);
  Id3FrameHeader h;
  ASSERT_TRUE(h.read(c));
  ASSERT_TRUE(h.valid);
  EXPECT_TRUE(h.unsynchronisation);
  Id3PrivFrame priv;
  ASSERT_TRUE(priv.read(h, c));
  EXPECT_EQ(priv.owner, kTransportStreamTimestampOwner);
  EXPECT_EQ(priv.data, (Bytes{0xFF, 0x01}));
}

TEST(Id3Tag, DataLengthIndicatorAndGroupBytesAreRemoved) {
  struct Row {
    uint8_t flags;
    size_t prefix;
  };
  for (const Row& row : {Row{0x01, 4}, Row{0x40, 1}, Row{0x41, 5}, Row{0x00, 0}}) {
    Bytes content = {9, 9, 9, 9, 9, 'a', 'b', 'c', 'd', 'e', 'f'};
    Bytes frame = {'T', 'X', 'X', 'X'};
    const Bytes size = syncsafe(uint32_t(content.size()));
    frame.insert(frame.end(), size.begin(), size.end());
    frame.insert(frame.end(), {0, row.flags});
    frame.insert(frame.end(), content.begin(), content.end());
    Id3FrameHeader h;
    ASSERT_TRUE(h.read(over(frame)));
    const Bytes body = readId3FrameBody(h, over(frame));
    EXPECT_EQ(body, Bytes(content.begin() + ptrdiff_t(row.prefix), content.end()))
        << int(row.flags);
  }
}

TEST(Id3Tag, ZeroPaddingEndsTheFramesAtAnyLength) {
  // Legal ID3v2.4 padding, of lengths that are and are not multiples of 10.
  for (uint32_t padding : {1u, 7u, 10u, 13u, 20u, 964u}) {
    const Bytes t = tag(privFrame(timestampBytes(126000)), padding);
    Id3Timestamp result;
    EXPECT_TRUE(readId3Timestamp(result, over(t))) << padding;
    EXPECT_EQ(result.timestamp.ticks(), 126000u * 300) << padding;
    EXPECT_EQ(result.tagLength, int32_t(t.size())) << padding;
  }
}

TEST(Id3Tag, FramesThatRunPastTheTagFail) {
  Bytes t = tag(privFrame(timestampBytes(5)));
  t[9] = uint8_t(t[9] - 3);  // the tag claims three bytes fewer than its frame holds
  Bytes data = t;
  data.insert(data.end(), {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC});  // audio follows
  Id3Timestamp result;
  EXPECT_FALSE(readId3Timestamp(result, over(data)));
  EXPECT_EQ(result.tagLength, int32_t(t.size()) - 3);
}

TEST(Id3Tag, AnExtendedHeaderIsSkippedByItsSize) {
  Bytes frames = {0x00, 0x00, 0x00, 0x06, 0x01, 0x00};  // 6-byte extended header
  const Bytes priv = privFrame(timestampBytes(90000));
  frames.insert(frames.end(), priv.begin(), priv.end());
  const Bytes t = tag(frames, 0, 0x40);
  Id3Timestamp result;
  EXPECT_TRUE(readId3Timestamp(result, over(t)));
  EXPECT_EQ(result.timestamp.ticks(), 90000u * 300);
  Bytes bad = t;
  bad[10] = 0x80;  // an ill-formed extended header size: the frames are not walked
  Id3Timestamp none;
  EXPECT_FALSE(readId3Timestamp(none, over(bad)));
  EXPECT_FALSE(none.timestamp.isValid());
}

TEST(Id3Tag, OtherOwnersAndShortDataGiveNoTimestamp) {
  uint64_t value = 0;
  EXPECT_FALSE(readTransportStreamTimestamp("com.apple.streaming.transportStreamTimestampX",
                                            timestampBytes(1), value));
  EXPECT_FALSE(readTransportStreamTimestamp(kTransportStreamTimestampOwner, {0, 0, 0, 1}, value));
  EXPECT_TRUE(readTransportStreamTimestamp(kTransportStreamTimestampOwner,
                                           timestampBytes((uint64_t{1} << 33) - 1), value));
  EXPECT_EQ(value, (uint64_t{1} << 33) - 1);
  EXPECT_TRUE(startsWithId3(over({'I', 'D', '3'})));
  EXPECT_FALSE(startsWithId3(over({'I', 'D'})));
  EXPECT_EQ(ptsToClockTime(3).ticks(), 900u);
}

TEST(Id3Tag, TheScriptsTagsServedByTheOriginGiveTheValuesWritten) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  const std::string values = enginetest::readText(enginetest::fixturePath("id3/values.txt"));
  int checked = 0;
  size_t at = 0;
  while (at < values.size()) {
    const size_t end = values.find('\n', at);
    const std::vector<std::string> f = enginetest::splitFields(values.substr(at, end - at));
    at = end == std::string::npos ? values.size() : end + 1;
    ASSERT_EQ(f.size(), 3u);
    const enginetest::FetchResult r = enginetest::fetch(origin.url("/id3/" + f[0] + ".aac"));
    ASSERT_EQ(r.status, 200) << f[0];
    BufferCursor c;
    for (const auto& piece : r.pieces) c.appendData(piece.data(), piece.size());
    Id3Timestamp result;
    ASSERT_TRUE(readId3Timestamp(result, c)) << f[0];
    EXPECT_EQ(result.timestamp.ticks(), std::stoull(f[1]) * 300) << f[0];
    EXPECT_EQ(result.tagLength, std::stoi(f[2])) << f[0];
    // The tag is skipped whole: an ADTS syncword follows it.
    BufferCursor audio = c;
    audio.advance(result.tagLength);
    uint16_t sync = 0;
    audio.readBE16(sync, 0);
    EXPECT_EQ(sync & 0xFFF0, 0xFFF0) << f[0];
    ++checked;
  }
  EXPECT_EQ(checked, 4);
}

}  // namespace
