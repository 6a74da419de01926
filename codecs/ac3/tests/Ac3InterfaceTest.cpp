// The flat interface: parameter block layout and checks, sync and byte order detection, the
// output layouts, sample formats, small output buffers and the flush.
#include <gtest/gtest.h>

#include "Ac3Decoder.h"
#include "Ac3PcmWriter.h"
#include "Ac3Syntax.h"
#include "Ac3TestSupport.h"

namespace {

using namespace sentrava::ac3;
using namespace sentrava::ac3::test;

std::string interfaceFixture(const std::string& name) {
  return codectest::fixtureFolder("AC3_FIXTURES") + "/" + name;
}

TEST(Ac3Params, DefaultsAtTheirOffsets) {
  Ac3DecoderContext* ctx = ac3dec_create();
  uint8_t block[AC3DEC_PARAMS_SIZE];
  ASSERT_EQ(ac3dec_get_params(ctx, block), 0);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(block[5], 2);
  EXPECT_EQ(loadField<double>(block, 8), 1.0);
  EXPECT_EQ(loadField<double>(block, 16), 1.0);
  EXPECT_EQ(loadField<double>(block, 24), 1.0);
  EXPECT_EQ(loadField<int32_t>(block, 32), 0);
  EXPECT_EQ(loadField<double>(block, 37), 1.0);
  EXPECT_EQ(loadField<double>(block, 45), 1.0);
  EXPECT_EQ(loadField<double>(block, 61), -1.0);
  EXPECT_EQ(loadField<double>(block, 77), 0.0);
  const uint8_t map[6] = {1, 3, 2, 5, 6, 4};
  EXPECT_EQ(std::memcmp(block + 86, map, 6), 0);
  EXPECT_EQ(ac3dec_get_params(ctx, nullptr), -1);
  EXPECT_EQ(ac3dec_get_params(nullptr, block), -1);
  EXPECT_EQ(ac3dec_set_params(ctx, nullptr), -1);
  ac3dec_destroy(ctx);
}

TEST(Ac3Params, RefusedBlocksLeaveThePreviousInForce) {
  Ac3DecoderContext* ctx = ac3dec_create();
  const Ac3Params good = Ac3Params::defaults();
  struct Bad {
    const char* what;
    void (*spoil)(Ac3Params&);
  } cases[] = {
      {"sampleFormat", [](Ac3Params& p) { p.setU8(kSampleFormat, 4); }},
      {"compressionMode", [](Ac3Params& p) { p.setU8(kCompressionMode, 4); }},
      {"stereoMode", [](Ac3Params& p) { p.setU8(kStereoMode, 3); }},
      {"dualMonoMode", [](Ac3Params& p) { p.setU8(kDualMonoMode, 4); }},
      {"followStream", [](Ac3Params& p) { p.setU8(kFollowStream, 2); }},
      {"outputMode", [](Ac3Params& p) { p.setU8(kOutputMode, 8); }},
      {"outputLfe", [](Ac3Params& p) { p.setU8(kOutputLfe, 2); }},
      {"outputChannels", [](Ac3Params& p) { p.setU8(kOutputChannels, 7); }},
      {"boostScale", [](Ac3Params& p) { p.setF64(kBoostScale, 1.5); }},
      {"cutScale", [](Ac3Params& p) { p.setF64(kCutScale, -0.1); }},
      {"pcmScale", [](Ac3Params& p) { p.setF64(kPcmScale, 2.0); }},
      {"maxRepeatBlocks", [](Ac3Params& p) { p.setI32(kMaxRepeatBlocks, 65536); }},
      {"pan gain", [](Ac3Params& p) { p.setU8(kPanEnabled, 1), p.setF64(kPanPairs, 1.1); }},
      {"pan", [](Ac3Params& p) { p.setU8(kPanEnabled, 1), p.setF64(kPanPairs + 8, -1.5); }},
      {"matrix",
       [](Ac3Params& p) { p.setU8(kCustomMatrixEnabled, 1), p.setCustomMatrix(5, 5, 2.0); }},
      {"channelMapMode", [](Ac3Params& p) { p.setU8(kChannelMapMode, 3); }},
      {"fixed layout without a map",
       [](Ac3Params& p) { p.setU8(kFollowStream, 0), p.setU8(kChannelMapMode, 0); }},
      {"map", [](Ac3Params& p) { p.setU8(kChannelMapMode, 1), p.setU8(kChannelMap + 2, 7); }},
  };
  for (const Bad& b : cases) {
    Ac3Params p = good;
    b.spoil(p);
    EXPECT_EQ(ac3dec_set_params(ctx, p.bytes.data()), -1) << b.what;
    EXPECT_EQ(paramsOf(ctx).bytes, good.bytes) << b.what;
  }
  // Out-of-range values of disabled features are not checked.
  Ac3Params p = good;
  p.setF64(kPanPairs, 5.0);
  p.setCustomMatrix(0, 0, 5.0);
  EXPECT_EQ(ac3dec_set_params(ctx, p.bytes.data()), 0);
  ac3dec_destroy(ctx);
}

TEST(Ac3Sync, ShortInputsAndInputsWithoutSync) {
  Ac3DecoderContext* ctx = ac3dec_create();
  Bytes b(100, 0x42);
  EXPECT_EQ(ac3dec_sync(ctx, b.data(), 19), 0);
  EXPECT_EQ(ac3dec_sync(ctx, b.data(), 100), 100);
  EXPECT_EQ(ac3dec_sync(ctx, nullptr, 100), 0);
  EXPECT_EQ(ac3dec_get_status(ctx), 0);
  EXPECT_EQ(ctx->byteOrder, -1);
  // 0x0B 0x77 at offset 3 comes before 0x77 0x0B at offset 10: A/52 order.
  b[3] = 0x0B, b[4] = 0x77, b[10] = 0x77, b[11] = 0x0B;
  ac3dec_sync(ctx, b.data(), 100);
  EXPECT_EQ(ctx->byteOrder, 0);
  ac3dec_reset(ctx, 0);
  EXPECT_EQ(ctx->byteOrder, -1);
  b[3] = b[4] = 0x42;
  ac3dec_sync(ctx, b.data(), 100);
  EXPECT_EQ(ctx->byteOrder, 1);
  ac3dec_destroy(ctx);
}

TEST(Ac3Sync, StreamInformationOfAFiveOneStream) {
  CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "s51.ac3");
  const Bytes s = readFile(interfaceFixture("s51.ac3"));
  Ac3DecoderContext* ctx = ac3dec_create();
  Bytes junk(37, 0x11);
  junk.insert(junk.end(), s.begin(), s.begin() + 4000);
  EXPECT_EQ(ac3dec_sync(ctx, junk.data(), int32_t(junk.size())), 37 + 20);
  EXPECT_EQ(ac3dec_get_status(ctx), 1);
  Ac3StreamInfo info;
  EXPECT_EQ(ac3dec_get_stream_info(ctx, info.bytes.data()), 0);
  EXPECT_EQ(std::memcmp(info.bytes.data(), s.data(), 7), 0);
  EXPECT_EQ(info.i32(kFscod), 0);
  EXPECT_EQ(info.i32(kAcmod), 7);
  EXPECT_EQ(info.i32(kSampleRate), 48000);
  EXPECT_EQ(info.i32(kBitrate), 640);
  EXPECT_EQ(info.i32(kFrameSize), 2560);
  EXPECT_EQ(info.i32(kChannels), 6);
  EXPECT_EQ(info.i32(kBitsPerSample), 16);
  EXPECT_EQ(info.i32(kBytesPerSampleFrame), 12);
  EXPECT_EQ(info.i32(kSamplesPerFrame), 1536);
  const Ac3Params p = paramsOf(ctx);
  EXPECT_EQ(p.u8(kOutputMode), 7);
  EXPECT_EQ(p.u8(kOutputLfe), 1);
  EXPECT_EQ(p.u8(kOutputChannels), 6);
  ac3dec_destroy(ctx);
}

