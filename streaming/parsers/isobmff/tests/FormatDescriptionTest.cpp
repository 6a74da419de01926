// The format descriptions: the ADTS template and frame headers (the example bytes), the
// sampling-frequency index, unit kinds, parameter-set units and the stsd's single entry.

#include <gtest/gtest.h>

#include "BoxWriter.h"
#include "parsers/isobmff/FileBoxes.h"
#include "parsers/isobmff/FormatDescription.h"
#include "parsers/isobmff/SampleEntries.h"

namespace {

using namespace orbel::abr;
using namespace isotest;

std::unique_ptr<FormatDescription> descriptionOf(Doc& d, const Bytes& entry) {
  d.append(box("stsd", cat({zeros(8), entry})));
  d.document.parse();
  return d.document.root().firstChild("stsd")->createFormatDescription();
}

TEST(FormatDescription, AdtsTemplateAndFrameHeaderExampleBytes) {
  Doc d;
  auto desc = descriptionOf(d, mp4aEntry(48000u << 16, 2));
  const auto* aac = dynamic_cast<const AacFormatDescription*>(desc.get());
  ASSERT_NE(aac, nullptr);
  EXPECT_EQ(aac->adtsTemplate(),
            (std::array<uint8_t, 7>{0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC}));
  const Bytes frame(100, 0xAA);
  BufferCursor sample;
  sample.appendData(frame.data(), frame.size());
  const ByteSpan h = aac->buildFrameHeader(sample);
  ASSERT_EQ(h.length, 7u);
  EXPECT_EQ(Bytes(h.data, h.data + 7), (Bytes{0xFF, 0xF1, 0x4C, 0x80, 0x0D, 0x7F, 0xFC}));
  EXPECT_EQ(aac->classifyUnit(sample), UnitKind::kAudioFrame);
}

TEST(FormatDescription, SamplingFrequencyIndexAndObjectType) {
  EXPECT_EQ(samplingFrequencyIndexOf(8000), 11);
  EXPECT_EQ(samplingFrequencyIndexOf(7000), 13);
  EXPECT_EQ(samplingFrequencyIndexOf(96000), 0);
  EXPECT_EQ(samplingFrequencyIndexOf(47999), 4);
  AacFormatDescription he(0x69, 48000, 2);
  EXPECT_EQ(he.adtsTemplate()[1], 0xF9);
  // No esds, a rate of 96000 (from an srat box): the 16 low bits, 30464, index 6.
  Bytes srat;
  u32(srat, 96000);
  Doc d;
  auto desc = descriptionOf(d, mp4aEntry(1u << 16, 2, fullBox("srat", 0, 0, srat), 1));
  const auto* aac = dynamic_cast<const AacFormatDescription*>(desc.get());
  ASSERT_NE(aac, nullptr);
  EXPECT_EQ(aac->rate(), 30464u);
  EXPECT_EQ((aac->adtsTemplate()[2] >> 2) & 0xF, 6);
}

TEST(FormatDescription, AnExplicitRateOfTheAudioSpecificConfigReachesTheDescription) {
  // AudioSpecificConfig: object type 2, index 15, a 24-bit rate of 44056, 1 channel.
  const uint32_t rate = 44056;
  const uint64_t bits = uint64_t{2} << 35 | uint64_t{15} << 31 | uint64_t{rate} << 7 | 1 << 3;
  Bytes asc;
  for (int i = 4; i >= 0; --i) asc.push_back(uint8_t(bits >> (8 * i)));
  Bytes esds;
  u8(esds, 3), u8(esds, 28), u16(esds, 1), u8(esds, 0);
  u8(esds, 4), u8(esds, 20), u8(esds, 0x40), u8(esds, 0x15), u24(esds, 0), u32(esds, 0),
      u32(esds, 0);
  u8(esds, 5), u8(esds, 5), esds.insert(esds.end(), asc.begin(), asc.end());
  u8(esds, 6), u8(esds, 1), u8(esds, 2);
  Doc d;
  auto desc = descriptionOf(d, mp4aEntry(48000u << 16, 1, fullBox("esds", 0, 0, esds)));
  const auto* aac = dynamic_cast<const AacFormatDescription*>(desc.get());
  ASSERT_NE(aac, nullptr);
  EXPECT_EQ(aac->rate(), rate);
  EXPECT_EQ(aac->objectType(), 0x40);
}

TEST(FormatDescription, UnitKinds) {
  AvcFormatDescription avc;
  HevcFormatDescription hevc;
  const auto kindOf = [](const FormatDescription& d, Bytes b) {
    BufferCursor c;
    c.appendData(b.data(), b.size());
    return d.classifyUnit(c);
  };
  EXPECT_EQ(kindOf(avc, {0x65}), UnitKind::kIdr);
  EXPECT_EQ(kindOf(avc, {0x67}), UnitKind::kSequenceParameterSet);
  EXPECT_EQ(kindOf(avc, {0x68}), UnitKind::kPictureParameterSet);
  EXPECT_EQ(kindOf(avc, {0x09}), UnitKind::kAccessUnitDelimiter);
  EXPECT_EQ(kindOf(avc, {0x41}), UnitKind::kOther);
  EXPECT_EQ(kindOf(avc, {0x00}), UnitKind::kReserved);
  EXPECT_EQ(kindOf(avc, {0x11}), UnitKind::kReserved);
  EXPECT_EQ(kindOf(avc, {0x15}), UnitKind::kReserved);
  EXPECT_EQ(kindOf(hevc, {32 << 1, 1}), UnitKind::kOther);  // VPS
  EXPECT_EQ(kindOf(hevc, {40 << 1, 1}), UnitKind::kOther);
  EXPECT_EQ(kindOf(hevc, {48 << 1, 1}), UnitKind::kReserved);
  EXPECT_EQ(kindOf(hevc, {19 << 1, 1}), UnitKind::kIdr);
  EXPECT_EQ(kindOf(hevc, {33 << 1, 1}), UnitKind::kSequenceParameterSet);
  EXPECT_EQ(kindOf(hevc, {35 << 1, 1}), UnitKind::kAccessUnitDelimiter);
  FormatDescription generic;
  EXPECT_EQ(kindOf(generic, {0x65}), UnitKind::kReserved);
  EXPECT_EQ(generic.codecTag, codec_tag::kGeneric);
}

TEST(FormatDescription, ParameterSetUnitsCarryTheirPrefix) {
  Doc d;
  const Bytes sps = {0x67, 0x42, 0xC0, 0x0D};
  const Bytes pps = {0x68, 0xCE};
  auto desc = descriptionOf(d, avc1Entry({sps}, {pps}));
  ASSERT_EQ(desc->codecTag, codec_tag::kAvc1);
  EXPECT_EQ(desc->lengthSize, 4u);
  EXPECT_EQ(desc->visualInfo.width, 320);
  EXPECT_EQ(desc->visualInfo.height, 240);
  ASSERT_EQ(desc->parameterSets->size(), 2u);
  EXPECT_EQ(bytesOf(desc->parameterSets->at(0)->bytes),
            (Bytes{0, 0, 0, 4, 0x67, 0x42, 0xC0, 0x0D}));
  EXPECT_EQ(desc->parameterSets->at(1)->unitType, 0x68);
  EXPECT_EQ(bytesOf(desc->parameterSets->at(1)->bytes), (Bytes{0, 0, 0, 2, 0x68, 0xCE}));
  // Two-byte prefixes: a unit too long for them gets the largest prefix that fits.
  AvcFormatDescription two;
  two.lengthSize = 2;
  const Bytes big(70000, 0x55);
  BufferCursor payload;
  payload.appendData(big.data(), big.size());
  two.addParameterSet(0x67, payload);
  const Bytes head = bytesOf(BufferCursor::window(two.parameterSets->at(0)->bytes, 3));
  EXPECT_EQ(head, (Bytes{0xFF, 0xFF, 0x67}));
}

TEST(FormatDescription, AnAvcEntryWithoutExactlyOneAvcCHasNoParameterSets) {
  Bytes fixed = zeros(78);
  Doc d;
  auto desc = descriptionOf(d, box("avc1", fixed));
  EXPECT_EQ(desc->codecTag, codec_tag::kAvc1);
  EXPECT_EQ(desc->lengthSize, 0u);
  EXPECT_TRUE(desc->parameterSets->empty());
}

TEST(FormatDescription, AnStsdWithoutExactlyOneEntryYieldsNone) {
  for (const Bytes& entries : {cat({mp4aEntry(48000u << 16, 2), mp4aEntry(48000u << 16, 2)}),
                               cat({mp4aEntry(48000u << 16, 2), box("avc1", zeros(78))})}) {
    Doc d;
    d.append(box("stsd", cat({zeros(8), entries})));
    ASSERT_TRUE(d.document.parse());
    EXPECT_EQ(d.document.root().firstChild("stsd")->createFormatDescription(), nullptr);
  }
}

TEST(FormatDescription, Ac3AndEc3AreNotGeneric) {
  for (const char* type : {"ac-3", "ec-3"}) {
    Doc d;
    auto desc = descriptionOf(d, mp4aEntry(48000u << 16, 2, {}, 0, type));
    EXPECT_FALSE(desc->isGeneric) << type;
    EXPECT_EQ(desc->codecTag, std::string(type) == "ac-3" ? codec_tag::kAc3 : codec_tag::kEc3);
    EXPECT_EQ(desc->lengthSize, 0u);
  }
}

}  // namespace

