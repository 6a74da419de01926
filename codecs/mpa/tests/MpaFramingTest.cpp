// Frame search, assembly, carry-over and flush of the flat interface on hand-made frames.
#include <gtest/gtest.h>

#include "MpaTestSupport.h"

namespace {

using namespace sentrava::mpa::test;

// A Layer II frame with all allocations 0 (silence): MPEG-1, 48 kHz, 64 kbit/s (192 bytes),
// no CRC; mono or stereo.
Bytes silentFrame(bool mono) {
  Bytes f(192, 0);
  f[0] = 0xFF;
  f[1] = 0xFD;
  f[2] = 0x44;
  f[3] = mono ? 0xC0 : 0x00;
  return f;
}

Bytes repeatFrames(const Bytes& frame, int count) {
  Bytes s;
  for (int i = 0; i < count; ++i) s.insert(s.end(), frame.begin(), frame.end());
  return s;
}

struct Call {
  int32_t used;
  int32_t size;
  int32_t status;
};

Call decodeOnce(MpaDecoderContext* ctx, const Bytes& in, std::size_t from, Bytes& out,
                int32_t capacity) {
  PcmBuffer b{out.data(), capacity};
  const int32_t used = mpadec_decode(ctx, in.data() + from, int32_t(in.size() - from), &b);
  return {used, b.size, mpadec_get_status(ctx)};
}

TEST(MpaFraming, FrameSizesOfMonoStereoAndLayerOne) {
  EXPECT_EQ(decodeAll(silentFrame(true)).pcm.size(), 1152u * 2);
  EXPECT_EQ(decodeAll(silentFrame(false)).pcm.size(), 1152u * 4);
  // Layer I, 48 kHz, 384 kbit/s (bitrate index 12): 384 * 12000 / 48000 * 4 = 384 bytes.
  Bytes layer1(384, 0);
  layer1[0] = 0xFF;
  layer1[1] = 0xFF;
  layer1[2] = 0xC4;
  EXPECT_EQ(decodeAll(layer1).pcm.size(), 384u * 4);
}

TEST(MpaFraming, EmptyInputChangesNothing) {
  MpaDecoderContext* ctx = mpadec_create();
  Bytes out(8192);
  const Bytes none(1, 0);
  PcmBuffer b{out.data(), int32_t(out.size())};
  EXPECT_EQ(mpadec_decode(ctx, none.data(), 0, &b), 0);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(mpadec_get_status(ctx), 0);
  // Null context, record or destination: 0, nothing written.
  EXPECT_EQ(mpadec_decode(nullptr, none.data(), 1, &b), 0);
  EXPECT_EQ(mpadec_decode(ctx, none.data(), 1, nullptr), 0);
  PcmBuffer nodest{nullptr, 100};
  EXPECT_EQ(mpadec_decode(ctx, none.data(), 1, &nodest), 0);
  EXPECT_EQ(nodest.size, 100);
  mpadec_destroy(ctx);
}

TEST(MpaFraming, GarbageBeforeTheFirstFrameIsCountedWithIt) {
  Bytes stream = {0x00, 0x12, 0xFF, 0x00, 0xFF, 0xE0, 0x55};  // no sync pair 0xFF 0xF0+
  const Bytes frame = silentFrame(false);
  stream.insert(stream.end(), frame.begin(), frame.end());
  MpaDecoderContext* ctx = mpadec_create();
  Bytes out(8192);
  const Call c = decodeOnce(ctx, stream, 0, out, 8192);
  EXPECT_EQ(c.used, int32_t(stream.size()));
  EXPECT_EQ(c.size, 4608);
  EXPECT_EQ(c.status, 1);
  mpadec_destroy(ctx);
}

TEST(MpaFraming, SyncWordSplitOverTwoCallsIsFound) {
  const Bytes frame = silentFrame(false);
  MpaDecoderContext* ctx = mpadec_create();
  Bytes out(8192);
  const Bytes first = {0x12, 0x34, 0xFF};
  Call c = decodeOnce(ctx, first, 0, out, 8192);
  EXPECT_EQ(c.used, 3);
  EXPECT_EQ(c.size, 0);
  const Bytes rest(frame.begin() + 1, frame.end());
  c = decodeOnce(ctx, rest, 0, out, 8192);
  EXPECT_EQ(c.used, int32_t(rest.size()));
  EXPECT_EQ(c.size, 4608);
  mpadec_destroy(ctx);
}

TEST(MpaFraming, OneSlotFramesGiveSilenceAndEmptyOnesAreSkipped) {
  // Free format with padding: one byte, whose fields read as zeros.
  Bytes stream = {0xFF, 0xFD, 0x02, 0x00};
  Decoded d = decodeAll(stream);
  EXPECT_EQ(d.pcm.size(), 4608u);
  EXPECT_TRUE(std::all_of(d.pcm.begin(), d.pcm.end(), [](uint8_t v) { return v == 0; }));
  // Bitrate index 15 without padding: length 0, skipped.
  stream = {0xFF, 0xFD, 0xF0, 0x00, 0x00, 0x00};
  EXPECT_TRUE(decodeAll(stream).pcm.empty());
}

TEST(MpaFraming, SmallCapacityDeliversAFrameOverSeveralCalls) {
  const Bytes stream = repeatFrames(silentFrame(false), 2);
  MpaDecoderContext* ctx = mpadec_create();
  Bytes out(1000);
  Call c = decodeOnce(ctx, stream, 0, out, 1000);
  EXPECT_EQ(c.used, 192);
  EXPECT_EQ(c.size, 1000);
  for (int i = 0; i < 3; ++i) {
    c = decodeOnce(ctx, stream, 192, out, 1000);
    EXPECT_EQ(c.used, 0);
    EXPECT_EQ(c.size, 1000);
    EXPECT_EQ(c.status, 1);
  }
  // The last 608 bytes, then the next frame with the 392 bytes of room left.
  c = decodeOnce(ctx, stream, 192, out, 1000);
  EXPECT_EQ(c.used, 192);
  EXPECT_EQ(c.size, 1000);
  mpadec_destroy(ctx);
}

TEST(MpaFraming, FlushDeliversOneFrameOfSilenceForAPartialFrame) {
  const Bytes frame = silentFrame(false);
  MpaDecoderContext* ctx = mpadec_create();
  Bytes out(8192, 0xAA);
  const Bytes partial(frame.begin(), frame.begin() + 100);
  Call c = decodeOnce(ctx, partial, 0, out, 8192);
  EXPECT_EQ(c.used, 100);
  EXPECT_EQ(c.size, 0);
  PcmBuffer b{out.data(), 8192};
  EXPECT_EQ(mpadec_decode(ctx, nullptr, 0, &b), 0);
  EXPECT_EQ(b.size, 4608);
  EXPECT_EQ(mpadec_get_status(ctx), 1);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 4608, [](uint8_t v) { return v == 0; }));
  // Nothing partial left: the flush delivers nothing.
  b = {out.data(), 8192};
  EXPECT_EQ(mpadec_decode(ctx, nullptr, 0, &b), 0);
  EXPECT_EQ(b.size, 0);
  // A flush with carry-over pending delivers only the carry-over.
  c = decodeOnce(ctx, frame, 0, out, 1000);
  EXPECT_EQ(c.size, 1000);
  b = {out.data(), 8192};
  EXPECT_EQ(mpadec_decode(ctx, nullptr, 0, &b), 0);
  EXPECT_EQ(b.size, 3608);
  mpadec_destroy(ctx);
}

TEST(MpaFraming, ResetForgetsPartialInput) {
  const Bytes frame = silentFrame(false);
  MpaDecoderContext* ctx = mpadec_create();
  Bytes out(8192);
  const Bytes partial(frame.begin(), frame.begin() + 100);
  decodeOnce(ctx, partial, 0, out, 8192);
  EXPECT_EQ(mpadec_reset(ctx, 0), 0);
  PcmBuffer b{out.data(), 8192};
  mpadec_decode(ctx, nullptr, 0, &b);
  EXPECT_EQ(b.size, 0);
  mpadec_destroy(ctx);
}

}  // namespace
