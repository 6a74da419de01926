// Common encryption as format: the boxes from hand-made bytes (PIFF included, and counts that
// overrun their payload), the per-sample records built from saiz/saio, senc and sbgp/sgpd,
// and the records of ffmpeg's AES-CTR encrypted files driving OpenSSL to the clear twins'
// samples bit for bit. Also the trick-play index of sync samples.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "BoxWriter.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/EncryptionBoxes.h"
#include "parsers/isobmff/FragmentBoxes.h"
#include "parsers/isobmff/FourCc.h"

namespace {

using namespace orbel::abr;
using namespace isotest;

Bytes kidBytes(uint8_t first) {
  Bytes b;
  for (int i = 0; i < 16; ++i) b.push_back(uint8_t(first + i));
  return b;
}

template <typename Box>
const Box* only(const Doc& d, const char* type) {
  BoxList found = d.document.root().childBoxes(type);
  return found.size() == 1 ? static_cast<const Box*>(found.front()) : nullptr;
}

TEST(CencBoxes, TheListedLayoutsRead) {
  {  // pssh version 1, two key identifiers, no data
    Doc d;
    Bytes p = kidBytes(0xA0);
    u32(p, 2), p = cat({p, kidBytes(1), kidBytes(0x11)}), u32(p, 0);
    d.append(fullBox("pssh", 1, 0, p));
    ASSERT_TRUE(d.document.parse());
    const auto* pssh = only<ProtectionSystemHeaderBox>(d, "pssh");
    ASSERT_NE(pssh, nullptr);
    ASSERT_EQ(pssh->keyIds.size(), 2u);
    EXPECT_EQ(pssh->keyIds[1][0], 0x11);
    EXPECT_EQ(pssh->systemId[15], 0xAF);
    EXPECT_EQ(pssh->data.size(), 0u);
  }
  {  // tenc version 0 with a constant IV; version 1 with the pattern byte 0x19
    Doc d;
    Bytes v0 = {0, 0x19, 1, 0};
    v0 = cat({v0, kidBytes(3)}), u8(v0, 8), u64(v0, 0x0102030405060708ull);
    Bytes v1 = {0, 0x19, 1, 16};
    v1 = cat({v1, kidBytes(4)});
    d.append(cat({fullBox("tenc", 0, 0, v0), fullBox("tenc", 1, 0, v1)}));
    ASSERT_TRUE(d.document.parse());
    BoxList tencs = d.document.root().childBoxes("tenc");
    ASSERT_EQ(tencs.size(), 2u);
    const auto* a = static_cast<const TrackEncryptionBox*>(tencs[0]);
    const auto* b = static_cast<const TrackEncryptionBox*>(tencs[1]);
    EXPECT_EQ(a->defaultCryptByteBlock + a->defaultSkipByteBlock, 0);
    EXPECT_EQ(a->defaultConstantIv, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(b->defaultCryptByteBlock, 1);
    EXPECT_EQ(b->defaultSkipByteBlock, 9);
    EXPECT_EQ(b->defaultKid[0], 4);
    EXPECT_EQ(d.document.tencBox(), b);
  }
  {  // saiz with a default size: no per-sample bytes; saio version 1: 64-bit offsets
    Doc d;
    Bytes z = {16};
    u32(z, 3);
    Bytes o;
    u32(o, 1), u64(o, 0x100000002ull);
    d.append(cat({fullBox("saiz", 0, 0, z), fullBox("saio", 1, 0, o)}));
    ASSERT_TRUE(d.document.parse());
    const auto* saiz = only<AuxInfoSizesBox>(d, "saiz");
    ASSERT_NE(saiz, nullptr);
    EXPECT_EQ(saiz->sampleCount, 3u);
    EXPECT_EQ(saiz->sizeAt(2), 16);
    EXPECT_TRUE(saiz->sampleInfoSizes.empty());
    const auto* saio = only<AuxInfoOffsetsBox>(d, "saio");
    ASSERT_NE(saio, nullptr);
    EXPECT_EQ(saio->offsets, (std::vector<uint64_t>{0x100000002ull}));
  }
  {  // sgpd version 1 with default_length 20: the KID of an entry is at bytes 4 to 19
    Doc d;
    Bytes g;
    text(g, "seig"), u32(g, 20), u32(g, 2);
    for (uint8_t k : {0x30, 0x40}) {
      Bytes e = {0, 0x19, 1, 8};
      g = cat({g, e, kidBytes(k)});
    }
    d.append(fullBox("sgpd", 1, 0, g));
    ASSERT_TRUE(d.document.parse());
    const auto* sgpd = only<SampleGroupDescriptionBox>(d, "sgpd");
    ASSERT_NE(sgpd, nullptr);
    ASSERT_EQ(sgpd->descriptions.size(), 2u);
    EXPECT_EQ(sgpd->descriptions[1].size(), 20u);
    const CencGroupEntry e = readCencGroupEntry(sgpd->descriptions[1]);
    EXPECT_EQ(e.kid[0], 0x40);
    EXPECT_EQ(e.kid[15], 0x4F);
    EXPECT_EQ(e.cryptByteBlock, 1);
    EXPECT_EQ(e.skipByteBlock, 9);
    EXPECT_EQ(e.perSampleIvSize, 8);
    EXPECT_EQ(readCencGroupEntry(BufferCursor{}).isProtected, 0);
  }
}

TEST(CencBoxes, SencTakesItsIvSizeFromTheLastTenc) {
  Bytes s;
  u32(s, 2);
  for (int i = 0; i < 32; ++i) u8(s, uint32_t(i));
  Doc without;
  without.append(fullBox("senc", 0, 0, s));
  ASSERT_TRUE(without.document.parse());
  const auto* a = only<SampleEncryptionBox>(without, "senc");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->entries.size(), 2u);
  EXPECT_EQ(a->entries[1].iv.size(), 8u);

  Bytes t = {0, 0, 1, 16};
  t = cat({t, kidBytes(0)});
  Doc with;
  with.append(cat({fullBox("tenc", 0, 0, t), fullBox("senc", 0, 0, s)}));
  ASSERT_TRUE(with.document.parse());
  const auto* b = only<SampleEncryptionBox>(with, "senc");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->entries.size(), 2u);
  EXPECT_EQ(b->entries[1].iv.size(), 16u);
  EXPECT_EQ(b->entries[1].iv[0], 16);
}

