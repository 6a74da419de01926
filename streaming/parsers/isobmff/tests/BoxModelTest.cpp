// The box model and factory: header rules (sizes 0 and 1, bad headers, bounds, incomplete
// boxes), the PIFF uuid mapping, children tables and paths, the registry, and the two
// recursion faults: unbounded nesting and a frma that names a protected entry.

#include <gtest/gtest.h>

#include "BoxWriter.h"
#include "parsers/isobmff/BoxFactory.h"
#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/EncryptionBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/SampleEntries.h"

namespace {

using namespace orbel::abr;
using namespace isotest;

TEST(BoxModel, TheFactoryRegistersTheThirtyEightTypesOfItsTable) {
  const BoxFactory& f = BoxFactory::instance();
  EXPECT_EQ(f.registeredCount(), 38u);
  for (const char* t :
       {"ftyp", "mvhd", "mdhd", "hdlr", "meta", "stsd", "mdat", "trex", "tfhd", "tfdt",
        "trun", "sdtp", "sidx", "avc1", "avc2", "avc3", "avc4", "hev1", "hvc1", "encv",
        "mp4a", "ac-3", "ec-3", "enca", "avcC", "hvcC", "esds", "dac3", "dec3", "frma",
        "schm", "pssh", "tenc", "senc", "saiz", "saio", "sbgp", "sgpd"}) {
    EXPECT_TRUE(f.isRegistered(t)) << t;
  }
  EXPECT_FALSE(f.isRegistered("moov"));
  EXPECT_TRUE(isContainerType("skip"));
  EXPECT_FALSE(isContainerType("ski"));
}

TEST(BoxModel, FourCharacterCodesAndFullBoxWords) {
  std::string t;
  fourCcToText(t, 0x6D6F6F66);
  EXPECT_EQ(t, "moof");
  EXPECT_TRUE(isValidFourCc("ac-3"));
  EXPECT_FALSE(isValidFourCc(std::string("ab\x1F", 3) + "c"));
  EXPECT_FALSE(isValidFourCc("abc"));
  const FullBoxHeader h = FullBoxHeader::split(0x01000305);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.flags, 0x000305u);
}

struct HeaderCase {
  const char* name;
  Bytes data;
  uint64_t limit;
  BoxParseStatus status;
  uint64_t size;
  uint32_t headerSize;
};

TEST(BoxModel, HeaderRules) {
  Bytes size1;
  u32(size1, 1), text(size1, "free"), u64(size1, 20), u32(size1, 7);
  Bytes size1Short;
  u32(size1Short, 1), text(size1Short, "free"), u32(size1Short, 0);
  Bytes size0;
  u32(size0, 0), text(size0, "mdat"), u32(size0, 9), u32(size0, 9);
  Bytes small;
  u32(small, 7), text(small, "free");
  Bytes badType;
  u32(badType, 8), text(badType, std::string("fr\x01"
                                             "e"));
  const Bytes big = box("free", zeros(8));
  const HeaderCase cases[] = {
      {"size 1: a 64-bit size", size1, kNoBoxLimit, BoxParseStatus::kOk, 20, 16},
      {"size 1 with fewer than 16 bytes", size1Short, kNoBoxLimit, BoxParseStatus::kIncomplete, 0,
       16},
      {"size 0: to the end", size0, kNoBoxLimit, BoxParseStatus::kOk, 16, 8},
      {"size below the header", small, kNoBoxLimit, BoxParseStatus::kBadHeader, 7, 8},
      {"a type byte below 0x20", badType, kNoBoxLimit, BoxParseStatus::kBadHeader, 8, 8},
      {"more than the parent's window", big, 12, BoxParseStatus::kOutOfBounds, 16, 8},
      {"more than the bytes left", Bytes(big.begin(), big.end() - 1), 16,
       BoxParseStatus::kIncomplete, 16, 8},
      {"fewer than 8 bytes", Bytes(big.begin(), big.begin() + 7), kNoBoxLimit,
       BoxParseStatus::kIncomplete, 0, 8},
  };
  for (const HeaderCase& c : cases) {
    BufferCursor cursor;
    cursor.appendData(c.data.data(), c.data.size());
    std::string type;
    uint32_t headerSize = 0;
    uint64_t size = 0;
    EXPECT_EQ(readBoxHeader(cursor, type, headerSize, size, c.limit), c.status) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(headerSize, c.headerSize) << c.name;
    EXPECT_EQ(cursor.position(), 0u) << c.name;
  }
}

