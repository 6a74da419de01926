// Corrupt and hostile input: never a crash, never a read out of bounds (the tests run under
// AddressSanitizer), and the stream goes on after the bad data.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "AacDecoder.h"
#include "AacTestSupport.h"

namespace sentrava::aac {
namespace {

using namespace test;

const int kTransports[] = {AACDEC_TRANSPORT_ADTS, AACDEC_TRANSPORT_RAW, AACDEC_TRANSPORT_LATM,
                           AACDEC_TRANSPORT_RAW_OR_ADTS};

TEST(AacRobustness, RandomBytesInEveryTransport) {
  std::mt19937 rng(7);
  for (int transport : kTransports) {
    for (int round = 0; round < 20; ++round) {
      Bytes junk(2000 + rng() % 6000);
      for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
      if (round % 2) {  // sprinkle plausible sync words
        for (std::size_t i = 0; i + 2 < junk.size(); i += 97) {
          junk[i] = 0xFF;
          junk[i + 1] = 0xF1;
        }
      }
      AacConfigBlock block = configBlock(transport, round % 6, round % 3 ? 8 : 2);
      block.concealErrors = round % 4 == 0;
      decodeStream(junk, block, 1 + rng() % 3000, round % 5 ? 32768 : 1000);
    }
  }
}

TEST(AacRobustness, TruncatedAndBitFlippedFrames) {
  REQUIRE_FIXTURES();
  std::mt19937 rng(11);
  for (const char* name :
       {"stereo_tns", "surround_51", "main_pred", "stereo_short", "latm_stereo"}) {
    SCOPED_TRACE(name);
    const FixtureStream s = fixture(name);
    const Bytes clean = readFile(s.streamPath());
    const int transport = s.transport == "latm" ? AACDEC_TRANSPORT_LATM : AACDEC_TRANSPORT_ADTS;
    const std::size_t cleanFrames = decodeStream(clean, configBlock(transport)).frames.size();
    for (int round = 0; round < 12; ++round) {
      Bytes damaged = clean;
      const int flips = 1 + round * 3;
      for (int i = 0; i < flips; ++i)
        damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      if (round % 3 == 2) damaged.resize(damaged.size() * (rng() % 100) / 100);  // cut anywhere
      AacConfigBlock block = configBlock(transport);
      block.concealErrors = round % 2;
      const DecodeResult r = decodeStream(damaged, block, round % 2 ? 333 : 1 << 20);
      if (round == 0 && transport == AACDEC_TRANSPORT_ADTS) {
        // One flipped bit costs at most a few frames.
        EXPECT_GE(r.frames.size() + 3, cleanFrames);
      }
    }
  }
}

// Each decoded frame's PCM and the input offset after the call that delivered it, the input
// offered whole (the decoder takes one frame per call).
struct DeliveredFrame {
  std::size_t end;
  Bytes pcm;
};

std::vector<DeliveredFrame> decodeFrames(const Bytes& input, const AacConfigBlock& block) {
  std::vector<DeliveredFrame> frames;
  AacDecoderContext* ctx = aacdec_create();
  EXPECT_EQ(aacdec_reset(ctx, &block), 0);
  Bytes out(32768);
  std::size_t pos = 0;
  while (pos < input.size()) {
    PcmBuffer pcm{out.data(), static_cast<std::int32_t>(out.size())};
    const std::int32_t used =
        aacdec_decode(ctx, input.data() + pos, static_cast<std::int32_t>(input.size() - pos), &pcm);
    pos += static_cast<std::size_t>(used);
    if (aacdec_get_status(ctx) & AACDEC_STATUS_FRAME)
      frames.push_back({pos, Bytes(out.begin(), out.begin() + pcm.size)});
    else if (used == 0)
      break;
  }
  aacdec_destroy(ctx);
  return frames;
}

// Frame 10 of an ADTS stream is damaged three ways: bits flipped in its raw data block, the
// bytes from its middle to the middle of frame 11 cut out, or its sync word destroyed. The
// decoder must find the next frame and go on: every frame from 13 on (the two around the
// damage, and the one whose overlap comes from a lost frame, may differ) is delivered and its
// PCM equals the undamaged decode within 1 LSB, with concealment on and off. The clean stream
// follows each, as a live stream goes on (a false sync word near the end of the input would
// otherwise wait for bytes that never come). Main prediction is left out: its predictor state
// carries the damage on until the predictors are reset.
TEST(AacRobustness, DecodingResumesAfterDamageAndMatchesTheCleanDecode) {
  REQUIRE_FIXTURES();
  enum Damage { kFlippedBits, kCutAcrossFrames, kLostSyncWord };
  constexpr std::size_t kDamaged = 10;
  constexpr std::size_t kResynchronised = kDamaged + 3;
  for (const char* name : {"stereo_ms", "stereo_is", "stereo_short", "surround_51", "mono_48000"}) {
    const Bytes clean = readFile(fixture(name).streamPath());
    const std::vector<AdtsFrame> frames = splitAdts(clean);
    ASSERT_GT(frames.size(), kResynchronised + 5) << name;
    Bytes tail;
    while (tail.size() < 16384) tail.insert(tail.end(), clean.begin(), clean.end());
    Bytes reference = clean;
    reference.insert(reference.end(), tail.begin(), tail.end());
    const std::vector<DeliveredFrame> ref = decodeFrames(reference, configBlock(0));
    for (Damage damage : {kFlippedBits, kCutAcrossFrames, kLostSyncWord}) {
      for (int conceal = 0; conceal < 2; ++conceal) {
        SCOPED_TRACE(std::string(name) + " damage " + std::to_string(damage) + " conceal " +
                     std::to_string(conceal));
        const AdtsFrame& f = frames[kDamaged];
        Bytes damaged = clean;
        std::size_t cutAt = damaged.size(), removed = 0;
        switch (damage) {
          case kFlippedBits:
            for (std::size_t b = 0; b < 3; ++b)
              damaged[f.offset + 7 + f.length / 2 + 5 * b] ^= 0x5A;
            break;
          case kCutAcrossFrames:
            cutAt = f.offset + f.length / 2;
            removed = f.length / 2 + frames[kDamaged + 1].length / 2;
            damaged.erase(damaged.begin() + cutAt, damaged.begin() + cutAt + removed);
            break;
          case kLostSyncWord: damaged[f.offset] = 0x00; break;
        }
        damaged.insert(damaged.end(), tail.begin(), tail.end());
        AacConfigBlock block = configBlock(0);
        block.concealErrors = conceal;
        const std::vector<DeliveredFrame> got = decodeFrames(damaged, block);
        // Frames by where they end in the clean input.
        std::map<std::size_t, const Bytes*> byEnd;
        for (const DeliveredFrame& d : got) byEnd[d.end > cutAt ? d.end + removed : d.end] = &d.pcm;
        for (std::size_t i = 0; i < frames.size(); ++i) {
          if (i >= kDamaged && i < kResynchronised) continue;
          const DeliveredFrame& want = ref[i];
          const auto it = byEnd.find(want.end);
          ASSERT_NE(it, byEnd.end()) << "frame " << i << " is lost";
          ASSERT_EQ(it->second->size(), want.pcm.size()) << "frame " << i;
          EXPECT_LE(compare(samples16(*it->second), samples16(want.pcm)).maxDiff, 1)
              << "frame " << i;
        }
      }
    }
  }
}

TEST(AacRobustness, ConcealmentReplacesABadFrameWithSilence) {
  REQUIRE_FIXTURES();
  const Bytes clean = readFile(fixture("stereo_ms").streamPath());
  std::vector<AdtsFrame> frames = splitAdts(clean);
  Bytes damaged = clean;
  // Frame 5's raw data block becomes a lone ID_END: a block without channels.
  damaged[frames[5].offset + 7] = 0xE0;
  AacConfigBlock block = configBlock(0);
  block.concealErrors = 1;
  const DecodeResult r = decodeStream(damaged, block);
  const DecodeResult ref = decodeStream(clean, configBlock(0));
  ASSERT_EQ(r.frames.size(), ref.frames.size());
  EXPECT_EQ(r.frames[5].pcmBytes, 4096);
  EXPECT_EQ(r.frames[5].channels, 2);
  const std::size_t at = 4 * 4096;  // frame 5 is the fifth frame with PCM
  for (std::size_t i = at; i < at + 4096; ++i) ASSERT_EQ(r.pcm[i], 0) << i;
  EXPECT_TRUE(std::equal(r.pcm.begin(), r.pcm.begin() + at, ref.pcm.begin()));
  // Without concealment the frame is dropped and the next one decodes.
  const DecodeResult dropped = decodeStream(damaged, configBlock(0));
  EXPECT_EQ(dropped.frames.size(), ref.frames.size() - 1);
}

// A raw data block of 33 minimal channel pairs: 66 channels, more than the 64 slots.
Bytes tooManyChannels() {
  BitWriter w;
  for (int e = 0; e < 33; ++e) {
    w.put(1, 3);  // ID_CPE
    w.put(0, 4);  // element_instance_tag
    w.put(0, 1);  // no common window
    for (int ch = 0; ch < 2; ++ch) {
      w.put(100, 8);  // global_gain
      w.put(0, 1);    // ics_reserved_bit
      w.put(0, 2);    // ONLY_LONG_SEQUENCE
      w.put(0, 1);    // window_shape
      w.put(0, 6);    // max_sfb
      w.put(0, 1);    // predictor_data_present
      w.put(0, 3);    // pulse, tns, gain control
    }
  }
  w.put(7, 3);  // ID_END
  w.align();
  Bytes payload = w.bytes();
  Bytes frame = adtsHeader(1, 4, 2, payload.size());
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

TEST(AacRobustness, MoreThanSixtyFourChannelsIsACorruptFrameAndDecodingGoesOn) {
  REQUIRE_FIXTURES();
  const Bytes clean = readFile(fixture("stereo_ms").streamPath());
  const std::vector<AdtsFrame> frames = splitAdts(clean);
  const Bytes bad = tooManyChannels();
  // The core reports the frame as corrupt.
  {
    AacDecoder core;
    ASSERT_EQ(core.reinitialise(AacOutputConfig{2, 8, 0, 0}, AacStreamConfig{0, 2, 44100, 2}), 0);
    Bytes input = bad;
    input.insert(input.end(), clean.begin(), clean.end());
    std::vector<std::uint8_t> out(32768);
    std::int32_t len = static_cast<std::int32_t>(input.size()), frameBytes, written;
    AacFrameInfo info;
    EXPECT_EQ(core.frameStep(input.data(), &len, &frameBytes, &info, out.data(), 32768, &written),
              -5);
    EXPECT_EQ(len, static_cast<std::int32_t>(clean.size()));  // moved past the bad frame only
  }
  // Through the interface: the bad frame is consumed alone and the stream goes on.
  Bytes input(clean.begin(), clean.begin() + frames[3].offset);
  input.insert(input.end(), bad.begin(), bad.end());
  input.insert(input.end(), clean.begin() + frames[3].offset, clean.end());
  const DecodeResult r = decodeStream(input, configBlock(0));
  const DecodeResult ref = decodeStream(clean, configBlock(0));
  EXPECT_EQ(r.frames.size(), ref.frames.size());
  EXPECT_EQ(r.pcm, ref.pcm);
}

TEST(AacRobustness, HeldBytesWithAWholeFrameAreKept) {
  REQUIRE_FIXTURES();
  // A plausible header whose frame length reaches beyond the first call makes the decoder hold
  // the input; once more arrives the held bytes alone contain whole frames, and none is lost.
  const Bytes clean = readFile(fixture("mono_44100").streamPath());
  const std::vector<AdtsFrame> frames = splitAdts(clean);
  Bytes input = adtsHeader(1, 4, 1, frames[0].length + frames[1].length + frames[2].length / 2);
  input.insert(input.end(), clean.begin(), clean.end());
  const std::size_t first = 7 + frames[0].length + frames[1].length + frames[2].length / 3;
  AacDecoderContext* ctx = aacdec_create();
  AacConfigBlock block = configBlock(0);
  aacdec_reset(ctx, &block);
  Bytes out(32768), pcmAll;
  PcmBuffer pcm{out.data(), 32768};
  EXPECT_EQ(aacdec_decode(ctx, input.data(), static_cast<std::int32_t>(first), &pcm),
            static_cast<std::int32_t>(first));
  std::size_t pos = first;
  int frameCount = 0;
  while (pos < input.size()) {
    pcm.size = 32768;
    const std::int32_t used =
        aacdec_decode(ctx, input.data() + pos, static_cast<std::int32_t>(input.size() - pos), &pcm);
    if (aacdec_get_status(ctx) & AACDEC_STATUS_FRAME) {
      ++frameCount;
      pcmAll.insert(pcmAll.end(), out.begin(), out.begin() + pcm.size);
    } else if (used == 0) {
      break;
    }
    pos += static_cast<std::size_t>(used);
  }
  aacdec_destroy(ctx);
  const DecodeResult ref = decodeStream(clean, configBlock(0));
  EXPECT_EQ(frameCount, static_cast<int>(ref.frames.size()));
  EXPECT_EQ(pcmAll, ref.pcm);
}

// Input without a sync word longer than the decoder's input buffer (48 KiB), then a stream:
// whatever the caller's runs, every frame decodes, and no call reports more bytes consumed than
// it was offered (decodeStream checks that). The decoder keeps only the bytes from where its
// search stands, never the bytes the search has passed.
TEST(AacRobustness, LongInputWithoutSyncWordLosesNoFrameBehindIt) {
  REQUIRE_FIXTURES();
  const Bytes clean = readFile(fixture("stereo_ms").streamPath());
  const DecodeResult ref = decodeStream(clean, configBlock(0));
  ASSERT_GT(ref.frames.size(), 10u);
  std::mt19937 rng(7);
  for (std::size_t garbage : {42u * 1024, 60u * 1024, 100u * 1024}) {
    Bytes input(garbage);
    for (std::uint8_t& b : input) b = static_cast<std::uint8_t>(rng() % 255);  // never 0xFF
    input.insert(input.end(), clean.begin(), clean.end());
    for (std::size_t chunk : {1000u, 4096u, 16384u, 50000u, 1u << 20}) {
      SCOPED_TRACE(std::to_string(garbage) + " bytes without sync, runs of " +
                   std::to_string(chunk));
      const DecodeResult r = decodeStream(input, configBlock(0), chunk);
      EXPECT_EQ(r.frames.size(), ref.frames.size());
      EXPECT_TRUE(r.pcm == ref.pcm);
    }
  }
}

// While the decoder holds bytes it takes only what fits its buffer, and reports only that; of
// input without a sync word it holds only the last bytes, which may start a header.
TEST(AacRobustness, HeldInputReportsOnlyTheBytesItKept) {
  Bytes garbage(200000);
  std::mt19937 rng(3);
  for (std::uint8_t& b : garbage) b = static_cast<std::uint8_t>(rng() % 255);  // never 0xFF
  AacDecoderContext* ctx = aacdec_create();
  AacConfigBlock block = configBlock(0);
  aacdec_reset(ctx, &block);
  Bytes out(32768);
  PcmBuffer pcm{out.data(), 32768};
  EXPECT_EQ(aacdec_decode(ctx, garbage.data(), 100, &pcm), 100);
  const std::int32_t held = aacdec_decode(ctx, nullptr, 0, &pcm);
  EXPECT_GT(held, 0);
  EXPECT_LT(held, 10);
  pcm.size = 32768;
  const std::int32_t used = aacdec_decode(ctx, garbage.data() + 100,
                                          static_cast<std::int32_t>(garbage.size() - 100), &pcm);
  EXPECT_FALSE(aacdec_get_status(ctx) & AACDEC_STATUS_FRAME);
  EXPECT_GT(used, 0);
  EXPECT_LE(used, 0xC000 - held);  // what fitted behind the held bytes
  EXPECT_LT(aacdec_decode(ctx, nullptr, 0, &pcm), 10);
  aacdec_destroy(ctx);
}

}  // namespace
}  // namespace sentrava::aac