// Counts beyond what the payload holds: the box is BadContent and stops the parse.
TEST(CencBoxes, CountsThatOverrunThePayloadAreBadContent) {
  Bytes psshP = kidBytes(0);
  u32(psshP, 3), psshP = cat({psshP, kidBytes(1), kidBytes(2)});
  Bytes sencP;
  u32(sencP, 3), u64(sencP, 1), u64(sencP, 2);
  Bytes sencSub;
  u32(sencSub, 1), u64(sencSub, 1), u16(sencSub, 2), u16(sencSub, 1), u32(sencSub, 1);
  Bytes saizP = {0};
  u32(saizP, 5), u8(saizP, 1);
  Bytes saioP;
  u32(saioP, 0xFFFFFFFF), u32(saioP, 1);
  Bytes sbgpP;
  text(sbgpP, "seig"), u32(sbgpP, 2), u32(sbgpP, 1), u32(sbgpP, 1);
  Bytes sgpdP;
  text(sgpdP, "seig"), u32(sgpdP, 1), u32(sgpdP, 40);
  struct Case {
    const char* name;
    Bytes box;
  } cases[] = {
      {"pssh KID_count", fullBox("pssh", 1, 0, psshP)},
      {"senc sample_count", fullBox("senc", 0, 0, sencP)},
      {"senc subsample_count", fullBox("senc", 0, 2, sencSub)},
      {"saiz sample_count", fullBox("saiz", 0, 0, saizP)},
      {"saio entry_count", fullBox("saio", 0, 0, saioP)},
      {"sbgp entry_count", fullBox("sbgp", 0, 0, sbgpP)},
      {"sgpd description length", fullBox("sgpd", 0, 0, sgpdP)},
  };
  for (const Case& c : cases) {
    Doc d;
    d.append(cat({c.box, box("free", {})}));
    EXPECT_FALSE(d.document.parse()) << c.name;
    EXPECT_EQ(d.document.status(), BoxParseStatus::kBadContent) << c.name;
  }
  // Entries of no bytes (IV size 0, no subsamples) store nothing, however many they count.
  Bytes t = {0, 0, 1, 0};
  t = cat({t, kidBytes(0)}), u8(t, 0);
  Bytes none;
  u32(none, 0xFFFFFFFF);
  Doc d;
  d.append(cat({fullBox("tenc", 0, 0, t), fullBox("senc", 0, 0, none)}));
  ASSERT_TRUE(d.document.parse());
  const auto* senc = only<SampleEncryptionBox>(d, "senc");
  ASSERT_NE(senc, nullptr);
  EXPECT_EQ(senc->sampleCount, 0xFFFFFFFFu);
  EXPECT_TRUE(senc->entries.empty());
}

// ---- records over hand-made protected fragments --------------------------------------------

struct ProtectedTrack {
  uint8_t isProtected = 1;
  uint8_t ivSize = 8;
  bool schmCenc = true;
  bool piff = false;  // the tenc as a PIFF "uuid" box, scheme "piff" 1.1
};

const Bytes kPiffTencType = {0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51,
                             0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54};
const Bytes kPiffSencType = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                             0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};
const Bytes kPiffPsshType = {0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82,
                             0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83, 0xd3};

// A PIFF "uuid" box: the extended type, then the full-box word and the payload.
Bytes piffBox(const Bytes& extendedType, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes word;
  u32(word, uint32_t(version) << 24 | (flags & 0xFFFFFF));
  return box("uuid", cat({extendedType, word, payload}));
}

// An initialisation segment whose sample entry is encv with sinf (frma, schm, schi/tenc).
Bytes protectedInit(const ProtectedTrack& p) {
  Bytes frma;
  text(frma, "avc1");
  Bytes schm;
  text(schm, p.piff ? "piff" : p.schmCenc ? "cenc" : "cbcs"), u32(schm, p.piff ? 0x10001 : 0x10000);
  Bytes tenc = {0, 0, p.isProtected, p.ivSize};
  tenc = cat({tenc, kidBytes(0x50)});
  const Bytes tencBox = p.piff ? piffBox(kPiffTencType, 0, 0, tenc) : fullBox("tenc", 0, 0, tenc);
  const Bytes sinf =
      box("sinf", {box("frma", frma), fullBox("schm", 0, 0, schm), box("schi", {tencBox})});
  Bytes entry = avc1Entry({{0x67, 0x42, 0, 0x1e}}, {{0x68, 0xce}});
  // Rename to encv and add the sinf inside the entry.
  entry[4] = 'e', entry[5] = 'n', entry[6] = 'c', entry[7] = 'v';
  entry.insert(entry.end(), sinf.begin(), sinf.end());
  const uint32_t size = uint32_t(entry.size());
  entry[0] = uint8_t(size >> 24), entry[1] = uint8_t(size >> 16), entry[2] = uint8_t(size >> 8),
  entry[3] = uint8_t(size);
  return initSegment(entry);
}

uint32_t readBe32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void writeBe32(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8),
  b[at + 3] = uint8_t(v);
}
std::string typeAt(const Bytes& b, size_t at) {
  return std::string(b.begin() + long(at) + 4, b.begin() + long(at) + 8);
}

// Inserts boxes into a fragment's moof: at the end of its first traf, or (`intoMoof`) at the
// end of the moof. The sizes are fixed up and the trun's data offset moved by the same amount.
Bytes withMoofBoxes(Bytes frag, const Bytes& extra, bool intoMoof) {
  const uint32_t moofSize = readBe32(frag, 0);
  size_t at = 8;
  while (at < moofSize && typeAt(frag, at) != "traf") at += readBe32(frag, at);
  const uint32_t trafSize = readBe32(frag, at);
  for (size_t t = at + 8; t < at + trafSize; t += readBe32(frag, t)) {
    if (typeAt(frag, t) == "trun")
      writeBe32(frag, t + 16, readBe32(frag, t + 16) + uint32_t(extra.size()));
  }
  if (intoMoof) {
    frag.insert(frag.begin() + long(moofSize), extra.begin(), extra.end());
  } else {
    frag.insert(frag.begin() + long(at + trafSize), extra.begin(), extra.end());
    writeBe32(frag, at, trafSize + uint32_t(extra.size()));
  }
  writeBe32(frag, 0, moofSize + uint32_t(extra.size()));
  return frag;
}
Bytes withTrafBoxes(Bytes frag, const Bytes& extra) {
  return withMoofBoxes(std::move(frag), extra, false);
}