// The header fields as the bytes give them, whatever the type and the container: the cursor
// moves past a whole header and the fields name what was read of a short one.
TEST(BoxModel, SizeFieldsAreReadWithoutChecksAndTheCursorPassesAWholeHeader) {
  Bytes size1;
  u32(size1, 1), text(size1, "moof"), u64(size1, 4);  // a largesize below the header
  Bytes size0;
  u32(size0, 0), text(size0, "mdat"), u32(size0, 9);
  Bytes badType;
  u32(badType, 3), text(badType, std::string("a\x01"
                                             "bc",
                                             4));
  struct Case {
    const char* name;
    Bytes data;
    bool whole;
    uint32_t type;
    uint32_t headerSize;
    uint64_t size;
    bool toEnd;
    uint64_t position;
  } cases[] = {
      {"size 1: the largesize as it is", size1, true, fourCc("moof"), 16, 4, false, 16},
      {"size 1 with 12 bytes", Bytes(size1.begin(), size1.begin() + 12), false, fourCc("moof"), 16,
       0, false, 8},
      {"size 0: to the end", size0, true, fourCc("mdat"), 8, 0, true, 8},
      {"no check of the size or the type", badType, true, 0x61016263, 8, 3, false, 8},
      {"7 bytes", Bytes(size0.begin(), size0.begin() + 7), false, 0, 8, 0, false, 0},
  };
  for (const Case& c : cases) {
    BufferCursor cursor;
    cursor.appendData(c.data.data(), c.data.size());
    BoxSizeFields fields;
    fields.size = 99;
    EXPECT_EQ(readBoxSizeFields(cursor, fields), c.whole) << c.name;
    EXPECT_EQ(fields.type, c.type) << c.name;
    EXPECT_EQ(fields.headerSize, c.headerSize) << c.name;
    EXPECT_EQ(fields.size, c.size) << c.name;
    EXPECT_EQ(fields.toEnd, c.toEnd) << c.name;
    EXPECT_EQ(cursor.position(), c.position) << c.name;
  }
}

TEST(BoxModel, ABadHeaderStopsTheParseAndAChildPastItsParentIsOutOfBounds) {
  Doc d;
  Bytes bad;
  u32(bad, 4), text(bad, "free");
  d.append(cat({box("free", zeros(4)), bad, box("free", {})}));
  EXPECT_FALSE(d.document.parse());
  EXPECT_EQ(d.document.status(), BoxParseStatus::kBadHeader);
  EXPECT_EQ(d.document.root().childBoxes("free").size(), 1u);

  Doc o;
  Bytes child;
  u32(child, 40), text(child, "free");
  o.append(box("moov", child));
  EXPECT_FALSE(o.document.parse());
  EXPECT_EQ(o.document.status(), BoxParseStatus::kOutOfBounds);
  // Inside the parent's window size but past the bytes present: incomplete, up to the root.
  Doc i;
  Bytes moov = box("moov", {box("trak", zeros(8))});
  moov.resize(moov.size() - 2);
  i.append(moov);
  EXPECT_FALSE(i.document.parse());
  EXPECT_EQ(i.document.status(), BoxParseStatus::kIncomplete);
}