namespace {

using namespace orbel::abr;
using namespace isotest;

TEST(FormatDescription, TheAdtsChannelsComeFromTheAudioSpecificConfig) {
  // ffmpeg writes channelcount 2 into the entry of a mono track; the esds says 1.
  Bytes esds;
  u8(esds, 3), u8(esds, 25), u16(esds, 1), u8(esds, 0);
  u8(esds, 4), u8(esds, 17), u8(esds, 0x40), u8(esds, 0x15), u24(esds, 0), u32(esds, 0),
      u32(esds, 0);
  u8(esds, 5), u8(esds, 2), u8(esds, 0x11), u8(esds, 0x88);  // LC, 48000, 1 channel
  u8(esds, 6), u8(esds, 1), u8(esds, 2);
  Doc d;
  d.append(box("stsd", cat({zeros(8), mp4aEntry(48000u << 16, 2, fullBox("esds", 0, 0, esds))})));
  ASSERT_TRUE(d.document.parse());
  auto desc = d.document.root().firstChild("stsd")->createFormatDescription();
  const auto* aac = dynamic_cast<const AacFormatDescription*>(desc.get());
  ASSERT_NE(aac, nullptr);
  EXPECT_EQ(aac->channels(), 1u);
  EXPECT_EQ(aac->adtsTemplate(),
            (std::array<uint8_t, 7>{0xFF, 0xF1, 0x4C, 0x40, 0x00, 0x1F, 0xFC}));
}

}  // namespace