// A fragment of samples of `sizes` bytes (the first a sync sample) whose auxiliary information
// (saiz sizes, one saio offset from the moof, or one offset per sample) lies in a senc.
struct AuxLayout {
  std::vector<uint32_t> sizes;
  std::vector<uint8_t> auxSizes;  // per sample; each aux entry = 8-byte IV (+ subsamples)
  bool oneOffset = true;
  size_t offsetsGiven = 0;  // when not oneOffset
  Bytes groups;             // sbgp + sgpd, placed before the senc
  std::vector<bool> sync;   // the sync samples (default: the first)
};

Bytes auxFragment(const AuxLayout& l, std::vector<uint64_t>& auxPlaces) {
  std::vector<RunSample> samples;
  Bytes payload;
  for (size_t i = 0; i < l.sizes.size(); ++i) {
    const bool sync = l.sync.empty() ? i == 0 : bool(l.sync[i]);
    samples.push_back({l.sizes[i], 3000, sync ? 0x02000000u : 0x01010000u});
    for (uint32_t k = 0; k < l.sizes[i]; ++k) payload.push_back(uint8_t(i * 16 + k));
  }
  const Bytes plain = fragment(samples, payload);
  // senc body: each sample's aux bytes = IV of 8 bytes with the sample's index, then, when the
  // aux size is larger, subsamples {2 clear, size - 2 protected}.
  Bytes body;
  u32(body, uint32_t(l.sizes.size()));
  std::vector<size_t> entryStarts;
  for (size_t i = 0; i < l.sizes.size(); ++i) {
    entryStarts.push_back(body.size());
    u64(body, 0xA000000000000000ull + i);
    if (l.auxSizes[i] > 8) {
      u16(body, 1), u16(body, 2), u32(body, l.sizes[i] - 2);
      for (size_t pad = 16; pad < l.auxSizes[i]; ++pad) u8(body, 0);
    }
  }
  Bytes saiz = {0};
  u32(saiz, uint32_t(l.auxSizes.size()));
  saiz.insert(saiz.end(), l.auxSizes.begin(), l.auxSizes.end());
  const size_t offsets = l.oneOffset ? 1 : l.offsetsGiven;
  Bytes saio;
  u32(saio, uint32_t(offsets));
  for (size_t i = 0; i < offsets; ++i) u32(saio, 0);
  const Bytes saizBox = fullBox("saiz", 0, 0, saiz);
  const Bytes saioBox = fullBox("saio", 0, 0, saio);
  const Bytes sencBox = fullBox("senc", 0, 0, body);
  Bytes frag = withTrafBoxes(plain, cat({saizBox, saioBox, l.groups, sencBox}));
  // The senc is the traf's last box: its body begins 12 bytes after its start; fill in the
  // offsets from the moof's first byte.
  const uint32_t moofSize =
      uint32_t(frag[0]) << 24 | uint32_t(frag[1]) << 16 | uint32_t(frag[2]) << 8 | frag[3];
  const size_t sencBody = moofSize - body.size();
  auxPlaces.clear();
  for (size_t s : entryStarts) auxPlaces.push_back(sencBody + s);
  // The saio's offsets: the box sits after the saiz, before the groups.
  size_t saioAt = moofSize - sencBox.size() - l.groups.size() - saioBox.size();
  for (size_t i = 0; i < offsets; ++i) {
    const uint32_t v = uint32_t(l.oneOffset ? auxPlaces[0] : auxPlaces[i]);
    const size_t at = saioAt + 16 + 4 * i;
    frag[at] = uint8_t(v >> 24), frag[at + 1] = uint8_t(v >> 16), frag[at + 2] = uint8_t(v >> 8),
    frag[at + 3] = uint8_t(v);
  }
  return frag;
}

struct ProtectedDoc {
  Doc d;
  std::vector<uint64_t> auxPlaces;
  ProtectedDoc(const ProtectedTrack& track, const AuxLayout& layout,
               DocumentVariant variant = DocumentVariant::kNormal)
      : d(variant) {
    d.append(protectedInit(track));
    d.append(auxFragment(layout, auxPlaces));
  }
};

TEST(CencRecords, AuxiliaryInformationAtOneOffsetFollowsTheSizes) {
  AuxLayout l{{40, 50, 60}, {8, 8, 16}};
  ProtectedDoc p({}, l);
  ASSERT_TRUE(p.d.parseAndCheck());
  ASSERT_EQ(p.d.document.buildEncryptionRecords(false), 3u);
  const auto& r = p.d.document.encryptionRecords();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].iv, (Bytes{0xA0, 0, 0, 0, 0, 0, 0, uint8_t(i)})) << i;
    EXPECT_EQ(r[i].kid[0], 0x50);
    EXPECT_EQ(r[i].protection, 8u);
    EXPECT_EQ(r[i].isProtected, 1);
    EXPECT_EQ(r[i].sampleData.size(), l.sizes[i]);
  }
  // 8-byte entries hold only the IV: the whole sample is protected.
  ASSERT_EQ(r[0].subsamples.size(), 1u);
  EXPECT_EQ(r[0].subsamples[0].clearBytes, 0);
  EXPECT_EQ(r[0].subsamples[0].protectedBytes, 40u);
  ASSERT_EQ(r[2].subsamples.size(), 1u);
  EXPECT_EQ(r[2].subsamples[0].clearBytes, 2);
  EXPECT_EQ(r[2].subsamples[0].protectedBytes, 58u);
  EXPECT_EQ(r[2].subsampleTotal, 60u);
  EXPECT_EQ(p.d.document.samplesCounted(), 3u);

  const auto map = makeSubsampleMap(r[2]);
  EXPECT_EQ(map->protection.marker, 1);
  EXPECT_EQ(map->protection.ivLength, 8u);
  EXPECT_EQ(map->protection.iv[7], 2);
  EXPECT_EQ(map->protection.iv[15], 0);
  EXPECT_EQ(map->protection.kid[1], 0x51);
  ASSERT_EQ(map->entries().size(), 1u);
  EXPECT_EQ(map->entries()[0].protectedBytes, 58u);
}