TEST(BoxModel, TopLevelSizeZeroRunsToTheEndOfTheData) {
  Doc d;
  Bytes mdat;
  u32(mdat, 0), text(mdat, "mdat"), u32(mdat, 1), u32(mdat, 2);
  d.append(cat({box("free", {}), mdat}));
  ASSERT_TRUE(d.document.parse());
  const IsoBox* mdatBox = d.document.root().firstChild("mdat");
  ASSERT_NE(mdatBox, nullptr);
  EXPECT_EQ(mdatBox->window().size(), 16u);
  EXPECT_EQ(mdatBox->absoluteOffset(), 8u);
}

TEST(BoxModel, PiffUuidBoxesTakeTheirMappedTypesAndOthersStopTheParse) {
  const Bytes piffSenc = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                          0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};
  Bytes payload = piffSenc;
  u32(payload, 0x000002);  // flags: subsamples
  u32(payload, 2);         // two samples, 8-byte IVs (no tenc)
  for (int s = 0; s < 2; ++s) {
    u64(payload, 0x1111111111111111ull * uint64_t(s + 1));
    u16(payload, 1), u16(payload, 5), u32(payload, 100 + uint32_t(s));
  }
  Doc d;
  d.append(box("uuid", payload));
  ASSERT_TRUE(d.document.parse());
  BoxList senc = d.document.root().childBoxes("senc");
  ASSERT_EQ(senc.size(), 1u);
  const auto* read = static_cast<const SampleEncryptionBox*>(senc.front());
  EXPECT_EQ(read->headerSize(), 8u);
  ASSERT_EQ(read->entries.size(), 2u);
  EXPECT_EQ(read->entries[1].iv.size(), 8u);
  EXPECT_EQ(read->entries[1].iv[0], 0x22);
  ASSERT_EQ(read->entries[1].subsamples.size(), 1u);
  EXPECT_EQ(read->entries[1].subsamples[0].clearBytes, 5u);
  EXPECT_EQ(read->entries[1].subsamples[0].protectedBytes, 101u);
  EXPECT_EQ(read->entries[1].subsampleTotal, 106u);

  Doc u;
  u.append(box("uuid", zeros(16)));
  EXPECT_FALSE(u.document.parse());
  EXPECT_EQ(u.document.status(), BoxParseStatus::kUnknownUuid);
}

TEST(BoxModel, ChildrenByTypeInFileOrderAndPaths) {
  Doc d;
  d.append(box("moov", {box("trak", {box("mdia", {fullBox("hdlr", 0, 0, zeros(24))})}),
                        box("free", {}), box("trak", {})}));
  ASSERT_TRUE(d.document.parse());
  const IsoBox* moov = d.document.root().firstChild("moov");
  ASSERT_NE(moov, nullptr);
  ASSERT_EQ(moov->children()->size(), 2u);
  EXPECT_EQ(moov->children()->at(0).type, "trak");
  BoxList traks = moov->childBoxes("trak");
  ASSERT_EQ(traks.size(), 2u);
  EXPECT_LT(traks[0]->ordinal(), traks[1]->ordinal());
  EXPECT_LT(traks[0]->absoluteOffset(), traks[1]->absoluteOffset());
  BoxList found = {nullptr};
  EXPECT_FALSE(findBoxByPath(d.document.root(), {"moov", "edts", "elst"}, found));
  EXPECT_EQ(found.size(), 1u);  // unchanged
  EXPECT_TRUE(findBoxByPath(d.document.root(), {"moov", "trak", "mdia", "hdlr"}, found));
  EXPECT_EQ(found.size(), 1u);
  EXPECT_TRUE(findBoxByPath(d.document.root(), {}, found));
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(moov->parent()->isRoot());
}

TEST(BoxModel, IsSingleBoxOfType) {
  const Bytes sidx = box("sidx", zeros(4));
  EXPECT_TRUE(isSingleBoxOfType(sidx.data(), sidx.size(), "sidx"));
  EXPECT_FALSE(isSingleBoxOfType(sidx.data(), 7, "sidx"));
  EXPECT_FALSE(isSingleBoxOfType(sidx.data(), sidx.size(), "moof"));
  Bytes longer = sidx;
  longer.push_back(0);
  EXPECT_FALSE(isSingleBoxOfType(longer.data(), longer.size(), "sidx"));
  EXPECT_FALSE(isSingleBoxOfType(nullptr, 12, "sidx"));
}

