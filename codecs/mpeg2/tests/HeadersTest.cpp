// The header parsers field by field: each header written with a distinct value in every field
// (marker bits set) reads back those values, with and without its optional parts; with one
// byte too few a parser fails and leaves the record alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Mpeg2Headers.h"
#include "codectest/BitWriter.h"

namespace {

using codectest::BitWriter;
using mpv::BitReader;

// The bytes written, `pad` zero bytes behind them.
std::vector<uint8_t> bytesOf(const BitWriter& w, int pad = 8) {
  std::vector<uint8_t> b = w.data();
  b.resize(b.size() + size_t(pad), 0);
  return b;
}

BitReader readerOf(const std::vector<uint8_t>& b, size_t length) {
  BitReader r;
  r.init(b.data(), length);
  return r;
}

TEST(Mpeg2Headers, SequenceHeaderAndExtensionsReadEveryField) {
  BitWriter w;
  w.u(12, 720).u(12, 576).u(4, 2).u(4, 3).u(18, 0x2ABCD).u(1, 1).u(10, 612).u(1, 1);
  w.u(1, 0).u(1, 0);  // no matrices
  auto b = bytesOf(w);
  BitReader r = readerOf(b, b.size());
  mpv::Mpeg2SequenceHeader h;
  mpv::Mpeg2QuantMatrices m;
  ASSERT_TRUE(mpv::parseSequenceHeader(r, &h, &m));
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.horizontalSizeValue, 720);
  EXPECT_EQ(h.verticalSizeValue, 576);
  EXPECT_EQ(h.aspectRatioInformation, 2);
  EXPECT_EQ(h.frameRateCode, 3);
  EXPECT_EQ(h.bitRateValue, 0x2ABCD);
  EXPECT_EQ(h.vbvBufferSizeValue, 612);
  EXPECT_EQ(h.constrainedParametersFlag, 1);
  EXPECT_EQ(m.intra[0], 8);
  EXPECT_EQ(m.nonIntra[63], 16);

  BitWriter e;
  e.u(8, 0x48).u(1, 0).u(2, 2).u(2, 1).u(2, 3).u(12, 0xABC).u(1, 1).u(8, 0x5A).u(1, 1);
  e.u(2, 2).u(5, 17);
  b = bytesOf(e);
  r = readerOf(b, b.size());
  mpv::Mpeg2SequenceExtension x;
  ASSERT_TRUE(mpv::parseSequenceExtension(r, &x));
  EXPECT_TRUE(x.valid);
  EXPECT_EQ(x.profileAndLevelIndication, 0x48);
  EXPECT_EQ(x.progressiveSequence, 0);
  EXPECT_EQ(x.chromaFormat, 2);
  EXPECT_EQ(x.horizontalSizeExtension, 1);
  EXPECT_EQ(x.verticalSizeExtension, 3);
  EXPECT_EQ(x.bitRateExtension, 0xABC);
  EXPECT_EQ(x.vbvBufferSizeExtension, 0x5A);
  EXPECT_EQ(x.lowDelay, 1);
  EXPECT_EQ(x.frameRateExtensionN, 2);
  EXPECT_EQ(x.frameRateExtensionD, 17);

  for (const bool colour : {true, false}) {
    BitWriter d;
    d.u(3, 5).u(1, colour ? 1 : 0);
    if (colour) d.u(8, 1).u(8, 6).u(8, 9);
    d.u(14, 1920).u(1, 1).u(14, 1080);
    b = bytesOf(d);
    r = readerOf(b, b.size());
    mpv::Mpeg2SequenceDisplayExtension s;
    ASSERT_TRUE(mpv::parseSequenceDisplayExtension(r, &s)) << colour;
    EXPECT_EQ(s.videoFormat, 5);
    EXPECT_EQ(s.colourDescription, colour ? 1 : 0);
    EXPECT_EQ(s.colourPrimaries, colour ? 1 : 0);
    EXPECT_EQ(s.transferCharacteristics, colour ? 6 : 0);
    EXPECT_EQ(s.matrixCoefficients, colour ? 9 : 0);
    EXPECT_EQ(s.displayHorizontalSize, 1920) << colour;
    EXPECT_EQ(s.displayVerticalSize, 1080) << colour;
  }
}