TEST(CencRecords, SizesOfSixteenSixteenAndTwentyTwoPlaceTheEntries) {
  // Entries of 16, 16 and 22 bytes (16 = IV + one subsample; 22 = IV + two subsamples'
  // room) at one offset: at +0, +16, +32.
  AuxLayout l{{40, 50, 60}, {16, 16, 22}};
  ProtectedDoc p({}, l);
  ASSERT_EQ(p.auxPlaces[1] - p.auxPlaces[0], 16u);
  ASSERT_EQ(p.auxPlaces[2] - p.auxPlaces[0], 32u);
  ASSERT_TRUE(p.d.parseAndCheck());
  ASSERT_EQ(p.d.document.buildEncryptionRecords(false), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = p.d.document.encryptionRecords()[i];
    EXPECT_EQ(r.iv.back(), i);
    ASSERT_EQ(r.subsamples.size(), 1u);
    EXPECT_EQ(r.subsamples[0].protectedBytes, l.sizes[i] - 2);
  }
}

TEST(CencRecords, OffsetsPerSampleStopAtTheLastOneAndAnEmptySaioIsAbsent) {
  AuxLayout l{{40, 50, 60}, {8, 8, 8}, false, 3};
  ProtectedDoc all({}, l);
  ASSERT_TRUE(all.d.parseAndCheck());
  EXPECT_EQ(all.d.document.buildEncryptionRecords(false), 3u);
  l.offsetsGiven = 2;  // a third sample without an offset
  ProtectedDoc two({}, l);
  ASSERT_TRUE(two.d.parseAndCheck());
  EXPECT_EQ(two.d.document.buildEncryptionRecords(false), 2u);
  EXPECT_EQ(two.d.document.encryptionRecords()[1].iv.back(), 1);
  l.offsetsGiven = 0;
  ProtectedDoc none({}, l);
  ASSERT_TRUE(none.d.parseAndCheck());
  EXPECT_EQ(none.d.document.buildEncryptionRecords(false), 0u);
  EXPECT_EQ(none.d.document.samplesCounted(), 0u);
}

TEST(CencRecords, ADefaultUnprotectedTrackWithoutGroupsHasNoRecords) {
  ProtectedTrack t;
  t.isProtected = 0;
  ProtectedDoc p(t, AuxLayout{{40, 50}, {8, 8}});
  ASSERT_TRUE(p.d.parseAndCheck());
  EXPECT_EQ(p.d.document.buildEncryptionRecords(false), 0u);
  EXPECT_EQ(p.d.document.samplesCounted(), 2u);
}

TEST(CencRecords, SampleGroupsOverrideTheTrackDefaults) {
  // Samples 0-9 map to group index 0 (the defaults), 10-19 to description 1.
  Bytes sbgp;
  text(sbgp, "seig"), u32(sbgp, 2), u32(sbgp, 10), u32(sbgp, 0), u32(sbgp, 10), u32(sbgp, 1);
  Bytes sgpd;
  text(sgpd, "seig"), u32(sgpd, 20), u32(sgpd, 1);
  Bytes entry = {0, 0x19, 1, 8};
  sgpd = cat({sgpd, entry, kidBytes(0x70)});
  // A "roll" group before the seig one is not read as encryption information.
  Bytes roll;
  text(roll, "roll"), u32(roll, 2), u32(roll, 1), u16(roll, 0xFFFF);
  Bytes rollMap;
  text(rollMap, "roll"), u32(rollMap, 1), u32(rollMap, 20), u32(rollMap, 1);
  AuxLayout l;
  for (int i = 0; i < 20; ++i) l.sizes.push_back(30), l.auxSizes.push_back(8);
  l.groups = cat({fullBox("sbgp", 0, 0, rollMap), fullBox("sgpd", 1, 0, roll),
                  fullBox("sbgp", 0, 0, sbgp), fullBox("sgpd", 1, 0, sgpd)});
  ProtectedDoc p({}, l);
  ASSERT_TRUE(p.d.parseAndCheck());
  ASSERT_EQ(p.d.document.buildEncryptionRecords(false), 20u);
  const auto& r = p.d.document.encryptionRecords();
  for (size_t i = 0; i < 20; ++i) {
    const bool grouped = i >= 10;
    EXPECT_EQ(r[i].kid[0], grouped ? 0x70 : 0x50) << i;
    EXPECT_EQ(r[i].cryptSkip, grouped ? 0x19 : 0) << i;
    EXPECT_EQ(r[i].protection, grouped ? 0x108u : 8u) << i;
  }
}

TEST(CencRecords, SyncOnlyBuildsKeepTheFirstAndTheSyncSamplesAndCountEveryPresentOne) {
  AuxLayout l{{40, 50, 60, 70}, {8, 8, 8, 8}};
  ProtectedDoc p({}, l);
  ASSERT_TRUE(p.d.parseAndCheck());
  ASSERT_EQ(p.d.document.buildEncryptionRecords(true), 1u);
  EXPECT_EQ(p.d.document.samplesCounted(), 4u);
  std::vector<SampleEncryptionRecord> copy;
  EXPECT_EQ(p.d.document.copyEncryptionRecords(copy), 0u);
  EXPECT_EQ(copy.size(), 1u);
  p.d.document.buildEncryptionRecords(false);
  EXPECT_EQ(p.d.document.copyEncryptionRecords(copy), 4u);
  EXPECT_EQ(copy.size(), 4u);
}