// Reduced-rate headers (bsid 9 and 10) halve and quarter the rate and shift the decays.
TEST(Ac3Sync, ReducedRateHeaders) {
  for (int bsid : {8, 9, 10, 11}) {
    // A 20-byte header: sync, crc1, fscod 0 / frmsizecod 8, bsid, bsmod 0, acmod 2.
    Bytes h = {0x0B, 0x77, 0, 0, 0x08, uint8_t(bsid << 3), 0x40};
    h.resize(20, 0);
    Ac3DecoderContext* ctx = ac3dec_create();
    const int32_t status = frameDecoderParse(ctx, h.data(), 20);
    if (bsid > 10) {
      EXPECT_EQ(status, 4);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(ctx->bsi.rateShift, bsid - 8 > 0 ? bsid - 8 : 0);
      Bytes withData = h;
      withData.resize(600, 0);
      ac3dec_sync(ctx, withData.data(), int32_t(withData.size()));
      Ac3StreamInfo info;
      ac3dec_get_stream_info(ctx, info.bytes.data());
      EXPECT_EQ(info.i32(kSampleRate), 48000 >> ctx->bsi.rateShift);
    }
    ac3dec_destroy(ctx);
  }
  EXPECT_EQ(ac3DitherScale(8, 100), 0.707106781);
  EXPECT_EQ(ac3DitherScale(9, 28), 0.707106781);
  EXPECT_EQ(ac3DitherScale(9, 36), 0.707106781);
  EXPECT_EQ(ac3DitherScale(9, 37), 0.35);
  EXPECT_EQ(ac3DitherScale(10, 0), 0.5);
  EXPECT_EQ(ac3DitherScale(10, 30), 0.35);
  EXPECT_EQ(ac3DitherScale(10, 200), 0.1);
  // The generator: state 1 gives 47989 and 47989^2 mod 65536 as signed 16-bit values.
  uint16_t state = 1;
  const double v = nextAc3Dither(&state);
  const int16_t x1 = int16_t(47989), x2 = int16_t(uint16_t(47989u * 47989u));
  EXPECT_EQ(v, (double(x1) + double(x2)) / 65536.0);
  EXPECT_EQ(state, uint16_t(x2));
  // A run drawn at once equals the same number of single draws, from several states and for
  // the lengths 0 to 256, and leaves the same state.
  for (const uint16_t from : {uint16_t(1), uint16_t(0), uint16_t(0x8000), uint16_t(0xFFFF),
                              uint16_t(12345)}) {
    for (const int count : {0, 1, 2, 3, 37, 255, 256}) {
      uint16_t single = from, run = from;
      double values[256];
      nextAc3Dithers(&run, count, values);
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(values[i], nextAc3Dither(&single)) << "state " << from << " value " << i;
      EXPECT_EQ(run, single) << "state " << from << " count " << count;
    }
  }
}

