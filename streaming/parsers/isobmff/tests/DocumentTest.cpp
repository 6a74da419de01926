// The fragmented-MP4 document over hand-made segments: the fragment model, its failures, the
// two consistency checks (with their texts), resuming inside an mdat, and sample iteration
// through the layers of defaults, sdtp and the sync-only form.

#include <gtest/gtest.h>

#include <limits>

#include "BoxWriter.h"
#include "parsers/isobmff/FileBoxes.h"
#include "parsers/isobmff/FragmentBoxes.h"

namespace {

using namespace orbel::abr;
using namespace isotest;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x0D, 0x9A};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

Bytes avcInit() { return initSegment(avc1Entry({kSps}, {kPps})); }

// A sample of `n` bytes: one 4-byte-prefixed NAL unit of type `type`.
Bytes nal(uint8_t type, size_t n) {
  Bytes b;
  u32(b, uint32_t(n - 4));
  b.push_back(type);
  b.resize(n, uint8_t(n));
  return b;
}

std::vector<RunSample> runOf(std::initializer_list<uint32_t> sizes, uint32_t duration = 3000) {
  std::vector<RunSample> run;
  bool first = true;
  for (uint32_t s : sizes) {
    run.push_back({s, duration, first ? 0x02000000u : 0x01010000u});
    first = false;
  }
  return run;
}

Bytes payloadOf(std::initializer_list<uint32_t> sizes) {
  Bytes p;
  bool first = true;
  for (uint32_t s : sizes) {
    const Bytes n = nal(first ? 0x65 : 0x41, s);
    p.insert(p.end(), n.begin(), n.end());
    first = false;
  }
  return p;
}

TEST(Document, AnInitialisationSegmentAloneFailsTheModel) {
  Doc d;
  d.append(avcInit());
  EXPECT_TRUE(d.document.parse());
  EXPECT_FALSE(d.document.runChecks());
}

TEST(Document, ModelOfAFragment) {
  Doc d;
  d.append(avcInit());
  d.append(fragment(runOf({100, 50, 60}), payloadOf({100, 50, 60}), 900000));
  ASSERT_TRUE(d.parseAndCheck());
  const FragmentTrackInfo& t = d.document.track();
  EXPECT_EQ(t.timescale, 90000u);
  EXPECT_EQ(t.baseMediaDecodeTime, 900000u);
  EXPECT_EQ(t.totalDuration, 9000u);
  EXPECT_EQ(d.document.trackKind(), TrackKind::kVideo);
  EXPECT_EQ(d.document.language(), "und");
  EXPECT_EQ(d.document.formatDescription()->codecTag, codec_tag::kAvc1);
  EXPECT_DOUBLE_EQ(double(d.document.decodeTimeScaled(1000000)), 10000000.0);
  EXPECT_EQ(d.document.decodeTimeMicroseconds(), 10000000u);
  EXPECT_EQ(d.document.durationMilliseconds(), 100u);
  std::vector<uint32_t> sizes;
  std::vector<bool> sync;
  for (auto s = d.document.beginSamples(), e = d.document.endSamples(); s != e; ++s) {
    sizes.push_back(s->size.value);
    sync.push_back(s->isSync());
    EXPECT_EQ(s->durationMicroseconds(), 33333u);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{100, 50, 60}));
  EXPECT_EQ(sync, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(d.document.moofPayloadExtent(),
            d.document.root().firstChild("moof")->window().size() - 8);
}

TEST(Document, WholeMicrosecondsAndMillisecondsSaturateBeyondSixtyFourBits) {
  struct Case {
    uint64_t baseMediaDecodeTime;  // at 90 kHz
    uint64_t microseconds;
  } cases[] = {
      {0, 0},
      {9, 100},
      {900000, 10000000},
      {~uint64_t{0}, ~uint64_t{0}},  // 2^64 ticks are 2.05e20 microseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baseMediaDecodeTime);
    Doc d;
    d.append(avcInit());
    d.append(fragment(runOf({100}), payloadOf({100}), c.baseMediaDecodeTime));
    ASSERT_TRUE(d.parseAndCheck());
    EXPECT_EQ(d.document.decodeTimeMicroseconds(), c.microseconds);
  }
  EXPECT_EQ(IsoBmffDocument::wholeCount(0.999L), 0u);
  EXPECT_EQ(IsoBmffDocument::wholeCount(-5), 0u);
  EXPECT_EQ(IsoBmffDocument::wholeCount(std::numeric_limits<long double>::quiet_NaN()), 0u);
  EXPECT_EQ(IsoBmffDocument::wholeCount(1e30L), ~uint64_t{0});
  EXPECT_EQ(IsoBmffDocument::wholeCount(12345.75L), 12345u);
}

