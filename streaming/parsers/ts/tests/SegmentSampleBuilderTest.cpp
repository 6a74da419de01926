// The segment sample builders and the per-track progress record: pieces of whole 752-byte
// units every 200 ms with the start, end and final units, ID3 tags skipped, the transport
// start unit, the commit table, and the script's ID3-led ADTS segments from the origin.

#include "parsers/ts/SegmentSampleBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enginetest/HttpFetch.h"
#include "SharedOrigin.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/ts/TrackProgressRecord.h"
#include "base/PieceSplitter.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

struct CapturingStream : SampleContainerSink {
  void setContainer(std::shared_ptr<SampleGroupContainer> c) override { container = std::move(c); }
  std::shared_ptr<SampleGroupContainer> container;
};

struct Segment : SegmentDownload {
  bool isEnd() const override { return last; }
  bool last = false;
};

Bytes id3Tag(uint64_t pts, uint32_t padding = 0) {
  const std::string owner = "com.apple.streaming.transportStreamTimestamp";
  Bytes body(owner.begin(), owner.end());
  body.push_back(0);
  for (int s = 56; s >= 0; s -= 8) body.push_back(uint8_t(pts >> s));
  const uint32_t frameSize = uint32_t(body.size());
  Bytes frame = {'P', 'R', 'I', 'V', 0, 0, uint8_t(frameSize >> 7), uint8_t(frameSize & 0x7F),
                 0,   0};
  frame.insert(frame.end(), body.begin(), body.end());
  const uint32_t size = uint32_t(frame.size()) + padding;
  Bytes t = {'I', 'D', '3', 4, 0, 0, 0, 0, uint8_t(size >> 7), uint8_t(size & 0x7F)};
  t.insert(t.end(), frame.begin(), frame.end());
  t.insert(t.end(), padding, 0);
  return t;
}

std::vector<const SampleUnit*> unitsOf(const SampleGroupContainer& c) {
  std::vector<const SampleUnit*> all;
  for (const auto& g : c.groups())
    for (const auto& u : g) all.push_back(&u);
  return all;
}

const uint64_t kStart = 900000;  // 10 s at 90 kHz
ClockTime at(int64_t ms) {
  return ClockTime::sum(ClockTime::fromPcr(kStart, 0), clockFromMilliseconds(ms));
}

TEST(PackedAudioSampleBuilder, TenPiecesOf3008BytesEvery200Ms) {
  Bytes data = id3Tag(kStart);
  const size_t tagBytes = data.size();
  data.resize(tagBytes + 30080, 0x5A);
  CapturingStream stream;
  Segment s;
  s.startTime = kStart;
  s.durationMs = 2000;
  s.data.appendData(data.data(), data.size());
  s.stream = &stream;
  PackedAudioSampleBuilder(true).run(s);
  ASSERT_TRUE(stream.container);
  const auto units = unitsOf(*stream.container);
  ASSERT_EQ(units.size(), 12u);
  EXPECT_EQ(units[0]->kind, SampleUnitKind::SegmentStart);
  EXPECT_TRUE(ClockTime::equals(units[0]->presentationTime, at(0)));
  EXPECT_TRUE(units[0]->data.empty());
  for (int k = 0; k < 10; ++k) {
    const SampleUnit& u = *units[size_t(k) + 1];
    EXPECT_EQ(u.kind, SampleUnitKind::MediaPiece);
    ASSERT_EQ(u.data.size(), 1u);
    EXPECT_EQ(u.data[0].length, 3008u);
    EXPECT_EQ(u.data[0].data, data.data() + tagBytes + size_t(k) * 3008);
    EXPECT_TRUE(ClockTime::equals(u.presentationTime, at(200 * k))) << k;
    EXPECT_TRUE(ClockTime::equals(u.decodingTime, at(200 * k))) << k;
    EXPECT_EQ(u.averageDurationMs, 200);
    EXPECT_EQ(u.flags, k == 0 ? SampleUnit::kFirstPiece : k == 9 ? SampleUnit::kLastPiece : 0);
  }
  EXPECT_EQ(units[11]->kind, SampleUnitKind::SegmentEnd);
  EXPECT_TRUE(ClockTime::equals(units[11]->presentationTime, at(2000)));
  EXPECT_TRUE(ClockTime::equals(stream.container->firstValidTime(), at(0)));
}

