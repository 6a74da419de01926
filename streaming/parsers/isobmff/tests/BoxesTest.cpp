// The file, track, fragment, sample-entry and codec-configuration boxes, read from hand-made
// boxes: each edge case of their readers.

#include <gtest/gtest.h>

#include "BoxWriter.h"
#include "parsers/isobmff/CodecConfigurationBoxes.h"
#include "parsers/isobmff/FileBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/FragmentBoxes.h"
#include "parsers/isobmff/SampleEntries.h"

namespace {

using namespace orbel::abr;
using namespace isotest;

// Parses the bytes as a document and returns its first top-level box of the type.
template <typename Box>
const Box* first(Doc& d, const Bytes& bytes, const std::string& type) {
  d.append(bytes);
  d.document.parse();
  return static_cast<const Box*>(d.document.root().firstChild(type));
}

TEST(Boxes, HandlerKeepsOnlyItsSixTypesAndAtMost32NameBytes) {
  Doc a;
  Bytes other;
  u32(other, 0), text(other, "xyzw"), other.resize(other.size() + 12), text(other, "name");
  const auto* h = first<HandlerBox>(a, fullBox("hdlr", 0, 0, other), "hdlr");
  EXPECT_EQ(h->handlerType, 0u);
  EXPECT_TRUE(h->name.empty());
  Doc b;
  Bytes soun;
  u32(soun, 0), text(soun, "soun"), soun.resize(soun.size() + 12), text(soun, std::string(40, 'n'));
  h = first<HandlerBox>(b, fullBox("hdlr", 0, 0, soun), "hdlr");
  EXPECT_EQ(h->handlerType, fourCc("soun"));
  EXPECT_EQ(h->name, std::string(32, 'n'));
}

TEST(Boxes, MediaHeaderLanguageAndVersions) {
  Doc d;
  Bytes v0;
  u32(u32(u32(u32(v0, 1), 2), 48000), 96000), u16(v0, 0x55C4), u16(v0, 0);
  const auto* m = first<MediaHeaderBox>(d, fullBox("mdhd", 0, 0, v0), "mdhd");
  EXPECT_EQ(m->language, "und");
  EXPECT_EQ(m->timescale, 48000u);
  EXPECT_EQ(m->duration, 96000u);
  Doc e;
  m = first<MediaHeaderBox>(e, fullBox("mdhd", 2, 0, v0), "mdhd");
  EXPECT_EQ(m->status(), BoxParseStatus::kBadContent);
  EXPECT_EQ(m->timescale, 10000000u);
  Doc s;
  m = first<MediaHeaderBox>(s, box("mdhd", zeros(3)), "mdhd");
  EXPECT_EQ(m->status(), BoxParseStatus::kOutOfBounds);
  EXPECT_TRUE(s.document.checks().empty() || s.document.checks().back()->name() != "MDHD box");
}

// Three 5-bit letters after a pad bit, each the character code less 0x60 (the pad bit is
// ignored).
TEST(Boxes, PackedLanguageLetters) {
  const struct {
    uint16_t packed;
    const char* text;
  } cases[] = {{0x55C4, "und"}, {0x15C7, "eng"}, {0x95C7, "eng"}, {0x0000, "```"}};
  for (const auto& c : cases) EXPECT_EQ(packedLanguageText(c.packed), c.text) << c.packed;
}

TEST(Boxes, DecodeTimeVersions) {
  Doc d;
  Bytes v1;
  u64(v1, uint64_t{1} << 32);
  const auto* t = first<TrackFragmentDecodeTimeBox>(d, fullBox("tfdt", 1, 0, v1), "tfdt");
  EXPECT_EQ(t->baseMediaDecodeTime, uint64_t{1} << 32);
  Doc e;
  t = first<TrackFragmentDecodeTimeBox>(e, fullBox("tfdt", 2, 0, v1), "tfdt");
  EXPECT_EQ(t->status(), BoxParseStatus::kBadContent);
  ASSERT_FALSE(e.document.checks().empty());
  EXPECT_EQ(e.document.checks().front()->name(), "TFDT box");
}

TEST(Boxes, TrackRunNeedsRoomForItsEntries) {
  // tr_flags 0x301, 3 samples: full-box word, count, data offset and three 8-byte entries.
  Bytes run;
  u32(run, 3), u32(run, 0);
  for (int i = 0; i < 3; ++i) u32(u32(run, 1000), 100 + uint32_t(i));
  Doc ok;
  const auto* r = first<TrackRunBox>(ok, fullBox("trun", 0, 0x301, run), "trun");
  EXPECT_EQ(r->payloadSize(), 36u);
  EXPECT_EQ(r->status(), BoxParseStatus::kOk);
  EXPECT_EQ(r->entrySize, 8u);
  EXPECT_EQ(r->tableOffset, 20u);  // from the first header byte
  EXPECT_EQ(r->totals.size.value, 303u);
  EXPECT_EQ(r->totals.duration.value, 3000u);
  Doc shortRun;
  run.pop_back();
  r = first<TrackRunBox>(shortRun, fullBox("trun", 0, 0x301, run), "trun");
  EXPECT_EQ(r->status(), BoxParseStatus::kOutOfBounds);
  // A run that declares a column needs one entry even with no samples.
  Doc empty;
  Bytes none;
  u32(none, 0);
  r = first<TrackRunBox>(empty, fullBox("trun", 0, 0x200, none), "trun");
  EXPECT_EQ(r->status(), BoxParseStatus::kOutOfBounds);
}

TEST(Boxes, TrackRunTotalsFromTheFragmentHeaderDefaults) {
  Bytes tfhd;
  u32(tfhd, 1), u32(tfhd, 1000);
  Bytes run;
  u32(run, 5);
  Doc d;
  d.append(box("traf", {fullBox("tfhd", 0, 0x10, tfhd), fullBox("trun", 0, 0, run)}));
  ASSERT_TRUE(d.document.parse());
  const auto* r =
      static_cast<const TrackRunBox*>(d.document.root().firstChild("traf")->firstChild("trun"));
  EXPECT_TRUE(r->totals.size.set);
  EXPECT_EQ(r->totals.size.value, 5000u);
  EXPECT_FALSE(r->totals.duration.set);
  Doc alone;
  r = first<TrackRunBox>(alone, fullBox("trun", 0, 0, run), "trun");
  EXPECT_FALSE(r->totals.size.set);
  // A count far beyond the payload with no columns: no walk, a wrapped product like the sum.
  Doc huge;
  Bytes many;
  u32(many, 0xFFFFFFFF);
  huge.append(box("traf", {fullBox("tfhd", 0, 0x10, tfhd), fullBox("trun", 0, 0, many)}));
  ASSERT_TRUE(huge.document.parse());
}

TEST(Boxes, SegmentIndexTotalsAndReferences) {
  Bytes s;
  u32(u32(s, 1), 90000), u32(u32(s, 0), 0), u32(s, 2);
  for (int i = 0; i < 2; ++i) u32(u32(u32(s, 0x80000000u | (5000 + uint32_t(i))), 180000), 0);
  Doc d;
  const auto* x = first<SegmentIndexBox>(d, fullBox("sidx", 0, 0, s), "sidx");
  EXPECT_EQ(x->totalDurationMs, 4000u);
  uint32_t v = 0;
  uint8_t kind = 0;
  ASSERT_TRUE(x->referenceSize(1, v, kind));
  EXPECT_EQ(v, 5001u);
  EXPECT_EQ(kind, 1);
  ASSERT_TRUE(x->referenceDuration(0, v, kind));
  EXPECT_EQ(v, 180000u);
  EXPECT_FALSE(x->referenceSize(2, v, kind));
  Bytes t;
  u32(u32(t, 1), 90000), u32(u32(t, 0), 0), u32(t, 0x00010002);
  Doc e;
  x = first<SegmentIndexBox>(e, fullBox("sidx", 0, 0, t), "sidx");
  EXPECT_EQ(x->referenceCount, 65538u);
  EXPECT_EQ(x->totalDurationMs, 0u);
  Doc z;  // timescale 0
  Bytes u;
  u32(u32(u, 1), 0), u32(u32(u, 0), 0), u32(u, 1), u32(u32(u32(u, 1), 9), 0);
  x = first<SegmentIndexBox>(z, fullBox("sidx", 0, 0, u), "sidx");
  EXPECT_EQ(x->totalDurationMs, 0u);
}

TEST(Boxes, SampleDependenciesCountTheIndependentSamples) {
  Doc d;
  const auto* s =
      first<SampleDependencyTypeBox>(d, fullBox("sdtp", 0, 0, {0x20, 0x10, 0x24}), "sdtp");
  EXPECT_EQ(s->sampleCount, 3u);
  EXPECT_EQ(s->syncSampleCount, 2u);
}

TEST(Boxes, TwoMdatsRegisterTheirChecksOnce) {
  Doc d;
  d.append(cat({box("free", {}), box("mdat", zeros(4)), box("mdat", zeros(4))}));
  ASSERT_TRUE(d.document.parse());
  int count = 0;
  for (const auto& c : d.document.checks()) count += c->name() == "Fragment Length";
  EXPECT_EQ(count, 1);
  EXPECT_EQ(d.document.firstMdatPosition(), 8u);
}

TEST(Boxes, AvcConfigurationParameterSets) {
  Bytes sps = {0x67};
  sps.resize(25, 0x11);
  const Bytes pps = {0x68, 1, 2, 3};
  Doc d;
  d.append(box("stsd", cat({zeros(8), avc1Entry({sps}, {pps})})));
  ASSERT_TRUE(d.document.parse());
  const auto* avcc = static_cast<const AvcConfigurationBox*>(
      d.document.root().firstChild("stsd")->firstChild("avc1")->firstChild("avcC"));
  ASSERT_EQ(avcc->parameterSets.size(), 2u);
  EXPECT_EQ(avcc->parameterSets[0].nalHeader, 0x67);
  EXPECT_EQ(avcc->parameterSets[0].data.size(), 24u);
  EXPECT_EQ(avcc->parameterSets[1].nalHeader, 0x68);
  EXPECT_EQ(bytesOf(avcc->parameterSets[1].data), (Bytes{1, 2, 3}));
  EXPECT_EQ(avcc->lengthSizeMinusOne, 3);
  // An SPS as long as the bytes left after its length: BadContent, the parse fails.
  Bytes bad;
  u8(u8(u8(u8(u8(bad, 1), 0x42), 0), 0x1E), 0xFF);
  u8(bad, 0xE1), u16(bad, 3), u8(u8(u8(bad, 0x67), 1), 2);
  Doc b;
  b.append(box("avcC", bad));
  EXPECT_FALSE(b.document.parse());
  EXPECT_EQ(b.document.status(), BoxParseStatus::kBadContent);
}

Bytes hvccRecord(bool older) {
  Bytes h;
  u8(h, 1), u8(h, 0x01), u32(h, 0x60000000);
  if (older) {
    u16(h, 0x9000), u8(h, 93), u8(h, 0);  // 16-bit constraint flags, level, segmentation
    u8(h, 0xFC), u8(h, 0xFD), u8(h, 0xF8), u8(h, 0xF8);  // reserved bits of bytes 10-13
  } else {
    u32(h, 0x90000000), u16(h, 0), u8(h, 93), u16(h, 0xF000);
    u8(h, 0xFC), u8(h, 0xFD), u8(h, 0xF8), u8(h, 0xF8);
  }
  u16(h, 0), u8(h, 0x0F | 0x01 << 3);  // lengthSizeMinusOne 3 (or 1 below)
  h.back() = uint8_t((1 << 3) | 1);    // one temporal layer, lengthSizeMinusOne 1
  u8(h, 1);                            // one array: a VPS
  u8(h, 0x80 | 32), u16(h, 1), u16(h, 4), u32(h, 0x40010C01);
  return h;
}

TEST(Boxes, HevcConfigurationInBothLayouts) {
  Doc d;
  const auto* h = first<HevcConfigurationBox>(d, box("hvcC", hvccRecord(false)), "hvcC");
  EXPECT_FALSE(h->olderLayout);
  EXPECT_EQ(h->lengthSizeMinusOne, 1);
  EXPECT_EQ(h->levelIdc, 93);
  EXPECT_EQ(h->chromaFormat, 1);
  ASSERT_EQ(h->nalArrays.size(), 1u);
  EXPECT_EQ(h->nalArrays[0].nalUnitType, 32);
  EXPECT_EQ(h->nalArrays[0].arrayCompleteness, 1);
  EXPECT_EQ(bytesOf(h->nalArrays[0].data), (Bytes{0x40, 0x01, 0x0C, 0x01}));
  Doc o;
  h = first<HevcConfigurationBox>(o, box("hvcC", hvccRecord(true)), "hvcC");
  EXPECT_TRUE(h->olderLayout);
  EXPECT_EQ(h->lengthSizeMinusOne, 3);
  EXPECT_EQ(h->constraintIndicatorFlags, 0x9000u);
  EXPECT_EQ(h->levelIdc, 93);
  ASSERT_EQ(h->nalArrays.size(), 1u);
  EXPECT_EQ(h->nalArrays[0].data.size(), 4u);
}

Bytes esdsPayload(bool fourByteLengths, uint8_t asc0, uint8_t asc1) {
  const auto size = [&](Bytes& b, uint8_t n) {
    if (fourByteLengths) u8(u8(u8(b, 0x80), 0x80), 0x80);
    u8(b, n);
  };
  Bytes b;
  u8(b, 3), size(b, fourByteLengths ? 34 : 25), u16(b, 1), u8(b, 0);
  u8(b, 4), size(b, fourByteLengths ? 20 : 17), u8(b, 0x40), u8(b, 0x15), u24(b, 1536),
      u32(b, 128000), u32(b, 96000);
  u8(b, 5), size(b, 2), u8(b, asc0), u8(b, asc1);
  u8(b, 6), size(b, 1), u8(b, 2);
  return b;
}

TEST(Boxes, EsdsReadsTheSameWithFourByteLengths) {
  for (bool four : {false, true}) {
    Doc d;
    const auto* e =
        first<EsDescriptorBox>(d, fullBox("esds", 0, 0, esdsPayload(four, 0x11, 0x90)), "esds");
    EXPECT_EQ(e->status(), BoxParseStatus::kOk) << four;
    EXPECT_EQ(e->decoderConfig.objectTypeIndication, 0x40) << four;
    EXPECT_EQ(e->decoderConfig.streamType, 5) << four;
    EXPECT_EQ(e->decoderConfig.bufferSizeDB, 1536u) << four;
    EXPECT_EQ(e->decoderConfig.maxBitrate, 128000u) << four;
    EXPECT_EQ(e->decoderConfig.avgBitrate, 96000u) << four;
    EXPECT_EQ(e->decoderConfig.samplingFrequency, 48000u) << four;
    EXPECT_EQ(e->decoderConfig.channelConfiguration, 2) << four;
  }
}

TEST(Boxes, AudioSampleRates) {
  struct Case {
    const char* name;
    uint32_t word;
    uint16_t version;
    Bytes tail;
    uint32_t rate;
  };
  Bytes srat;
  u32(srat, 96000);
  const Case cases[] = {
      {"16.16", 48000u << 16, 0, {}, 48000},
      {"an integer", 48000, 0, {}, 48000},
      {"version 1 with srat", 1u << 16, 1, fullBox("srat", 0, 0, srat), 96000},
  };
  for (const Case& c : cases) {
    Doc d;
    const auto* a = first<AudioSampleEntry>(d, mp4aEntry(c.word, 2, c.tail, c.version), "mp4a");
    EXPECT_EQ(a->sampleRate, c.rate) << c.name;
    EXPECT_EQ(a->channelCount, 2) << c.name;
  }
}

TEST(Boxes, Ec3KeepsTheLastIndependentSubstream) {
  // data_rate 192, two substreams: the first without dependent substreams, the second with
  // one (chan_loc 0x1F0).
  Bytes d3 = {uint8_t(192 >> 5), uint8_t((192 << 3) | 1)};
  // fscod 0, bsid 16, reserved, asvc 0, bsmod 0, acmod 7, lfeon 1, reserved 3, num_dep_sub 0,
  // reserved 1
  d3.insert(d3.end(), {0x20, 0x0F, 0x00});
  // fscod 1, bsid 16, reserved, asvc 1, bsmod 2, acmod 2, lfeon 0, reserved, num_dep_sub 1,
  // chan_loc 0x1F0
  d3.insert(d3.end(), {0x60, 0xA4, 0x03, 0xF0});
  Doc d;
  const auto* e = first<Ec3SpecificBox>(d, box("dec3", d3), "dec3");
  EXPECT_EQ(e->dataRate, 192);
  EXPECT_EQ(e->fscod, 1);
  EXPECT_EQ(e->bsid, 16);
  EXPECT_TRUE(e->asvc);
  EXPECT_EQ(e->bsmod, 2);
  EXPECT_EQ(e->acmod, 2);
  EXPECT_FALSE(e->lfeon);
  EXPECT_EQ(e->numDepSub, 1);
  EXPECT_EQ(e->chanLoc, 0x1F0);
  Doc a;
  // fscod 0, bsid 8, bsmod 0, acmod 2, lfeon 0, bit_rate_code 10
  const auto* a3 = first<Ac3SpecificBox>(a, box("dac3", {0x10, 0x11, 0x40}), "dac3");
  EXPECT_EQ(a3->bsid, 8);
  EXPECT_EQ(a3->acmod, 2);
  EXPECT_EQ(a3->bitRateCode, 10);
  EXPECT_EQ(ac3ChannelCount(a3->acmod, a3->lfeon), 2u);
}

}  // namespace