TEST(Document, TimescaleDefaultsAndHandlerKinds) {
  struct Case {
    const char* handler;
    TrackKind kind;
  };
  for (const Case& c : {Case{"vide", TrackKind::kVideo}, Case{"meta", TrackKind::kVideo},
                        Case{"soun", TrackKind::kAudio}, Case{"subt", TrackKind::kText},
                        Case{"text", TrackKind::kText}, Case{"hint", TrackKind::kVideo}}) {
    Doc d;
    d.append(initSegment(avc1Entry({kSps}, {kPps}), c.handler));
    d.append(fragment(runOf({100}), payloadOf({100})));
    ASSERT_TRUE(d.parseAndCheck()) << c.handler;
    EXPECT_EQ(d.document.trackKind(), c.kind) << c.handler;
  }
  // Without mdhd and mvhd: 10000000.
  Doc d;
  d.append(fragment(runOf({100}), payloadOf({100})));
  ASSERT_TRUE(d.document.parse());
  EXPECT_TRUE(d.document.buildFragmentModel());
  EXPECT_EQ(d.document.track().timescale, 10000000u);
}

TEST(Document, DataOffsetBytesBeforeTheFirstSampleCountTowardsTheMdat) {
  Bytes payload = zeros(16);
  const Bytes samples = payloadOf({100});
  payload.insert(payload.end(), samples.begin(), samples.end());
  Doc d;
  d.append(avcInit());
  d.append(fragment(runOf({100}), payload, 0, 16));
  ASSERT_TRUE(d.parseAndCheck());
  auto s = d.document.beginSamples();
  EXPECT_EQ(bytesOf(s->getBytes(0)), samples);
  // The same offset with a payload 8 bytes short fails the strict length check.
  Doc shortDoc;
  shortDoc.append(avcInit());
  shortDoc.append(fragment(runOf({100}), Bytes(payload.begin(), payload.end() - 8), 0, 16));
  ASSERT_TRUE(shortDoc.document.parse());
  EXPECT_FALSE(shortDoc.document.runChecks());
  const DocumentCheck* length = nullptr;
  for (const auto& c : shortDoc.document.checks()) {
    if (c->name() == "Fragment Length") length = c.get();
  }
  ASSERT_NE(length, nullptr);
  EXPECT_TRUE(length->strict());
  EXPECT_EQ(length->lastText(),
            "trun size didn't match associated mdat box length: trun=100 mdat=92");
}

TEST(Document, TwoMoofsWithOneMdatFail) {
  Doc d;
  d.append(avcInit());
  const Bytes f = fragment(runOf({100}), payloadOf({100}));
  const Bytes moof(f.begin(), f.end() - 108);
  d.append(cat({moof, f}));
  ASSERT_TRUE(d.document.parse());
  EXPECT_FALSE(d.document.buildFragmentModel());
}

TEST(Document, BasicComponentsTexts) {
  struct Case {
    const char* name;
    Bytes data;
    const char* text;
  };
  const Bytes init = avcInit();
  const Bytes frag = fragment(runOf({100}), payloadOf({100}));
  const Bytes ftyp(init.begin(), init.begin() + 24);
  const Bytes moov(init.begin() + 24, init.end());
  // The same moov with a second mvhd.
  Doc probe;
  probe.append(init);
  probe.document.parse();
  const Bytes mvhd =
      bytesOf(probe.document.root().firstChild("moov")->firstChild("mvhd")->window());
  Bytes moovBody(moov.begin() + 8, moov.end());
  const Bytes twoMvhd = cat({ftyp, box("moov", cat({mvhd, moovBody}))});
  const Case cases[] = {
      {"no ftyp", cat({moov, frag}), "RequiredBox \"ftyp\" is absent"},
      {"no moov", cat({ftyp, frag}), "RequiredBox \"moov\" is absent"},
      {"two mvhd", cat({twoMvhd, frag}), "RequiredBox \"mvhd\" is absent or duplicated"},
      {"moof before ftyp and moov", cat({frag, init}), ""},
  };
  for (const Case& c : cases) {
    Doc d;
    d.append(c.data);
    ASSERT_TRUE(d.document.parse()) << c.name;
    DocumentCheck* found = nullptr;
    for (const auto& check : d.document.checks()) {
      if (check->name() == "Basic Box Components box") found = check.get();
    }
    ASSERT_NE(found, nullptr) << c.name;
    DocumentCheck& basic = *found;
    EXPECT_EQ(basic.run(), std::string(c.text).empty()) << c.name;
    EXPECT_EQ(basic.lastText(), c.text) << c.name;
  }
}