TEST(PackedAudioSampleBuilder, NinePiecesOf4512BytesAtNinthsOfTheDuration) {
  Bytes data = id3Tag(kStart);
  const size_t tagBytes = data.size();
  data.resize(tagBytes + 39900, 0x5A);
  // Three buffer segments: pieces that cross a border give one entry per part.
  const size_t cut1 = tagBytes + 5000, cut2 = tagBytes + 20000;
  Segment s;
  CapturingStream stream;
  s.startTime = kStart;
  s.durationMs = 2000;
  s.data.appendData(data.data(), cut1);
  s.data.appendData(data.data() + cut1, cut2 - cut1);
  s.data.appendData(data.data() + cut2, data.size() - cut2);
  s.stream = &stream;
  s.last = true;
  PackedAudioSampleBuilder(true).run(s);
  const auto units = unitsOf(*stream.container);
  std::vector<uint64_t> pieceBytes(9, 0);
  size_t entries = 0;
  for (const SampleUnit* u : units) {
    if (u->kind != SampleUnitKind::MediaPiece) continue;
    ++entries;
    const size_t offset = size_t(u->data[0].data - data.data()) - tagBytes;
    const size_t k = offset / 4512;
    ASSERT_LT(k, 9u);
    pieceBytes[k] += u->data[0].length;
    EXPECT_TRUE(ClockTime::equals(u->presentationTime, at(int64_t(k) * 2000 / 9))) << k;
  }
  EXPECT_EQ(entries, 11u);  // nine pieces, two of them cut by a border
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(pieceBytes[k], 4512u) << k;
  EXPECT_EQ(pieceBytes[8], 39900u - 8 * 4512);
  EXPECT_EQ(units[1]->averageDurationMs, 2000 / 11);
  EXPECT_EQ(units.back()->kind, SampleUnitKind::Final);
  EXPECT_FALSE(units.back()->presentationTime.isValid());
  EXPECT_EQ(units[units.size() - 2]->kind, SampleUnitKind::SegmentEnd);
}

TEST(PackedAudioSampleBuilder, ShortSegmentsSkipFlagAndTwoTags) {
  struct Row {
    const char* name;
    int32_t durationMs;
    bool skip;
    int tags;
    size_t pieces;
    bool firstPieceIsTag;
  };
  for (const Row& row :
       {Row{"150 ms", 150, true, 1, 0, false}, Row{"skip flag clear", 2000, false, 1, 6, true},
        Row{"two tags", 2000, true, 2, 10, false}, Row{"padded tag", 2000, true, 1, 10, false}}) {
    Bytes data;
    for (int i = 0; i < row.tags; ++i) {
      const Bytes t = id3Tag(kStart + uint64_t(i), std::string(row.name) == "padded tag" ? 13 : 0);
      data.insert(data.end(), t.begin(), t.end());
    }
    const size_t tagBytes = data.size();
    data.resize(tagBytes + 7520, 0xFF);
    CapturingStream stream;
    Segment s;
    s.startTime = kStart;
    s.durationMs = row.durationMs;
    s.data.appendData(data.data(), data.size());
    s.stream = &stream;
    PackedAudioSampleBuilder(row.skip).run(s);
    const auto units = unitsOf(*stream.container);
    ASSERT_EQ(units.size(), row.pieces + 2) << row.name;
    EXPECT_EQ(units.front()->kind, SampleUnitKind::SegmentStart);
    EXPECT_EQ(units.back()->kind, SampleUnitKind::SegmentEnd);
    EXPECT_TRUE(ClockTime::equals(units.back()->presentationTime, at(row.durationMs)));
    if (row.pieces > 0) {
      EXPECT_EQ(units[1]->data[0].data, row.firstPieceIsTag ? data.data() : data.data() + tagBytes)
          << row.name;
    }
  }
}

TEST(PackedAudioSampleBuilder, UnknownStartTimesPiecesFromZeroAndEmptyDataGivesNothing) {
  Bytes data(3008, 0x11);
  CapturingStream stream;
  Segment s;
  s.durationMs = 400;
  s.data.appendData(data.data(), data.size());
  s.stream = &stream;
  PackedAudioSampleBuilder(true).run(s);
  const auto units = unitsOf(*stream.container);
  ASSERT_EQ(units.size(), 4u);
  EXPECT_FALSE(units[0]->presentationTime.isValid());
  EXPECT_EQ(units[1]->presentationTime.ticks(), 0u);
  EXPECT_EQ(units[2]->presentationTime.ticks(), 200u * 27000);
  EXPECT_FALSE(units[3]->presentationTime.isValid());
  EXPECT_TRUE(ClockTime::equals(stream.container->firstValidTime(), ClockTime::fromTicks(0)));
  CapturingStream none;
  Segment empty;
  empty.stream = &none;
  PackedAudioSampleBuilder(true).run(empty);
  EXPECT_FALSE(none.container);
}