// PIFF 1.1: tenc and senc as "uuid" boxes, the senc with its own parameters (algorithm, a
// 16-byte IV size and a KID), and a pssh in the moof.
TEST(CencRecords, PiffBoxesGiveTheSampleEncryptionBoxForm) {
  ProtectedTrack t;
  t.piff = true;
  std::vector<RunSample> samples = {{40, 3000, 0x02000000}, {50, 3000, 0x01010000}};
  Bytes senc;
  u32(senc, 0x000001 << 8 | 16);  // algorithm 1 (AES-CTR), IV size 16
  senc = cat({senc, kidBytes(0x90)});
  u32(senc, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    u64(senc, 0xB0B0B0B0B0B0B0B0ull), u64(senc, i);
    u16(senc, 2), u16(senc, 5), u32(senc, 10), u16(senc, 3), u32(senc, samples[i].size - 18);
  }
  Bytes pssh = kidBytes(0xE0);
  u32(pssh, 2), u16(pssh, 0xABCD);
  const Bytes frag =
      withTrafBoxes(fragment(samples, Bytes(90, 3)), piffBox(kPiffSencType, 0, 0x000003, senc));
  Doc d;
  d.append(protectedInit(t));
  d.append(withMoofBoxes(frag, piffBox(kPiffPsshType, 0, 0, pssh), true));
  ASSERT_TRUE(d.parseAndCheck());
  BoxList found;
  ASSERT_TRUE(findBoxByPath(d.document.root(), {"moof", "pssh"}, found));
  const auto* psshBox = static_cast<const ProtectionSystemHeaderBox*>(found.front());
  EXPECT_EQ(psshBox->systemId[0], 0xE0);
  EXPECT_EQ(psshBox->data.size(), 2u);
  ASSERT_NE(d.document.tencBox(), nullptr);
  EXPECT_EQ(d.document.tencBox()->defaultKid[0], 0x50);
  ASSERT_TRUE(findBoxByPath(d.document.root(), {"moof", "traf", "senc"}, found));
  const auto* sencBox = static_cast<const SampleEncryptionBox*>(found.front());
  EXPECT_EQ(sencBox->algorithmId, 1u);
  EXPECT_EQ(sencBox->ivSize, 16u);
  ASSERT_EQ(sencBox->entries.size(), 2u);
  EXPECT_EQ(sencBox->entries[1].subsampleTotal, 50u);

  // Scheme "piff": the records come from the senc, its own KID and IV size.
  ASSERT_EQ(d.document.buildEncryptionRecords(false), 2u);
  const auto& r = d.document.encryptionRecords();
  EXPECT_EQ(r[1].protection, 16u);
  EXPECT_EQ(r[1].kid[0], 0x90);
  EXPECT_EQ(r[1].iv.size(), 16u);
  EXPECT_EQ(r[1].iv[15], 1);
  ASSERT_EQ(r[1].subsamples.size(), 2u);
  EXPECT_EQ(r[1].subsamples[1].clearBytes, 3);
  EXPECT_EQ(r[1].subsamples[1].protectedBytes, 32u);
  EXPECT_EQ(r[1].sampleData.size(), 50u);
  ASSERT_EQ(r[1].psshBoxes.size(), 1u);
  EXPECT_EQ(r[1].psshBoxes[0].size(), 8u + 16 + 4 + 16 + 4 + 2);
}

// A sync-only document holds only the sync samples: each still takes the auxiliary information
// and senc entry of its own place in the run, not of its count among the samples held.
TEST(CencRecords, SyncOnlyDocumentsTakeEachSamplesOwnEntry) {
  AuxLayout l{{40, 50, 60, 70, 80}, {16, 8, 16, 8, 16}};
  l.sync = {true, false, false, true, true};
  std::vector<uint64_t> places;
  const Bytes frag = auxFragment(l, places);
  Doc full;
  full.append(protectedInit({}));
  full.append(frag);
  ASSERT_TRUE(full.parseAndCheck());
  ASSERT_EQ(full.document.buildEncryptionRecords(false), 5u);
  // moof, then an mdat of samples 0, 3 and 4.
  const uint32_t moofSize = readBe32(frag, 0);
  Bytes sync(frag.begin(), frag.begin() + moofSize);
  Bytes payload;
  size_t at = moofSize + 8;
  for (size_t i = 0; i < l.sizes.size(); ++i) {
    if (l.sync[i])
      payload.insert(payload.end(), frag.begin() + long(at), frag.begin() + long(at + l.sizes[i]));
    at += l.sizes[i];
  }
  sync = cat({sync, box("mdat", payload)});
  Doc only(DocumentVariant::kSyncOnly);
  only.append(protectedInit({}));
  only.append(sync);
  ASSERT_TRUE(only.parseAndCheck());
  ASSERT_EQ(only.document.buildEncryptionRecords(true), 3u);
  const size_t from[] = {0, 3, 4};
  for (size_t k = 0; k < 3; ++k) {
    const auto& want = full.document.encryptionRecords()[from[k]];
    const auto& got = only.document.encryptionRecords()[k];
    EXPECT_EQ(got.iv, want.iv) << k;
    ASSERT_EQ(got.subsamples.size(), want.subsamples.size()) << k;
    EXPECT_EQ(got.subsamples[0].protectedBytes, want.subsamples[0].protectedBytes) << k;
    EXPECT_EQ(bytesOf(got.sampleData), bytesOf(want.sampleData)) << k;
  }
}

TEST(CencRecords, ASampleNotYetWhollyPresentGetsNoRecord) {
  AuxLayout l{{40, 50, 60}, {8, 8, 8}};
  std::vector<uint64_t> places;
  Bytes frag = auxFragment(l, places);
  frag.resize(frag.size() - 10);  // the last sample is cut
  Doc d;
  d.append(protectedInit({}));
  d.append(frag);
  ASSERT_TRUE(d.document.parse());
  d.document.buildFragmentModel();
  EXPECT_EQ(d.document.buildEncryptionRecords(false), 2u);
  EXPECT_EQ(d.document.samplesCounted(), 2u);
}

TEST(CencRecords, WithoutSignallingEverySampleIsOneClearRange) {
  Doc d;
  d.append(initSegment(avc1Entry({{0x67, 0x42, 0, 0x1e}}, {{0x68, 0xce}})));
  d.append(fragment({{70000, 3000, 0x02000000}, {20, 3000, 0x01010000}}, Bytes(70020, 7)));
  ASSERT_TRUE(d.parseAndCheck());
  ASSERT_EQ(d.document.buildEncryptionRecords(false), 2u);
  const auto& r = d.document.encryptionRecords();
  // Clear counts have 16 bits: 70000 bytes take two ranges.
  ASSERT_EQ(r[0].subsamples.size(), 2u);
  EXPECT_EQ(r[0].subsamples[0].clearBytes, 65535);
  EXPECT_EQ(r[0].subsamples[1].clearBytes, 70000 - 65535);
  EXPECT_EQ(r[0].subsampleTotal, 70000u);
  ASSERT_EQ(r[1].subsamples.size(), 1u);
  EXPECT_EQ(r[1].subsamples[0].clearBytes, 20);
  EXPECT_EQ(r[1].subsamples[0].protectedBytes, 0u);
}

// ---- the shared samples decrypted by OpenSSL from our records ------------------------------

// An initialisation segment and one media segment, joined.
struct Packaged {
  Bytes file;
  size_t initLength = 0;
};

Packaged joined(const std::string& dir, const std::string& init, const std::string& segment) {
  Packaged p;
  p.file = enginetest::readFile(enginetest::fixturePath(dir + "/" + init));
  p.initLength = p.file.size();
  const Bytes s = enginetest::readFile(enginetest::fixturePath(dir + "/" + segment));
  p.file.insert(p.file.end(), s.begin(), s.end());
  return p;
}

Bytes hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

struct KeyEntry {
  Bytes kid, key;
};