TEST(Document, ATruncatedMdatResumesKeepsItsChecksAndBecomesStrictWhenWhole) {
  const Bytes init = avcInit();
  const Bytes frag = fragment(runOf({100, 50}), payloadOf({100, 50}));
  Doc d;
  d.append(init);
  d.append(Bytes(frag.begin(), frag.end() - 40));
  ASSERT_TRUE(d.document.parse());
  EXPECT_EQ(d.document.status(), BoxParseStatus::kIncompleteMediaData);
  ASSERT_GE(d.document.checks().size(), 3u);
  const DocumentCheck* first = d.document.checks().front().get();
  const DocumentCheck* length = nullptr;
  for (const auto& c : d.document.checks()) {
    if (c->name() == "Fragment Length") length = c.get();
  }
  ASSERT_NE(length, nullptr);
  EXPECT_FALSE(length->strict());
  // A truncated (not strict) mdat short of the run's sizes passes; the metadata is read.
  EXPECT_TRUE(d.document.runChecks());
  EXPECT_EQ(d.document.formatDescription()->codecTag, codec_tag::kAvc1);
  d.append(Bytes(frag.end() - 40, frag.end()));
  ASSERT_TRUE(d.document.parse());
  EXPECT_EQ(d.document.status(), BoxParseStatus::kOk);
  EXPECT_EQ(d.document.checks().front().get(), first);  // kept
  EXPECT_TRUE(length->strict());
  EXPECT_TRUE(d.document.runChecks());
  EXPECT_EQ(d.document.track().totalDuration, 6000u);
}

TEST(Document, ZeroDurationFailsWhenReadToTheEndButTheMetadataIsReadWhenTruncated) {
  const Bytes init = avcInit();
  const Bytes frag = fragment(runOf({100}, 0), payloadOf({100}));
  Doc whole;
  whole.append(init);
  whole.append(frag);
  ASSERT_TRUE(whole.document.parse());
  EXPECT_FALSE(whole.document.buildFragmentModel());
  EXPECT_EQ(whole.document.formatDescription()->codecTag, codec_tag::kGeneric);
  Doc cut;
  cut.append(init);
  cut.append(Bytes(frag.begin(), frag.end() - 10));
  ASSERT_TRUE(cut.document.parse());
  cut.document.buildFragmentModel();
  EXPECT_EQ(cut.document.formatDescription()->codecTag, codec_tag::kAvc1);
}

TEST(Document, DefaultsLayerFromTrunThenTfhdThenTrex) {
  // A run with sizes only, a tfhd default duration of 1001 and a trex duration of 3000.
  Bytes tfhd;
  u32(tfhd, 1), u32(tfhd, 1001);
  const Bytes payload = payloadOf({100, 50});
  const auto moofWith = [&](uint32_t offset) {
    Bytes trun;
    u32(u32(trun, 2), offset), u32(u32(trun, 100), 50);
    Bytes tfdt;
    u32(tfdt, 0);
    return box("moof",
               {box("traf", {fullBox("tfhd", 0, 0x020008, tfhd), fullBox("tfdt", 0, 0, tfdt),
                             fullBox("trun", 0, 0x201, trun)})});
  };
  Doc d;
  d.append(initSegment(avc1Entry({kSps}, {kPps}), "vide", 90000, 0x55C4, 3000, 0));
  d.append(cat({moofWith(uint32_t(moofWith(0).size() + 8)), box("mdat", payload)}));
  ASSERT_TRUE(d.document.parse());
  ASSERT_TRUE(d.document.buildFragmentModel());
  for (auto s = d.document.beginSamples(), e = d.document.endSamples(); s != e; ++s) {
    EXPECT_EQ(s->duration.value, 1001u);
  }
  EXPECT_EQ(d.document.track().totalDuration, 2002u);
}