// Containers nested `depth` deep, 8 bytes a level.
Bytes nested(int depth) {
  Bytes b;
  for (int i = 0; i < depth; ++i) u32(b, uint32_t(8 * (depth - i))), text(b, "skip");
  return b;
}

TEST(BoxModel, NestingBeyondThirtyTwoLevelsIsBadContentNotAStackOverflow) {
  Doc ok;
  ok.append(nested(int(kMaxBoxDepth)));
  EXPECT_TRUE(ok.document.parse());
  Doc deep;
  deep.append(nested(int(kMaxBoxDepth) + 1));
  EXPECT_FALSE(deep.document.parse());
  EXPECT_EQ(deep.document.status(), BoxParseStatus::kBadContent);
  // A segment of nothing but nesting, as an attacker would send it.
  Doc huge;
  huge.append(nested(100000));
  EXPECT_FALSE(huge.document.parse());
  EXPECT_EQ(huge.document.status(), BoxParseStatus::kBadContent);
}

Bytes protectedEntry(const std::string& type, const std::string& original, const Bytes& inner) {
  Bytes frma;
  text(frma, original);
  Bytes fixed = zeros(28);
  return box(type, cat({fixed, inner, box("sinf", {box("frma", frma)})}));
}

TEST(BoxModel, AProtectedEntryWhoseFrmaNamesAProtectedTypeBuildsNoOriginalFormatBox) {
  for (const char* self : {"enca", "encv"}) {
    Doc d;
    d.append(box("stsd", cat({zeros(8), protectedEntry("enca", self, {})})));
    ASSERT_TRUE(d.document.parse()) << self;
    const IsoBox* entry = d.document.root().firstChild("stsd")->firstChild("enca");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(static_cast<const ProtectedAudioSampleEntry*>(entry)->originalFormatBox(), nullptr);
    EXPECT_EQ(entry->createFormatDescription()->codecTag, codec_tag::kGeneric);
  }
  // The ordinary case: enca over mp4a data gives the AAC description.
  Bytes esds;
  u8(esds, 3), u8(esds, 25), u16(esds, 1), u8(esds, 0);
  u8(esds, 4), u8(esds, 17), u8(esds, 0x40), u8(esds, 0x15), u24(esds, 0), u32(esds, 0),
      u32(esds, 0);
  u8(esds, 5), u8(esds, 2), u8(esds, 0x11), u8(esds, 0x90);  // AAC LC, 48000, 2 channels
  u8(esds, 6), u8(esds, 1), u8(esds, 2);
  Doc d;
  Bytes frma;
  text(frma, "mp4a");
  const Bytes entry =
      mp4aEntry(48000u << 16, 2,
                cat({fullBox("esds", 0, 0, esds), box("sinf", {box("frma", frma)})}), 0, "enca");
  d.append(box("stsd", cat({zeros(8), entry})));
  ASSERT_TRUE(d.document.parse());
  const auto* enca = static_cast<const ProtectedAudioSampleEntry*>(
      d.document.root().firstChild("stsd")->firstChild("enca"));
  ASSERT_NE(enca->originalFormatBox(), nullptr);
  EXPECT_EQ(enca->originalFormatBox()->type(), "mp4a");
  auto description = enca->createFormatDescription();
  EXPECT_EQ(description->codecTag, codec_tag::kMp4a);
  // Both the entry and its original-format box record "MP4A box".
  int mp4aChecks = 0;
  for (const auto& c : d.document.checks()) mp4aChecks += c->name() == "MP4A box";
  EXPECT_EQ(mp4aChecks, 2);
}

}  // namespace