// Decrypts the protected ranges of one sample in place: AES-CTR with the counter running on
// across the ranges ("cenc"), or AES-CBC over the pattern's crypt blocks, restarting at the IV
// in each range, a trailing partial block left clear (a pattern of 0:0 encrypts every whole
// block).
void decryptSample(uint8_t* sample, const SampleEncryptionRecord& r, const Bytes& key, bool cbcs) {
  uint8_t iv[16] = {};
  std::copy_n(r.iv.begin(), std::min<size_t>(r.iv.size(), 16), iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!cbcs) EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv);
  const uint32_t crypt = r.cryptSkip >> 4, skip = r.cryptSkip & 15;
  size_t at = 0;
  int out = 0;
  for (const SubsampleEntry& s : r.subsamples) {
    at += s.clearBytes;
    uint8_t* range = sample + at;
    if (!cbcs) {
      if (s.protectedBytes > 0) EVP_DecryptUpdate(ctx, range, &out, range, int(s.protectedBytes));
    } else {
      EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      const uint32_t blocks = s.protectedBytes / 16;
      for (uint32_t b = 0; b < blocks;) {
        const uint32_t n = crypt == 0 && skip == 0 ? blocks : std::min(crypt, blocks - b);
        EVP_DecryptUpdate(ctx, range + 16 * b, &out, range + 16 * b, int(16 * n));
        b += n + skip;
      }
    }
    at += s.protectedBytes;
  }
  EVP_CIPHER_CTX_free(ctx);
}

// Our decryption of every record, written back over the file's bytes; the count of records.
size_t decryptWithRecords(Packaged& p, const std::vector<KeyEntry>& keys, bool cbcs) {
  IsoBmffDocument d(1);
  d.append(p.file.data(), p.file.size());
  if (!d.parse() || !d.runChecks()) return 0;
  d.buildEncryptionRecords(false);
  for (const SampleEncryptionRecord& r : d.encryptionRecords()) {
    const Bytes* key = nullptr;
    for (const KeyEntry& k : keys) {
      if (std::equal(k.kid.begin(), k.kid.end(), r.kid.begin())) key = &k.key;
    }
    EXPECT_NE(key, nullptr);
    if (key == nullptr) return 0;
    EXPECT_LE(r.subsampleTotal, r.sampleData.size());
    if (r.subsampleTotal > r.sampleData.size()) return 0;
    uint8_t* sample = const_cast<uint8_t*>(r.sampleData.currentData());
    decryptSample(sample, r, *key, cbcs);
  }
  return d.encryptionRecords().size();
}

struct SharedSample {
  std::string dir, init, segment, kid, key;
  bool cbcs;
};

const SharedSample kShared[] = {
    {"drm/cenc_multikey", "video_init.mp4", "video_1.m4s", "eb676abbcb345e96bbcf616630f1a3da",
     "100b6c20940f779a4589152b57d2dacb", false},
    {"drm/cenc_multikey", "audio_init.mp4", "audio_1.m4s", "63cb5f7184dd4b689a5c5ff11ee6a328",
     "3bda3329158a4789880816a70e7e436d", false},
    {"drm/cbcs_multikey", "video_init.mp4", "video_1.m4s", "eb676abbcb345e96bbcf616630f1a3da",
     "100b6c20940f779a4589152b57d2dacb", true},
    {"drm/cbcs_multikey", "audio_init.mp4", "audio_1.m4s", "63cb5f7184dd4b689a5c5ff11ee6a328",
     "3bda3329158a4789880816a70e7e436d", true},
    {"drm/sintel", "video-init.mp4", "video-segment.mp4", "26093af868d35e2cae9f1cd3d59932f1",
     "116865b98ce845655fcac0c4e062dfdd", false},
    {"drm/sintel", "audio-init.mp4", "audio-segment.mp4", "763c2f1ed21a521ba1f1bc49e9d429ac",
     "93e6a021c75f89c500ac96d6a7a10a95", false},
    {"dash/drm", "video-H264-288-400k_init.mp4", "video-H264-288-400k_2.m4s",
     "4060a865887842679cbf91ae5bae1e72", "fc35340837310cc0fb53de97e22a69e0", false},
};

// Our records drive OpenSSL; the file's samples (read as they are, no key) are then those
// ffmpeg's demuxer gives with the key, byte for byte (so they decode to its frames).
TEST(CencAgainstOpenSsl, OurRecordsDecryptTheSharedSamplesToFfmpegsDecryptedSamples) {
  std::map<std::string, std::string> decrypted;
  for (const SharedSample& s : kShared) {
    const std::string label = s.dir + "/" + s.segment;
    SCOPED_TRACE(label);
    Packaged p = joined(s.dir, s.init, s.segment);
    const std::string want = enginetest::demuxedSamples(p.file, s.key);
    ASSERT_GT(std::count(want.begin(), want.end(), '\n'), 20) << label;
    EXPECT_TRUE(enginetest::demuxedSamples(p.file) != want)
        << label << ": the samples are encrypted";
    EXPECT_GT(decryptWithRecords(p, {{hex(s.kid), hex(s.key)}}, s.cbcs), 20u) << label;
    const std::string got = enginetest::demuxedSamples(p.file);
    EXPECT_TRUE(got == want) << label << ": " << std::count(got.begin(), got.end(), '\n')
                             << " lines against " << std::count(want.begin(), want.end(), '\n');
    decrypted[s.dir + s.init] = got;
  }
  // One source packaged twice: the cenc and cbcs decryptions agree.
  for (const char* track : {"video_init.mp4", "audio_init.mp4"}) {
    const std::string& cenc = decrypted[std::string("drm/cenc_multikey") + track];
    EXPECT_FALSE(cenc.empty());
    EXPECT_TRUE(cenc == decrypted[std::string("drm/cbcs_multikey") + track]) << track;
  }
}