TEST(Ac3Output, FiveOneFollowsTheStreamAndDownmixesToTwo) {
  CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "s51.ac3");
  const Bytes s = readFile(interfaceFixture("s51.ac3"));
  const Decoded six = decodeStream(s);
  EXPECT_EQ(six.channels, 6);
  EXPECT_EQ(six.pcm.size() % (1536 * 12), 0u);
  EXPECT_EQ(six.pcm.size() / (1536 * 12), std::size_t(six.frames));
  // Doubles, scaled down so that nothing clips, in both layouts.
  auto quiet = [](Ac3Params& p) {
    p.setU8(kSampleFormat, 3);
    p.setF64(kPcmScale, 0.25);
  };
  const auto full = valuesOf<double>(decodeStream(s, quiet).pcm);
  const auto two = valuesOf<double>(decodeStream(s, [&](Ac3Params& p) {
                                      quiet(p);
                                      p.setU8(kFollowStream, 0);
                                      p.setU8(kChannelMapMode, 1);
                                      p.setU8(kOutputMode, 2);
                                      p.setU8(kOutputLfe, 0);
                                      p.setU8(kOutputChannels, 2);
                                    }).pcm);
  ASSERT_EQ(two.size() * 3, full.size());
  // Lt/Rt: L + 0.707 C - 0.707 (Ls + Rs) and R + 0.707 C + 0.707 (Ls + Rs); full is
  // L R C LFE Ls Rs.
  const double k = 0.707106781;
  double worst = 0;
  for (std::size_t i = 0; i < two.size() / 2; ++i) {
    const double* f = &full[6 * i];
    worst = std::max(worst, std::fabs(two[2 * i] - (f[0] + k * f[2] - k * (f[4] + f[5]))));
    worst = std::max(worst, std::fabs(two[2 * i + 1] - (f[1] + k * f[2] + k * (f[4] + f[5]))));
  }
  EXPECT_LT(worst, 1e-9);
}

// Caller's channel maps on the 5.1 stream, against its standard order L R C LFE Ls Rs: each
// slot holds the channel the map sends there (the later one where two share a slot) or zeros.
TEST(Ac3Output, ChannelMapsPlaceEachChannel) {
  CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "s51.ac3");
  const Bytes s = readFile(interfaceFixture("s51.ac3"));
  auto doubles = [](Ac3Params& p) { p.setU8(kSampleFormat, 3); };
  const auto full = valuesOf<double>(decodeStream(s, doubles).pcm);
  ASSERT_FALSE(full.empty());
  struct Case {
    const char* name;
    uint8_t map[6];  // slot + 1 of L, C, R, Ls, Rs, LFE; 0 none
    int from[6];     // per slot the column of `full` it holds, -1 zeros
  };
  const Case cases[] = {
      {"standard", {1, 3, 2, 5, 6, 4}, {0, 1, 2, 3, 4, 5}},
      {"reversed", {6, 4, 5, 2, 1, 3}, {5, 4, 3, 2, 1, 0}},
      {"shared and unset", {1, 3, 2, 0, 1, 4}, {5, 1, 2, 3, -1, -1}},
      {"only the LFE", {0, 0, 0, 0, 0, 6}, {-1, -1, -1, -1, -1, 3}},
  };
  for (const Case& c : cases) {
    const auto mapped = valuesOf<double>(decodeStream(s, [&](Ac3Params& p) {
                                           doubles(p);
                                           p.setU8(kFollowStream, 0);
                                           p.setU8(kChannelMapMode, 1);
                                           for (int i = 0; i < 6; ++i)
                                             p.setU8(kChannelMap + i, c.map[i]);
                                           p.setU8(kOutputMode, 7);
                                           p.setU8(kOutputLfe, 1);
                                           p.setU8(kOutputChannels, 6);
                                         }).pcm);
    ASSERT_EQ(mapped.size(), full.size()) << c.name;
    double worst = 0;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
      const int from = c.from[i % 6];
      const double want = from < 0 ? 0.0 : full[i - i % 6 + std::size_t(from)];
      worst = std::max(worst, std::fabs(mapped[i] - want));
    }
    EXPECT_LE(worst, 1e-12) << c.name;
  }
}