TEST(Document, SdtpMarksSyncButDoesNotOverrideAnExplicitNonSyncFlag) {
  // Sample 0: first_sample_flags 0x02000000 (sync). Samples 1 and 2 give per-sample flags
  // 0x01010000 (non-sync); sample 3 gives none, so its sdtp byte 0x20 decides.
  const Bytes payload = payloadOf({10, 10, 10, 10});
  const auto moofWith = [&](uint32_t offset) {
    Bytes trun;
    u32(u32(trun, 4), offset), u32(trun, 0x02000000);
    for (uint32_t f : {0x01010000u, 0x01010000u, 0x01010000u, 0u}) u32(u32(trun, 10), f);
    Bytes tfhd, tfdt;
    u32(tfhd, 1), u32(tfhd, 3000), u32(tfdt, 0);
    // trun flags: data offset, first-sample flags, size and flags columns.
    return box("moof", {box("traf", {fullBox("tfhd", 0, 0x020008, tfhd),
                                     fullBox("tfdt", 0, 0, tfdt), fullBox("trun", 0, 0x605, trun),
                                     fullBox("sdtp", 0, 0, {0x20, 0x20, 0x10, 0x20})})});
  };
  Doc d;
  d.append(avcInit());
  d.append(cat({moofWith(uint32_t(moofWith(0).size() + 8)), box("mdat", payload)}));
  ASSERT_TRUE(d.parseAndCheck());
  std::vector<bool> sync;
  for (auto s = d.document.beginSamples(), e = d.document.endSamples(); s != e; ++s) {
    sync.push_back(s->isSync());
  }
  // The trun's values are taken first; sdtp fills only what is unset. The last sample has a
  // flags column of 0, which is set, so sdtp does not change it either.
  EXPECT_EQ(sync, (std::vector<bool>{true, false, false, false}));
}

TEST(Document, SyncOnlyYieldsTheSyncSamplesWhoseBytesLieBackToBack) {
  // S N N S: the media segment holds only samples 0 and 3.
  const Bytes s0 = nal(0x65, 40);
  const Bytes s3 = nal(0x65, 30);
  const auto moofWith = [&](uint32_t offset) {
    Bytes trun;
    u32(u32(trun, 4), offset);
    for (uint32_t i = 0; i < 4; ++i) {
      u32(u32(u32(trun, 1000), i == 0   ? 40
                               : i == 3 ? 30
                                        : 20),
          (i == 0 || i == 3) ? 0x02000000u : 0x01010000u);
    }
    Bytes tfhd, tfdt;
    u32(tfhd, 1), u32(tfdt, 0);
    return box("moof",
               {box("traf", {fullBox("tfhd", 0, 0x020000, tfhd), fullBox("tfdt", 0, 0, tfdt),
                             fullBox("trun", 0, 0x701, trun)})});
  };
  Doc d(DocumentVariant::kSyncOnly);
  d.append(avcInit());
  d.append(cat({moofWith(uint32_t(moofWith(0).size() + 8)), box("mdat", cat({s0, s3}))}));
  ASSERT_TRUE(d.parseAndCheck());
  std::vector<Bytes> got;
  for (auto s = d.document.beginSamples(), e = d.document.endSamples(); s != e; ++s) {
    got.push_back(bytesOf(s->getBytes(0)));
  }
  EXPECT_EQ(got, (std::vector<Bytes>{s0, s3}));
  EXPECT_EQ(d.document.track().totalDuration, 2000u);
}

TEST(Document, AnEmptyFragmentHasNoSamples) {
  IsoBmffDocument d(1);
  EXPECT_TRUE(d.beginSamples() == d.endSamples());
}

TEST(Document, ATrackFragmentWithoutRunYieldsOneSampleOfDefaults) {
  Bytes tfhd, tfdt;
  u32(tfhd, 1), u32(tfhd, 3000), u32(tfhd, 64), u32(tfdt, 0);
  const Bytes moof =
      box("moof", {box("traf", {fullBox("tfhd", 0, 0x020018, tfhd), fullBox("tfdt", 0, 0, tfdt)})});
  Doc d;
  d.append(avcInit());
  d.append(cat({moof, box("mdat", nal(0x65, 64))}));
  ASSERT_TRUE(d.parseAndCheck());
  int n = 0;
  for (auto s = d.document.beginSamples(), e = d.document.endSamples(); s != e; ++s, ++n) {
    EXPECT_EQ(s->size.value, 64u);
  }
  EXPECT_EQ(n, 1);
}