// Trick play over a protected segment: the index of the full fragment gives the key frames'
// ranges; a sync-only document of the moof and only those bytes yields records (sync-only)
// that decrypt each key frame exactly as the full document's records do. The segment holds two
// key frames; only the first is marked as depending on no other (the other is only "not
// non-sync"), so the index lists the first.
TEST(CencAgainstOpenSsl, SyncOnlyRecordsOfTheKeyFramesMatchTheFullFragments) {
  Packaged full = joined("dash/drm", "video-H264-288-400k_init.mp4", "video-H264-288-400k_3.m4s");
  const Bytes key = hex("fc35340837310cc0fb53de97e22a69e0");
  const Bytes kid = hex("4060a865887842679cbf91ae5bae1e72");
  IsoBmffDocument d(1);
  d.append(full.file.data(), full.file.size());
  ASSERT_TRUE(d.parse() && d.runChecks());
  ASSERT_EQ(d.buildIFrameIndex(uint32_t(full.initLength)), 1u);
  const std::vector<IFrameEntry> index = d.iframeIndex();
  // The key frames decrypted from the full document's records.
  Packaged clear = full;
  ASSERT_GT(decryptWithRecords(clear, {{kid, key}}, false), 90u);
  // The sync-only document: init, moof, an mdat of the key frames only.
  const BoxList moofs = d.topLevelBoxes("moof");
  ASSERT_EQ(moofs.size(), 1u);
  const size_t moofAt = size_t(moofs[0]->absoluteOffset());
  const size_t moofSize = size_t(moofs[0]->window().size());
  Bytes sync(full.file.begin(), full.file.begin() + long(full.initLength));
  sync.insert(sync.end(), full.file.begin() + long(moofAt),
              full.file.begin() + long(moofAt + moofSize));
  uint32_t payload = 0;
  for (const IFrameEntry& e : index) payload += e.size;
  Bytes mdat;
  u32(mdat, 8 + payload), text(mdat, "mdat");
  sync.insert(sync.end(), mdat.begin(), mdat.end());
  std::vector<size_t> framesAt;
  for (const IFrameEntry& e : index) {
    framesAt.push_back(sync.size());
    const size_t at = full.initLength + size_t(e.position);
    sync.insert(sync.end(), full.file.begin() + long(at), full.file.begin() + long(at + e.size));
  }
  IsoBmffDocument s(1, DocumentVariant::kSyncOnly);
  s.append(sync.data(), sync.size());
  ASSERT_TRUE(s.parse() && s.runChecks());
  ASSERT_EQ(s.buildEncryptionRecords(true), index.size());
  for (size_t k = 0; k < index.size(); ++k) {
    const SampleEncryptionRecord& r = s.encryptionRecords()[k];
    ASSERT_EQ(r.sampleData.size(), index[k].size);
    Bytes frame = bytesOf(r.sampleData);
    decryptSample(frame.data(), r, key, false);
    const size_t at = full.initLength + size_t(index[k].position);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), clear.file.begin() + long(at))) << k;
  }
}

// A packager's audio fragment: an sbgp "roll" in the traf whose sgpd lies in the sample table.
TEST(CencAgainstOpenSsl, AnSbgpPairedWithTheSampleTablesSgpdPassesTheChecks) {
  Packaged p = joined("drm/cenc_multikey", "audio_init.mp4", "audio_1.m4s");
  IsoBmffDocument d(1);
  d.append(p.file.data(), p.file.size());
  ASSERT_TRUE(d.parse());
  BoxList sbgp;
  ASSERT_TRUE(findBoxByPath(d.root(), {"moof", "traf", "sbgp"}, sbgp));
  BoxList sgpd;
  EXPECT_FALSE(findBoxByPath(d.root(), {"moof", "traf", "sgpd"}, sgpd));
  EXPECT_TRUE(d.runChecks());
  // Without the sample table's description the pairing still fails.
  Packaged q = p;
  const Bytes tableSgpd = {'s', 'g', 'p', 'd'};
  auto at = std::search(q.file.begin(), q.file.begin() + long(q.initLength), tableSgpd.begin(),
                        tableSgpd.end());
  ASSERT_NE(at, q.file.begin() + long(q.initLength));
  std::copy_n("free", 4, at);
  IsoBmffDocument e(1);
  e.append(q.file.data(), q.file.size());
  ASSERT_TRUE(e.parse());
  EXPECT_FALSE(e.runChecks());
}

TEST(CencAgainstOpenSsl, TheCbcsRecordsCarryThePatternAndTheConstantIv) {
  Packaged p = joined("drm/cbcs_multikey", "video_init.mp4", "video_1.m4s");
  IsoBmffDocument d(1);
  d.append(p.file.data(), p.file.size());
  ASSERT_TRUE(d.parse() && d.runChecks());
  ASSERT_GT(d.buildEncryptionRecords(false), 0u);
  const SampleEncryptionRecord& r = d.encryptionRecords().front();
  EXPECT_EQ(r.cryptSkip, 0x19);
  EXPECT_EQ(r.iv, hex("108e8996fc28f9abcca52c84426e13b0"));
  EXPECT_EQ(Bytes(r.kid.begin(), r.kid.end()), hex("eb676abbcb345e96bbcf616630f1a3da"));
  EXPECT_FALSE(r.psshBoxes.empty());
}

// ---- the trick-play index -------------------------------------------------------------------

TEST(IFrameIndex, SyncSamplesAfterTheMoofWithEqualShares) {
  // Samples of 1000, 200, 300 and 1500 bytes, the first and the fourth sync.
  Doc d;
  const Bytes init = initSegment(avc1Entry({{0x67, 0x42, 0, 0x1e}}, {{0x68, 0xce}}));
  d.append(init);
  const Bytes frag = fragment({{1000, 45000, 0x02000000},
                               {200, 15000, 0x01010000},
                               {300, 30000, 0x01010000},
                               {1500, 90000, 0x02000000}},
                              Bytes(3000, 1));
  d.append(frag);
  ASSERT_TRUE(d.parseAndCheck());
  const uint32_t moofSize = uint32_t(frag[2]) << 8 | frag[3];
  ASSERT_EQ(d.document.buildIFrameIndex(uint32_t(init.size())), 2u);
  std::vector<IFrameEntry> index;
  ASSERT_EQ(d.document.copyIFrameIndex(index), 2u);
  EXPECT_EQ(index[0].position, moofSize + 8u);
  EXPECT_EQ(index[1].position, moofSize + 8u + 1500u);
  EXPECT_EQ(index[0].size, 1000u);
  EXPECT_EQ(index[1].size, 1500u);
  EXPECT_EQ(index[1].sampleIndex, 3u);
  // 180000 at 90 kHz = 2000 ms over two entries.
  EXPECT_EQ(index[0].durationMs, 1000u);
  EXPECT_EQ(index[1].durationMs, 1000u);
}