TEST(Ac3Output, SampleFormats) {
  const double decoded[6 * 3] = {
      0x1234 / 32768.0, -1.0, 0.999999999, 0, 0, 0, -0.5, 0.25, 1e-6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t out[3 * 3 * 8];
  ASSERT_EQ(writeAc3Pcm(decoded, 2, 3, 0, out), 12);
  int16_t s16[6];
  std::memcpy(s16, out, 12);
  EXPECT_EQ(s16[0], 0x1234);
  EXPECT_EQ(s16[1], -32768);
  EXPECT_EQ(s16[2], 32767);
  EXPECT_EQ(s16[3], -16384);
  ASSERT_EQ(writeAc3Pcm(decoded, 1, 3, 1, out), 6);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x34);
  ASSERT_EQ(writeAc3Pcm(decoded, 2, 3, 2, out), 24);
  float f32[6];
  std::memcpy(f32, out, 24);
  EXPECT_EQ(f32[3], -0.5f);
  ASSERT_EQ(writeAc3Pcm(decoded, 2, 3, 3, out), 48);
  double f64[6];
  std::memcpy(f64, out, 48);
  EXPECT_EQ(f64[5], 1e-6);
}

// A 6-channel 16-bit frame (18432 bytes) through 4000 bytes of room: the first call consumes
// the frame, the second to fourth leave the input alone, the fifth delivers the last 2432
// bytes and goes on to the next frame with the room left.
TEST(Ac3Output, FourThousandByteCapacity) {
  CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "s51.ac3");
  const Bytes s = readFile(interfaceFixture("s51.ac3"));
  Ac3DecoderContext* ctx = ac3dec_create();
  std::size_t pos = std::size_t(ac3dec_sync(ctx, s.data(), int32_t(s.size())));
  uint8_t block[AC3DEC_PARAMS_SIZE];
  ac3dec_get_params(ctx, block);
  ac3dec_set_params(ctx, block);
  Bytes out(4000);
  auto call = [&] {
    PcmBuffer b{out.data(), 4000};
    const int32_t used = ac3dec_decode(ctx, s.data() + pos, int32_t(s.size() - pos), &b);
    pos += std::size_t(used);
    return std::make_pair(used, b.size);
  };
  auto r = call();
  EXPECT_EQ(r.first, 2560 - 20);
  EXPECT_EQ(r.second, 4000);
  for (int i = 0; i < 3; ++i) {
    r = call();
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, 4000);
    EXPECT_EQ(ac3dec_get_status(ctx), 1);
  }
  r = call();
  EXPECT_EQ(r.first, 2560);
  EXPECT_EQ(r.second, 4000);  // 2432 + 1568 of the next frame
  ac3dec_destroy(ctx);
}

TEST(Ac3Output, FlushDeliversSilenceForAPartialFrame) {
  CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "stereo.ac3");
  const Bytes s = readFile(interfaceFixture("stereo.ac3"));
  Ac3DecoderContext* ctx = ac3dec_create();
  const int32_t start = ac3dec_sync(ctx, s.data(), int32_t(s.size()));
  uint8_t block[AC3DEC_PARAMS_SIZE];
  ac3dec_get_params(ctx, block);
  ac3dec_set_params(ctx, block);
  Bytes out(32768, 0xAA);
  PcmBuffer b{out.data(), 32768};
  EXPECT_EQ(ac3dec_decode(ctx, s.data() + start, 100, &b), 100);
  EXPECT_EQ(b.size, 0);
  b = {out.data(), 32768};
  EXPECT_EQ(ac3dec_decode(ctx, nullptr, 0, &b), 0);
  EXPECT_EQ(b.size, 1536 * 4);
  EXPECT_EQ(ac3dec_get_status(ctx), 1);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + b.size, [](uint8_t v) { return v == 0; }));
  b = {out.data(), 32768};
  ac3dec_decode(ctx, nullptr, 0, &b);
  EXPECT_EQ(b.size, 0);
  ac3dec_destroy(ctx);
}

}  // namespace
