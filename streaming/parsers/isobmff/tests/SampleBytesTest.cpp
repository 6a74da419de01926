// Sample bytes for the decoders: parameter sets in front (after an access unit delimiter),
// start codes in place of length prefixes, the ADTS header, the NAL-unit walk, and the
// subsample map following every change of layout.

#include <gtest/gtest.h>

#include "BoxWriter.h"
#include "parsers/isobmff/SampleRecord.h"
#include "parsers/samples/SubsampleMap.h"

namespace {

using namespace orbel::abr;
using namespace isotest;

const Bytes kUnitSps = {0x67, 0x42, 0xC0, 0x0D};
const Bytes kUnitPps = {0x68, 0xCE, 0x38};

std::shared_ptr<FormatDescription> avcDescription(uint32_t lengthSize) {
  auto d = std::make_shared<AvcFormatDescription>();
  d->lengthSize = lengthSize;
  BufferCursor sps, pps;
  sps.appendData(kUnitSps.data() + 1, kUnitSps.size() - 1);
  pps.appendData(kUnitPps.data() + 1, kUnitPps.size() - 1);
  d->addParameterSet(kUnitSps[0], sps);
  d->addParameterSet(kUnitPps[0], pps);
  return d;
}

// Units with n-byte length prefixes.
Bytes prefixed(uint32_t n, std::initializer_list<Bytes> units) {
  Bytes b;
  for (const Bytes& u : units) {
    for (uint32_t i = 0; i < n; ++i) b.push_back(uint8_t(u.size() >> (8 * (n - 1 - i))));
    b.insert(b.end(), u.begin(), u.end());
  }
  return b;
}

Bytes startCoded(uint32_t n, std::initializer_list<Bytes> units) {
  static const Bytes code = {0, 0, 0, 1};
  Bytes b;
  for (const Bytes& u : units) {
    b.insert(b.end(), code.end() - n, code.end());
    b.insert(b.end(), u.begin(), u.end());
  }
  return b;
}

struct Sample {
  Sample(std::shared_ptr<FormatDescription> d, Bytes b) : bytes(std::move(b)) {
    BufferCursor c;
    c.appendData(bytes.data(), bytes.size());
    record = SampleRecord(std::move(d), c);
  }
  Bytes bytes;
  SampleRecord record;
};

const Bytes kAud = {0x09, 0xF0};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kSlice = {0x41, 0x9A, 0x02};

TEST(SampleBytes, ParameterSetsFollowTheDelimiterAndStartCodesReplaceTheLengths) {
  Sample s(avcDescription(4), prefixed(4, {kAud, kIdr}));
  EXPECT_EQ(bytesOf(s.record.getBytes(kRequestParameterSets | kRequestStartCodes)),
            startCoded(4, {kAud, kUnitSps, kUnitPps, kIdr}));
  Sample t(avcDescription(4), prefixed(4, {kIdr}));
  EXPECT_EQ(bytesOf(t.record.getBytes(kRequestParameterSets | kRequestStartCodes)),
            startCoded(4, {kUnitSps, kUnitPps, kIdr}));
  EXPECT_EQ(bytesOf(t.record.getBytes(kRequestParameterSets)),
            prefixed(4, {kUnitSps, kUnitPps, kIdr}));
  EXPECT_EQ(bytesOf(t.record.getBytes(0)), prefixed(4, {kIdr}));
}

TEST(SampleBytes, StartCodesOfEachPrefixLength) {
  for (uint32_t n : {1u, 2u, 3u, 4u}) {
    Sample s(avcDescription(n), prefixed(n, {kIdr, kSlice}));
    EXPECT_EQ(bytesOf(s.record.getBytes(kRequestStartCodes)), startCoded(n, {kIdr, kSlice})) << n;
  }
}

TEST(SampleBytes, CorruptLengthsEndTheConversionWithWhatWasConverted) {
  Bytes zero = prefixed(4, {kIdr});
  u32(zero, 0);
  const Bytes tail = prefixed(4, {kSlice});
  zero.insert(zero.end(), tail.begin(), tail.end());
  Sample s(avcDescription(4), zero);
  EXPECT_EQ(bytesOf(s.record.getBytes(kRequestStartCodes)), startCoded(4, {kIdr}));
  Bytes tooLong = prefixed(4, {kIdr});
  u32(tooLong, 1000), tooLong.push_back(0x41);
  Sample t(avcDescription(4), tooLong);
  EXPECT_EQ(bytesOf(t.record.getBytes(kRequestStartCodes)), startCoded(4, {kIdr}));
  // A sample already in start-code form passes as it is.
  Sample u(avcDescription(4), startCoded(4, {kIdr, kSlice}));
  EXPECT_EQ(bytesOf(u.record.getBytes(kRequestStartCodes)), startCoded(4, {kIdr, kSlice}));
}

TEST(SampleBytes, AacGetsItsAdtsHeaderUnlessStartCodesAreAsked) {
  auto aac = std::make_shared<AacFormatDescription>(0x40, 48000, 2);
  Sample s(aac, Bytes(200, 0x21));
  const Bytes out = bytesOf(s.record.getBytes(kRequestFrameHeader));
  ASSERT_EQ(out.size(), 207u);
  const uint32_t length = uint32_t(out[3] & 3) << 11 | uint32_t(out[4]) << 3 | out[5] >> 5;
  EXPECT_EQ(length, 207u);
  EXPECT_EQ(Bytes(out.begin() + 7, out.end()), Bytes(200, 0x21));
  EXPECT_EQ(bytesOf(s.record.getBytes(kRequestFrameHeader | kRequestStartCodes)), Bytes(200, 0x21));
}

TEST(SampleBytes, NextUnitWalksTheUnitsWithoutTheirPrefixes) {
  Sample s(avcDescription(4), prefixed(4, {kAud, kIdr, kSlice}));
  std::vector<Bytes> units;
  BufferCursor unit;
  while (s.record.nextUnit(unit)) units.push_back(bytesOf(unit));
  EXPECT_EQ(units, (std::vector<Bytes>{kAud, kIdr, kSlice}));
  // With the parameter-set request the walk includes them.
  Sample t(avcDescription(4), prefixed(4, {kIdr}));
  t.record.conversion = kRequestParameterSets | kRequestStartCodes;
  units.clear();
  while (t.record.nextUnit(unit)) units.push_back(bytesOf(unit));
  EXPECT_EQ(units, (std::vector<Bytes>{kUnitSps, kUnitPps, kIdr}));
  // Without prefixes the whole sample is one unit.
  Sample a(std::make_shared<AacFormatDescription>(0x40, 48000, 2), Bytes(10, 3));
  units.clear();
  while (a.record.nextUnit(unit)) units.push_back(bytesOf(unit));
  EXPECT_EQ(units, (std::vector<Bytes>{Bytes(10, 3)}));
  // clear keeps the requests of the top byte only.
  t.record.clear();
  EXPECT_EQ(t.record.conversion, kRequestStartCodes);
}

// Expands a map into a per-byte protected mask.
std::vector<bool> maskOf(const SubsampleMap& map) {
  std::vector<bool> mask;
  for (const SubsampleRange& e : map.entries()) {
    mask.insert(mask.end(), e.clearBytes, false);
    mask.insert(mask.end(), e.protectedBytes, true);
  }
  return mask;
}

TEST(SampleBytes, TheSubsampleMapFollowsEveryLayoutChange) {
  // Two units, each with its prefix and header clear and its payload protected.
  const Bytes idr = {0x65, 1, 2, 3, 4, 5, 6, 7};
  const Bytes slice = {0x41, 8, 9, 10};
  Sample s(avcDescription(4), prefixed(4, {idr, slice}));
  SubsampleMap map({{5, 7, 0, 0}, {5, 3, 0, 0}});
  s.record.encryptionInfo = &map;
  const Bytes out = bytesOf(s.record.getBytes(kRequestParameterSets | kRequestStartCodes));
  ASSERT_EQ(out, startCoded(4, {kUnitSps, kUnitPps, idr, slice}));
  EXPECT_EQ(map.totalBytes(), out.size());
  // Every protected byte of the output is a payload byte of the two units, in order.
  const std::vector<bool> mask = maskOf(map);
  Bytes protectedBytes;
  for (size_t i = 0; i < out.size(); ++i) {
    if (mask[i]) protectedBytes.push_back(out[i]);
  }
  EXPECT_EQ(protectedBytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  BufferCursor o;
  o.appendData(out.data(), out.size());
  map.finalize(o);
  // The entries now know the byte their range starts with: the units' header bytes.
  std::vector<uint8_t> headers;
  for (const SubsampleRange& e : map.entries()) {
    if (e.protectedBytes != 0) headers.push_back(e.firstByte);
  }
  EXPECT_EQ(headers, (std::vector<uint8_t>{0x65, 0x41}));

  auto aac = std::make_shared<AacFormatDescription>(0x40, 48000, 2);
  Sample a(aac, Bytes(20, 0x5A));
  SubsampleMap audio({{4, 16, 0, 0}});
  a.record.encryptionInfo = &audio;
  const Bytes framed = bytesOf(a.record.getBytes(kRequestFrameHeader));
  ASSERT_EQ(framed.size(), 27u);
  ASSERT_EQ(audio.entries().size(), 2u);
  EXPECT_EQ(audio.entries()[0].clearBytes, 7u);
  EXPECT_EQ(audio.totalBytes(), 27u);
}

TEST(SubsampleMap, InsertRemoveAndSplit) {
  SubsampleMap m({{10, 100, 0, 0}});
  m.insertClear(0, 70000, {});
  ASSERT_EQ(m.entries().size(), 3u);  // 65535 + 4465 clear, then the original
  EXPECT_EQ(m.entries()[0].clearBytes, 65535u);
  EXPECT_EQ(m.entries()[1].clearBytes, 4465u);
  m.removeBytes(0, 70005);
  ASSERT_EQ(m.entries().size(), 1u);
  EXPECT_EQ(m.entries()[0].clearBytes, 5u);
  EXPECT_EQ(m.entries()[0].protectedBytes, 100u);
  m.splitAt(0, 55);
  ASSERT_EQ(m.entries().size(), 2u);
  EXPECT_EQ(m.entries()[0].length(), 55u);
  EXPECT_EQ(m.entries()[1].clearBytes, 0u);
  EXPECT_EQ(m.entries()[1].protectedBytes, 50u);
  m.insertClear(1000, 3, {});  // past the end: appended
  EXPECT_EQ(m.entries().back().clearBytes, 3u);
  auto copy = m.copy();
  m.removeBytes(0, 1);
  EXPECT_EQ(copy->totalBytes(), 108u);
}

}  // namespace
