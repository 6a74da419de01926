// Sample extraction from fragmented MP4: made-up runs for the 100 ms grouping, and the
// origin's fMP4 segments against ffprobe: every op starts at its first sample's dts, holds
// whole samples and closes with the first sample whose end reaches 100 ms past its start; the
// whole-payload extractor points at the mdat payload.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <sstream>

#include "PipelineTestSupport.h"
#include "SharedOrigin.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/mp4/Mp4PayloadExtractor.h"
#include "pipeline/mp4/Mp4SampleSplitter.h"
#include "pipeline/mp4/SampleSpans.h"

namespace {

using namespace orbel::abr;
using pipelinetest::Bytes;

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
Bytes mp4Box(const char* type, const Bytes& payload) {
  Bytes b;
  put32(b, uint32_t(payload.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes fullBox(const char* type, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes p;
  put32(p, uint32_t(version) << 24 | flags);
  p.insert(p.end(), payload.begin(), payload.end());
  return mp4Box(type, p);
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A one-track initialisation segment (timescale 1000) and a media segment of `count` samples
// of `durationMs` and `sampleBytes` each, at decode time `decodeMs`.
struct MadeFragment {
  Bytes init;
  Bytes media;
};

MadeFragment makeFragment(uint32_t count, uint32_t durationMs, uint32_t sampleBytes,
                          uint32_t decodeMs) {
  Bytes mvhd(96, 0), tkhd(80, 0), mdhd, hdlr, trex;
  put32(mdhd, 0), put32(mdhd, 0), put32(mdhd, 1000), put32(mdhd, 0), put32(mdhd, 0x55C40000);
  mdhd.resize(20);
  put32(hdlr, 0);
  hdlr.insert(hdlr.end(), {'s', 'o', 'u', 'n'});
  hdlr.resize(20, 0);
  hdlr.push_back(0);
  tkhd[11] = 1;  // track_ID
  put32(trex, 1), put32(trex, 1), put32(trex, durationMs), put32(trex, sampleBytes), put32(trex, 0);
  Bytes stsd;
  put32(stsd, 0);
  const Bytes stbl =
      mp4Box("stbl", join({fullBox("stsd", 0, 0, stsd), fullBox("stts", 0, 0, Bytes(4, 0)),
                           fullBox("stsc", 0, 0, Bytes(4, 0)), fullBox("stsz", 0, 0, Bytes(8, 0)),
                           fullBox("stco", 0, 0, Bytes(4, 0))}));
  const Bytes minf = mp4Box("minf", join({fullBox("smhd", 0, 0, Bytes(4, 0)), stbl}));
  const Bytes mdia =
      mp4Box("mdia", join({fullBox("mdhd", 0, 0, mdhd), fullBox("hdlr", 0, 0, hdlr), minf}));
  const Bytes trak = mp4Box("trak", join({fullBox("tkhd", 0, 3, tkhd), mdia}));
  const Bytes mvex = mp4Box("mvex", fullBox("trex", 0, 0, trex));
  MadeFragment f;
  f.init = join({mp4Box("ftyp", {'i', 's', 'o', '6', 0, 0, 0, 0}),
                 mp4Box("moov", join({fullBox("mvhd", 0, 0, mvhd), trak, mvex}))});
  Bytes tfhdP, tfdtP, trunP, mfhdP;
  put32(mfhdP, 1);
  put32(tfhdP, 1);
  put32(tfdtP, decodeMs);
  put32(trunP, count);
  put32(trunP, 0);                                         // data offset, patched below
  const Bytes tfhd = fullBox("tfhd", 0, 0x020000, tfhdP);  // default-base-is-moof
  const Bytes tfdt = fullBox("tfdt", 0, 0, tfdtP);
  Bytes trun = fullBox("trun", 0, 0x000001, trunP);
  const Bytes traf = mp4Box("traf", join({tfhd, tfdt, trun}));
  Bytes moof = mp4Box("moof", join({fullBox("mfhd", 0, 0, mfhdP), traf}));
  const uint32_t dataOffset = uint32_t(moof.size() + 8);
  const size_t at = moof.size() - trun.size() + 16;  // trun: size, type, flags, count, offset
  for (int i = 0; i < 4; ++i) moof[at + size_t(i)] = uint8_t(dataOffset >> (24 - 8 * i));
  Bytes samples(size_t(count) * sampleBytes);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i / sampleBytes);
  f.media = join({moof, mp4Box("mdat", samples)});
  return f;
}

std::shared_ptr<DownloadedFragment> fragmentWith(const std::vector<const Bytes*>& pieces,
                                                 std::shared_ptr<IsoBmffDocument> document,
                                                 std::vector<Bytes>* split = nullptr) {
  auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
  ByteWindow w;
  w.first = {pieces[0]->data(), uint32_t(pieces[0]->size())};
  if (pieces.size() > 1) w.second = {pieces[1]->data(), uint32_t(pieces[1]->size())};
  fragment->updateProgress(2, w, nullptr);
  fragment->setIsoDocument(std::move(document));
  (void)split;
  return fragment;
}

std::vector<SampleSpanOp*> dataOpsOf(const DeliveryPlan& plan) {
  std::vector<SampleSpanOp*> out;
  for (DeliveryOp* op : plan.ops()) {
    if (op->kind == DeliveryOpKind::kData) out.push_back(static_cast<SampleSpanOp*>(op));
  }
  return out;
}

// The fragment model of a made fragment's initialisation bytes and then `media`, appended
// piece by piece.
void buildDocument(const Bytes& init, std::initializer_list<const Bytes*> media,
                   std::shared_ptr<IsoBmffDocument>& document) {
  document = std::make_shared<IsoBmffDocument>(1);
  document->append(init.data(), init.size());
  for (const Bytes* piece : media) document->append(piece->data(), piece->size());
  ASSERT_TRUE(document->parse());
  ASSERT_TRUE(document->buildFragmentModel());
}

TEST(Mp4SampleSplitter, FiftySamplesOfFortyMilliseconds) {
  const MadeFragment f = makeFragment(50, 40, 10, 3000);
  std::shared_ptr<IsoBmffDocument> document;
  ASSERT_NO_FATAL_FAILURE(buildDocument(f.init, {&f.media}, document));
  TimelineRebaser mapper;
  Mp4SampleSplitter splitter(&mapper);
  auto op = pipelinetest::mediaOperation(fragmentWith({&f.media}, document));
  op->setEndIsCounted(true);
  splitter.splitSamples(*op);
  ASSERT_TRUE(op->plan());
  const auto ops = op->plan()->ops();
  ASSERT_EQ(ops.size(), 1u + 17 + 1 + 1);
  EXPECT_EQ(ops.front()->kind, DeliveryOpKind::kFragmentStart);
  const ClockTime start = ClockTime::fromMilliseconds(3000);
  EXPECT_TRUE(ClockTime::equals(ops.front()->time, start));
  const auto data = dataOpsOf(*op->plan());
  ASSERT_EQ(data.size(), 17u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(data[i]->byteCount(), 30u) << i;
    EXPECT_EQ(data[i]->durationMs, 120) << i;
    EXPECT_EQ(ClockTime::difference(data[i]->time, start).toMilliseconds(), int64_t(i) * 120) << i;
  }
  EXPECT_EQ(data[16]->byteCount(), 20u);
  EXPECT_EQ(data[16]->durationMs, 80);
  EXPECT_EQ(ops[ops.size() - 2]->kind, DeliveryOpKind::kFragmentEnd);
  EXPECT_EQ(ClockTime::difference(ops[ops.size() - 2]->time, start).toMilliseconds(), 2000);
  EXPECT_EQ(ops.back()->kind, DeliveryOpKind::kCountedEnd);
  EXPECT_FALSE(ops.back()->time.isValid());
}

TEST(Mp4SampleSplitter, OneLongSampleAndASampleAcrossTwoSegments) {
  const MadeFragment f = makeFragment(1, 2000, 100, 0);
  // The media segment in two pieces cut inside the sample.
  const Bytes a(f.media.begin(), f.media.end() - 40), b(f.media.end() - 40, f.media.end());
  std::shared_ptr<IsoBmffDocument> document;
  ASSERT_NO_FATAL_FAILURE(buildDocument(f.init, {&a, &b}, document));
  TimelineRebaser mapper;
  Mp4SampleSplitter splitter(&mapper);
  auto op = pipelinetest::mediaOperation(fragmentWith({&a, &b}, document));
  splitter.splitSamples(*op);
  const auto data = dataOpsOf(*op->plan());
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(data[0]->spans.size(), 2u);
  EXPECT_EQ(data[0]->spans[0].length, 60u);
  EXPECT_EQ(data[0]->spans[1].data, b.data());
  EXPECT_EQ(data[0]->spans[1].length, 40u);
  EXPECT_EQ(data[0]->durationMs, 2000);
  EXPECT_EQ(op->plan()->ops().back()->kind, DeliveryOpKind::kFragmentEnd);
}

TEST(Mp4SampleSplitter, KindSixOnlyMovesTheTimeline) {
  TimelineRebaser mapper;
  Mp4SampleSplitter splitter(&mapper);
  auto op = pipelinetest::mediaOperation(nullptr, StreamOperationKind::kEndNotice);
  op->setStoredValue(700);
  splitter.splitSamples(*op);
  EXPECT_FALSE(op->plan());
  EXPECT_EQ(mapper.announcedMs(), 700);
}

TEST(Mp4PayloadExtractor, PointsAtTheMdatPayload) {
  const MadeFragment f = makeFragment(3, 500, 7, 1000);
  std::shared_ptr<IsoBmffDocument> document;
  ASSERT_NO_FATAL_FAILURE(buildDocument(f.init, {&f.media}, document));
  TimelineRebaser mapper;
  Mp4PayloadExtractor extractor(&mapper);
  auto op = pipelinetest::mediaOperation(fragmentWith({&f.media}, document),
                                         StreamOperationKind::kSubtitles);
  op->setEndIsCounted(true);
  extractor.passWholePayload(*op);
  const size_t mdatPayload = f.media.size() - 21;  // 3 x 7 sample bytes end the segment
  EXPECT_EQ(op->readOffset(), mdatPayload);
  const auto ops = op->plan()->ops();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0]->kind, DeliveryOpKind::kDocument);
  EXPECT_EQ(ops[0]->time.toMilliseconds(), 1000);
  EXPECT_EQ(ops[1]->kind, DeliveryOpKind::kCountedEnd);
  EXPECT_EQ(mapper.announcedMs(), 1500);

  auto other = pipelinetest::mediaOperation(fragmentWith({&f.media}, document));
  other->setStoredValue(40);
  extractor.passWholePayload(*other);
  EXPECT_FALSE(other->plan());
}

struct ProbePacket {
  int64_t dts;
  int64_t duration;
  uint64_t size;
};

TEST(Mp4SampleSplitterOnOrigin, OpsStartAtFfprobesDtsAndCloseAfter100Ms) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  const enginetest::FetchResult init = enginetest::fetch(origin.url("/fmp4/init.mp4"));
  ASSERT_EQ(init.status, 200);
  const Bytes initBytes = init.body();
  TimelineRebaser mapper;
  Mp4SampleSplitter splitter(&mapper);
  for (const char* name : {"seg0.m4s", "seg1.m4s", "seg2.m4s"}) {
    SCOPED_TRACE(name);
    enginetest::FetchResult seg = enginetest::fetch(origin.url(std::string("/fmp4/") + name));
    ASSERT_EQ(seg.status, 200);
    const Bytes media = seg.body();
    // ffprobe on the same bytes: stream 0 (the document's track 1) by file position.
    Bytes file = initBytes;
    file.insert(file.end(), media.begin(), media.end());
    const std::string path = enginetest::writeTempFile(file, ".mp4");
    std::istringstream lines(enginetest::runProgram(
        {"ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries",
         "packet=stream_index,dts,duration,size,pos", "-of", "csv=p=0", path}));
    std::map<uint64_t, ProbePacket> packets;
    for (std::string line; std::getline(lines, line);) {
      const auto f = enginetest::splitFields(line, ',');
      if (f.size() < 5 || f[0] != "0") continue;
      packets[std::stoull(f[4]) - initBytes.size()] = {std::stoll(f[1]), std::stoll(f[2]),
                                                       std::stoull(f[3])};
    }
    ASSERT_GT(packets.size(), 10u);

    // The media segment as the message client delivered it, in its pieces.
    auto document = std::make_shared<IsoBmffDocument>(1);
    document->append(initBytes.data(), initBytes.size());
    for (const Bytes& p : seg.pieces) document->append(p.data(), p.size());
    ASSERT_TRUE(document->parse());
    ASSERT_TRUE(document->buildFragmentModel());
    const uint32_t timescale = document->track().timescale;
    ASSERT_EQ(timescale, 12800u);
    auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
    fragment->setIsoDocument(document);
    auto op = pipelinetest::mediaOperation(fragment);
    op->setStartsSequence(true);  // each segment on its own timeline: times stay ffprobe's
    splitter.splitSamples(*op);
    ASSERT_TRUE(op->plan());

    auto offsetOf = [&](const uint8_t* p) -> uint64_t {
      uint64_t base = 0;
      for (const Bytes& piece : seg.pieces) {
        if (p >= piece.data() && p < piece.data() + piece.size())
          return base + uint64_t(p - piece.data());
        base += piece.size();
      }
      ADD_FAILURE() << "a span outside the received pieces";
      return 0;
    };
    auto it = packets.begin();
    const auto data = dataOpsOf(*op->plan());
    ASSERT_FALSE(data.empty());
    for (size_t i = 0; i < data.size(); ++i) {
      const SampleSpanOp& o = *data[i];
      ASSERT_FALSE(o.spans.empty());
      ASSERT_NE(it, packets.end());
      EXPECT_EQ(offsetOf(o.spans.front().data), it->first) << "op " << i;
      const ClockTime dts = ClockTime::fromMicroseconds(it->second.dts * 1000000 / timescale);
      EXPECT_TRUE(ClockTime::equals(o.time, dts)) << "op " << i;
      // Whole samples: the op's bytes are those of consecutive packets; the last of them is
      // the first whose end reaches 100 ms (1280 ticks) past the op's start.
      uint64_t bytes = o.byteCount();
      const int64_t firstDts = it->second.dts;
      int64_t ticks = 0;
      while (bytes > 0 && it != packets.end()) {
        ASSERT_LE(it->second.size, bytes) << "op " << i;
        // Each sample of the op follows its predecessor by its duration, at ffprobe's dts.
        EXPECT_EQ(it->second.dts - firstDts, ticks) << "op " << i;
        bytes -= it->second.size;
        const int64_t before = ticks;
        ticks += it->second.duration;
        if (bytes > 0) EXPECT_LT(ticks, 1280) << "op " << i;
        if (bytes == 0 && i + 1 < data.size()) {
          EXPECT_GE(ticks, 1280) << "op " << i;
          EXPECT_LT(before, 1280) << "op " << i;
        }
        ++it;
      }
    }
    EXPECT_EQ(it, packets.end());

    // The same fragment as a subtitle fragment: the read offset is the first mdat's payload,
    // found here by a walk of the segment's top-level boxes.
    uint64_t mdat = 0;
    for (uint64_t at = 0; at + 8 <= media.size();) {
      const uint64_t size = uint64_t(media[at]) << 24 | uint64_t(media[at + 1]) << 16 |
                            uint64_t(media[at + 2]) << 8 | media[at + 3];
      if (std::string(media.begin() + long(at) + 4, media.begin() + long(at) + 8) == "mdat") {
        mdat = at + 8;
        break;
      }
      if (size < 8) break;
      at += size;
    }
    ASSERT_NE(mdat, 0u);
    ByteWindow window;
    window.first = {seg.pieces[0].data(), uint32_t(seg.pieces[0].size())};
    if (seg.pieces.size() > 1)
      window.second = {seg.pieces[1].data(), uint32_t(seg.pieces[1].size())};
    if (mdat < window.total()) {
      fragment->updateProgress(2, window, nullptr);
      TimelineRebaser textTimeline;
      Mp4PayloadExtractor extractor(&textTimeline);
      auto text = pipelinetest::mediaOperation(fragment, StreamOperationKind::kSubtitles);
      extractor.passWholePayload(*text);
      EXPECT_EQ(text->readOffset(), mdat);
    }
  }
}

TEST(SampleSpans, PiecesOfACursor) {
  const Bytes a(10, 1), b(5, 2);
  BufferCursor c;
  c.appendData(a.data(), a.size());
  c.appendData(b.data(), b.size());
  c.advance(4);
  std::vector<ByteSpan> spans;
  collectSampleSpans(BufferCursor::window(c, 8), spans);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].data, a.data() + 4);
  EXPECT_EQ(spans[0].length, 6u);
  EXPECT_EQ(spans[1].length, 2u);
}

}  // namespace