TEST(TransportStartBuilder, OneKindFiveUnitAtTheStart) {
  Bytes data(188, 0x47);
  CapturingStream stream;
  Segment s;
  s.startTime = kStart;
  s.data.appendData(data.data(), data.size());
  s.stream = &stream;
  TransportStartBuilder().run(s);
  ASSERT_TRUE(stream.container);
  const auto units = unitsOf(*stream.container);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]->kind, SampleUnitKind::TransportStart);
  EXPECT_EQ(units[0]->presentationTime.ticks(), kStart * 300);
  EXPECT_TRUE(units[0]->data.empty());
  EXPECT_FALSE(units[0]->newGroup);
  CapturingStream unknown;
  Segment u;
  u.data.appendData(data.data(), data.size());
  u.stream = &unknown;
  TransportStartBuilder().run(u);
  EXPECT_FALSE(unknown.container);
}

TEST(TrackProgressRecord, CommitTable) {
  TrackProgressRecord r;
  EXPECT_EQ(r.committedValue(), -1);
  EXPECT_EQ(r.accumulatedValue(), -1);
  EXPECT_FALSE(r.getTime().isValid());
  struct Step {
    bool reset;
    int32_t pending;
    int32_t accumulated;
    int32_t committed;
  };
  int n = 0;
  for (const Step& step : {Step{false, 5, 5, 5}, Step{false, 7, 7, 7}, Step{false, 7, 7, 7},
                           Step{true, 3, 10, 3}, Step{false, 1, 8, 1}}) {
    if (step.reset) r.resetCommitted();
    r.setPending({step.pending, 40 + n}, "text" + std::to_string(n), n, 100 + n);
    r.commit();
    EXPECT_EQ(r.accumulatedValue(), step.accumulated) << n;
    EXPECT_EQ(r.committedValue(), step.committed) << n;
    EXPECT_EQ(r.committedText(), "text" + std::to_string(n));
    EXPECT_EQ(r.committedCount(), n);
    EXPECT_EQ(r.committedState(), 100 + n);
    EXPECT_EQ(r.pendingSecondValue(), 40 + n);
    ++n;
  }
  r.resetCommitted();
  EXPECT_EQ(r.committedState(), 0);
  r.activate();
  r.confirm();
  EXPECT_TRUE(r.active());
  EXPECT_TRUE(r.confirmed());
  r.deactivate();
  EXPECT_FALSE(r.active());
  EXPECT_FALSE(r.confirmed());
}

TEST(PackedAudioSampleBuilder, TheScriptsIdLedSegmentsFromTheOrigin) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  const Bytes raw = enginetest::readFile(enginetest::fixturePath("id3/raw.aac"));
  ASSERT_FALSE(raw.empty());
  for (const char* name : {"plain", "padded", "unsync", "wrap"}) {
    const enginetest::FetchResult r =
        enginetest::fetch(origin.url(std::string("/id3/") + name + ".aac"));
    ASSERT_EQ(r.status, 200) << name;
    CapturingStream stream;
    Segment s;
    s.startTime = 126000;
    s.durationMs = 2000;
    for (const auto& piece : r.pieces) s.data.appendData(piece.data(), piece.size());
    s.stream = &stream;
    PackedAudioSampleBuilder(true).run(s);
    const auto units = unitsOf(*stream.container);
    // The media pieces hold exactly the ADTS bytes: the whole tag was skipped.
    Bytes media;
    std::vector<int64_t> times;
    std::vector<uint64_t> pieceBytes;  // per piece: its entries (one time) together
    for (const SampleUnit* u : units) {
      if (u->kind != SampleUnitKind::MediaPiece) continue;
      for (const ByteSpan& span : u->data)
        media.insert(media.end(), span.data, span.data + span.length);
      const int64_t ms = ClockTime::difference(u->presentationTime, ClockTime::fromPcr(126000, 0))
                             .toMilliseconds();
      if (times.empty() || times.back() != ms) {
        times.push_back(ms);
        pieceBytes.push_back(0);
      }
      pieceBytes.back() += u->data[0].length;
    }
    EXPECT_EQ(media, raw) << name;
    const uint64_t size = (raw.size() / 10 + 751) / 752 * 752;
    const uint64_t pieces = (raw.size() + size - 1) / size;
    ASSERT_EQ(times.size(), pieces) << name;
    EXPECT_EQ(size % 752, 0u);
    for (size_t k = 0; k < times.size(); ++k) {
      EXPECT_EQ(times[k], int64_t(k) * 2000 / int64_t(pieces)) << name << " " << k;
      if (k + 1 < times.size()) EXPECT_EQ(pieceBytes[k], size) << name << " " << k;
    }
    EXPECT_EQ(units.front()->kind, SampleUnitKind::SegmentStart);
    EXPECT_EQ(units[1]->flags & SampleUnit::kFirstPiece, SampleUnit::kFirstPiece);
    EXPECT_EQ(units[units.size() - 2]->flags & SampleUnit::kLastPiece, SampleUnit::kLastPiece);
    EXPECT_EQ(units.back()->kind, SampleUnitKind::SegmentEnd);
  }
}

}  // namespace