TEST(Mpeg2Headers, GroupAndPictureHeadersReadEveryField) {
  BitWriter g;
  g.u(1, 1).u(5, 13).u(6, 59).u(1, 1).u(6, 58).u(6, 24).u(1, 0).u(1, 1);
  auto b = bytesOf(g);
  BitReader r = readerOf(b, b.size());
  mpv::Mpeg2GroupOfPictures gop;
  ASSERT_TRUE(mpv::parseGroupOfPictures(r, &gop));
  EXPECT_TRUE(gop.valid);
  EXPECT_EQ(gop.dropFrameFlag, 1);
  EXPECT_EQ(gop.hours, 13);
  EXPECT_EQ(gop.minutes, 59);
  EXPECT_EQ(gop.seconds, 58);
  EXPECT_EQ(gop.pictures, 24);
  EXPECT_EQ(gop.closedGop, 0);
  EXPECT_EQ(gop.brokenLink, 1);

  // I, P and B pictures: the vectors' fields of the types that carry them.
  for (const int type : {1, 2, 3}) {
    BitWriter p;
    p.u(10, 777).u(3, uint64_t(type)).u(16, 0xBEEF);
    if (type >= 2) p.u(1, 1).u(3, 5);
    if (type == 3) p.u(1, 0).u(3, 6);
    p.u(1, 1).u(8, 0x77).u(1, 0);  // one byte of extra information
    b = bytesOf(p);
    r = readerOf(b, b.size());
    mpv::Mpeg2PictureHeader h;
    ASSERT_TRUE(mpv::parsePictureHeader(r, &h)) << type;
    EXPECT_EQ(h.temporalReference, 777);
    EXPECT_EQ(h.pictureCodingType, type);
    EXPECT_EQ(h.vbvDelay, 0xBEEF);
    EXPECT_EQ(h.fullPelForwardVector, type >= 2 ? 1 : 0);
    EXPECT_EQ(h.forwardFCode, type >= 2 ? 5 : 0);
    EXPECT_EQ(h.fullPelBackwardVector, 0);
    EXPECT_EQ(h.backwardFCode, type == 3 ? 6 : 0);
    EXPECT_EQ(r.position(), int64_t(p.bitCount())) << type;
  }
}

TEST(Mpeg2Headers, PictureCodingExtensionReadsEveryField) {
  for (const bool composite : {false, true}) {
    BitWriter w;
    w.u(4, 1).u(4, 2).u(4, 3).u(4, 4).u(2, 2).u(2, 1);
    // top_field_first .. progressive_frame: 1 0 1 0 1 0 1 0 1.
    for (int i = 0; i < 9; ++i) w.u(1, (i & 1) ? 0 : 1);
    w.u(1, composite ? 1 : 0);
    if (composite) w.u(1, 1).u(3, 5).u(1, 0).u(7, 100).u(8, 200);
    auto b = bytesOf(w);
    BitReader r = readerOf(b, b.size());
    mpv::Mpeg2PictureCodingExtension e;
    ASSERT_TRUE(mpv::parsePictureCodingExtension(r, &e)) << composite;
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(e.fCode[0][0], 1);
    EXPECT_EQ(e.fCode[0][1], 2);
    EXPECT_EQ(e.fCode[1][0], 3);
    EXPECT_EQ(e.fCode[1][1], 4);
    EXPECT_EQ(e.intraDcPrecision, 2);
    EXPECT_EQ(e.pictureStructure, 1);
    const int32_t flags[9] = {e.topFieldFirst,  e.framePredFrameDct, e.concealmentMotionVectors,
                              e.qScaleType,     e.intraVlcFormat,    e.alternateScan,
                              e.repeatFirstField, e.chroma420Type,   e.progressiveFrame};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(flags[i], (i & 1) ? 0 : 1) << i;
    EXPECT_EQ(e.compositeDisplayFlag, composite ? 1 : 0);
    EXPECT_EQ(e.vAxis, composite ? 1 : 0);
    EXPECT_EQ(e.fieldSequence, composite ? 5 : 0);
    EXPECT_EQ(e.subCarrier, 0);
    EXPECT_EQ(e.burstAmplitude, composite ? 100 : 0);
    EXPECT_EQ(e.subCarrierPhase, composite ? 200 : 0);
    EXPECT_EQ(r.position(), int64_t(w.bitCount())) << composite;
  }
}

// Each parser with one byte less than it needs: false, and the record as it was.
TEST(Mpeg2Headers, ShortInputChangesNothing) {
  const std::vector<uint8_t> ones(16, 0xFF);
  mpv::Mpeg2SequenceHeader h;
  mpv::Mpeg2QuantMatrices m;
  BitReader r = readerOf(ones, 7);
  EXPECT_FALSE(mpv::parseSequenceHeader(r, &h, &m));
  EXPECT_FALSE(h.valid);
  mpv::Mpeg2SequenceExtension x;
  r = readerOf(ones, 4);
  EXPECT_FALSE(mpv::parseSequenceExtension(r, &x));
  EXPECT_FALSE(x.valid);
  EXPECT_EQ(x.chromaFormat, 1);
  mpv::Mpeg2SequenceDisplayExtension d;
  r = readerOf(ones, 3);
  EXPECT_FALSE(mpv::parseSequenceDisplayExtension(r, &d));
  r = readerOf(ones, 7);  // the colour description needs 7 more after the first 4 bits
  EXPECT_FALSE(mpv::parseSequenceDisplayExtension(r, &d));
  EXPECT_FALSE(d.valid);
  EXPECT_EQ(d.videoFormat, 0);
  mpv::Mpeg2GroupOfPictures g;
  r = readerOf(ones, 3);
  EXPECT_FALSE(mpv::parseGroupOfPictures(r, &g));
  EXPECT_FALSE(g.valid);
  mpv::Mpeg2PictureHeader p;
  r = readerOf(ones, 3);
  EXPECT_FALSE(mpv::parsePictureHeader(r, &p));
  EXPECT_FALSE(p.valid);
  mpv::Mpeg2PictureCodingExtension c;
  r = readerOf(ones, 3);
  EXPECT_FALSE(mpv::parsePictureCodingExtension(r, &c));
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.fCode[0][0], 15);
}

}  // namespace