TEST(Document, ProtectionStepOfTheBasicCheck) {
  // A protected track whose scheme is not "cenc" passes untouched; "cenc" 1.0 needs a tenc.
  const auto encrypted = [](const char* scheme, bool withTenc, uint8_t tencVersion) {
    Bytes frma, schm;
    text(frma, "avc1");
    text(schm, scheme), u32(schm, 0x10000);
    Bytes tenc = zeros(20);
    Bytes schi = withTenc ? box("schi", {fullBox("tenc", tencVersion, 0, tenc)}) : Bytes{};
    Bytes entry = avc1Entry({kSps}, {kPps});
    const Bytes sinf = box("sinf", {box("frma", frma), fullBox("schm", 0, 0, schm), schi});
    entry.insert(entry.end(), sinf.begin(), sinf.end());
    entry[0] = uint8_t(entry.size() >> 24), entry[1] = uint8_t(entry.size() >> 16);
    entry[2] = uint8_t(entry.size() >> 8), entry[3] = uint8_t(entry.size());
    entry[4] = 'e', entry[5] = 'n', entry[6] = 'c', entry[7] = 'v';
    return entry;
  };
  struct Case {
    const char* name;
    Bytes entry;
    bool passes;
  };
  const Case cases[] = {
      {"cbcs", encrypted("cbcs", false, 0), true},
      {"cenc without tenc", encrypted("cenc", false, 0), false},
      {"cenc with a version 1 tenc", encrypted("cenc", true, 1), true},
  };
  for (const Case& c : cases) {
    Doc d;
    d.append(initSegment(c.entry));
    d.append(fragment(runOf({100}), payloadOf({100})));
    ASSERT_TRUE(d.document.parse()) << c.name;
    EXPECT_EQ(d.document.runChecks(), c.passes) << c.name;
    if (c.passes) EXPECT_EQ(d.document.formatDescription()->codecTag, codec_tag::kAvc1) << c.name;
  }
}

}  // namespace

namespace {

using namespace orbel::abr;
using namespace isotest;

TEST(Document, ARunCountFarBeyondItsTableIsWalkedOnlyOverTheEntriesPresent) {
  // A run claiming 2^24 samples with room for two: OutOfBounds, and the model built anyway
  // (as a caller may) walks two entries, not sixteen million.
  Bytes trun;
  u32(trun, 0x01000000), u32(trun, 0);
  for (int i = 0; i < 2; ++i) u32(u32(u32(trun, 3000), 10), 0x02000000);
  Bytes tfhd, tfdt;
  u32(tfhd, 1), u32(tfdt, 0);
  const Bytes moof =
      box("moof", {box("traf", {fullBox("tfhd", 0, 0x020000, tfhd), fullBox("tfdt", 0, 0, tfdt),
                                fullBox("trun", 0, 0x701, trun)})});
  for (DocumentVariant v : {DocumentVariant::kNormal, DocumentVariant::kSyncOnly}) {
    Doc d(v);
    d.append(initSegment(avc1Entry({{0x67, 1}}, {{0x68, 2}})));
    d.append(cat({moof, box("mdat", zeros(20))}));
    EXPECT_FALSE(d.document.parse());
    EXPECT_EQ(d.document.status(), BoxParseStatus::kOutOfBounds);
    d.document.buildFragmentModel();
    int n = 0;
    for (auto s = d.document.beginSamples(), e = d.document.endSamples(); s != e; ++s) ++n;
    EXPECT_LE(n, 2);
  }
}

TEST(Document, ARunWithoutColumnsCountsItsSamplesFromTheDefaults) {
  // As ffmpeg writes AC-3: sizes and durations only in the tfhd.
  Bytes tfhd, tfdt;
  u32(tfhd, 1), u32(tfhd, 1536), u32(tfhd, 20), u32(tfdt, 0);
  const auto moofWith = [&](uint32_t offset) {
    Bytes trun;
    u32(u32(trun, 4), offset);
    return box("moof", {box("traf", {fullBox("tfhd", 0, 0x020018, tfhd),
                                     fullBox("tfdt", 0, 0, tfdt), fullBox("trun", 0, 0x1, trun)})});
  };
  Doc d;
  d.append(initSegment(mp4aEntry(48000u << 16, 2, {}, 0, "ac-3"), "soun", 48000));
  d.append(cat({moofWith(uint32_t(moofWith(0).size() + 8)), box("mdat", Bytes(80, 7))}));
  ASSERT_TRUE(d.parseAndCheck());
  int n = 0;
  for (auto s = d.document.beginSamples(), e = d.document.endSamples(); s != e; ++s, ++n) {
    EXPECT_EQ(s->size.value, 20u);
  }
  EXPECT_EQ(n, 4);
  EXPECT_EQ(d.document.track().totalDuration, 4u * 1536);
  EXPECT_EQ(d.document.trackKind(), TrackKind::kAudio);
}

}  // namespace