TEST(IFrameIndex, TheRemainderGoesToTheLastEntry) {
  Doc d;
  d.append(initSegment(avc1Entry({{0x67, 0x42, 0, 0x1e}}, {{0x68, 0xce}})));
  std::vector<RunSample> s;
  for (int i = 0; i < 3; ++i) s.push_back({10, 60000, 0x02000000});
  d.append(fragment(s, Bytes(30, 1)));
  ASSERT_TRUE(d.parseAndCheck());
  ASSERT_EQ(d.document.buildIFrameIndex(0), 3u);
  const auto& index = d.document.iframeIndex();
  EXPECT_EQ(index[0].durationMs, 666u);
  EXPECT_EQ(index[1].durationMs, 666u);
  EXPECT_EQ(index[2].durationMs, 668u);

  uint64_t position = 0;
  EXPECT_EQ(d.document.stepIFrameIndex(position, 1000, StepDirection::kForwards), 1);
  EXPECT_EQ(position, index[1].position);
  position = index[2].position + 100;
  EXPECT_EQ(d.document.stepIFrameIndex(position, 0, StepDirection::kBackwards), 2);
  EXPECT_EQ(position, index[2].position);
}

TEST(IFrameIndex, StepsAndTheStartZeroCases) {
  Doc d;
  d.append(initSegment(avc1Entry({{0x67, 0x42, 0, 0x1e}}, {{0x68, 0xce}})));
  std::vector<RunSample> s;
  for (int i = 0; i < 3; ++i) s.push_back({10, 90000, 0x02000000});  // 1000 ms each
  d.append(fragment(s, Bytes(30, 1)));
  ASSERT_TRUE(d.parseAndCheck());
  ASSERT_EQ(d.document.buildIFrameIndex(0), 3u);
  const auto& index = d.document.iframeIndex();
  struct Case {
    uint64_t from;
    int32_t ms;
    StepDirection dir;
    int32_t want;
    uint64_t position;
  } cases[] = {
      // Past the end from 0 stays at the last index; from elsewhere returns the count.
      {0, 5000, StepDirection::kForwards, 2, index[2].position},
      {1, 5000, StepDirection::kForwards, 3, index[2].position},
      {index[1].position, 500, StepDirection::kForwards, 1, index[1].position},
      {index[1].position, 1500, StepDirection::kForwards, 2, index[2].position},
      // Backwards from 0 every entry counts; past the first from 0 stays at 0.
      {0, 5000, StepDirection::kBackwards, 0, index[0].position},
      {index[2].position, 1500, StepDirection::kBackwards, 1, index[1].position},
      {index[2].position, 5000, StepDirection::kBackwards, -1, index[0].position},
  };
  for (const Case& c : cases) {
    uint64_t position = c.from;
    EXPECT_EQ(d.document.stepIFrameIndex(position, c.ms, c.dir), c.want) << c.from << " " << c.ms;
    EXPECT_EQ(position, c.position) << c.from << " " << c.ms;
  }
}

TEST(IFrameIndex, NoSyncMarksGiveOneEntryAndAnEmptyIndexSteps) {
  Doc d;
  d.append(initSegment(avc1Entry({{0x67, 0x42, 0, 0x1e}}, {{0x68, 0xce}})));
  d.append(fragment({{10, 9000, 0}, {10, 9000, 0}}, Bytes(20, 1)));
  ASSERT_TRUE(d.parseAndCheck());
  ASSERT_EQ(d.document.buildIFrameIndex(0), 1u);
  EXPECT_EQ(d.document.iframeIndex()[0].durationMs, 200u);

  IsoBmffDocument empty(1);
  uint64_t position = 7;
  EXPECT_EQ(empty.stepIFrameIndex(position, 10, StepDirection::kForwards), 0);
  EXPECT_EQ(empty.stepIFrameIndex(position, 10, StepDirection::kBackwards), -1);
  EXPECT_EQ(position, 7u);
}

TEST(IFrameIndex, WithoutMdhdTheMovieTimescaleOrTenMillionDivides) {
  // Only a moof: no mdhd, no mvhd: 10^7 units a second.
  Doc d;
  d.append(fragment({{10, 20000000, 0x02000000}}, Bytes(10, 1)));
  ASSERT_TRUE(d.document.parse());
  ASSERT_EQ(d.document.buildIFrameIndex(0), 1u);
  EXPECT_EQ(d.document.iframeIndex()[0].durationMs, 2000u);
}

// ffmpeg's fragmented H.264: every key packet ffprobe lists is an entry at its file position
// with its size, and each fragment's entries share its duration.
TEST(IFrameIndex, KeyPacketsOfFfmpegsFragmentsAgainstFfprobe) {
  const std::string path = enginetest::fixturePath("fragmented/h264.mp4");
  const Bytes file = enginetest::readFile(path);
  ASSERT_FALSE(file.empty());
  std::vector<std::pair<uint64_t, uint32_t>> keys;  // file position, size
  std::istringstream csv(
      enginetest::runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                              "packet=pos,size,flags", "-of", "csv=p=0", path}));
  for (std::string line; std::getline(csv, line);) {
    std::istringstream f(line);
    std::string size, pos, flags;
    std::getline(f, size, ','), std::getline(f, pos, ','), std::getline(f, flags, ',');
    if (flags.find('K') != std::string::npos)
      keys.push_back({std::stoull(pos), uint32_t(std::stoul(size))});
  }
  ASSERT_GT(keys.size(), 1u);
  // The fragments: top-level moofs.
  std::vector<size_t> moofs;
  size_t initLength = 0;
  for (size_t at = 0; at + 8 <= file.size();) {
    const size_t size = readBe32(file, at);
    if (size < 8) break;
    if (typeAt(file, at) == "moof") moofs.push_back(at);
    if (moofs.empty()) initLength = at + size;
    at += size;
  }
  std::vector<std::pair<uint64_t, uint32_t>> listed;
  for (size_t i = 0; i < moofs.size(); ++i) {
    const size_t end = i + 1 < moofs.size() ? moofs[i + 1] : file.size();
    IsoBmffDocument d(1);
    d.append(file.data(), initLength);
    d.append(file.data() + moofs[i], end - moofs[i]);
    ASSERT_TRUE(d.parse() && d.runChecks()) << i;
    ASSERT_GT(d.buildIFrameIndex(uint32_t(initLength)), 0u) << i;
    uint64_t total = 0;
    for (const IFrameEntry& e : d.iframeIndex()) {
      listed.push_back({moofs[i] + e.position, e.size});
      total += e.durationMs;
    }
    EXPECT_EQ(total, d.durationMilliseconds()) << i;
  }
  EXPECT_EQ(listed, keys);
}

}  // namespace
