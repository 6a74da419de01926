// Stream front end and flat interface: configuration records, ADTS framing and CRC, raw blocks.
#include <gtest/gtest.h>

#include "AacBitReader.h"
#include "AacDecoder.h"
#include "AacStreamParser.h"
#include "AacTestSupport.h"

namespace sentrava::aac {
namespace {

using namespace test;

AacAudioConfig parseConfig(const Bytes& bytes, int* result) {
  AacBitReader r;
  r.setBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  AacAudioConfig c;
  *result = parseAudioSpecificConfig(r, &c);
  return c;
}

TEST(AudioSpecificConfig, LowComplexity) {
  BitWriter w;
  w.put(2, 5);  // AAC LC
  w.put(4, 4);  // 44100 Hz
  w.put(2, 4);  // two channels
  w.put(0, 3);  // frameLengthFlag, dependsOnCoreCoder, extensionFlag
  int result;
  AacAudioConfig c = parseConfig(w.bytes(), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c.marker, AacAudioConfig::kParsed);
  EXPECT_EQ(c.objectType, 2);
  EXPECT_EQ(c.sampleRate, 44100);
  EXPECT_EQ(c.channelConfiguration, 2);
  EXPECT_EQ(c.sbrPresent, -1);
  EXPECT_EQ(c.configBytes, 2);
}

TEST(AudioSpecificConfig, ExplicitSbrGivesTheCoreType) {
  BitWriter w;
  w.put(5, 5);  // SBR
  w.put(6, 4);  // core 24000 Hz
  w.put(1, 4);  // mono
  w.put(3, 4);  // extension 48000 Hz
  w.put(2, 5);  // core AAC LC
  w.put(0, 3);
  int result;
  AacAudioConfig c = parseConfig(w.bytes(), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c.objectType, 2);
  EXPECT_EQ(c.sbrPresent, 1);
  EXPECT_EQ(c.extensionObjectType, 5);
  EXPECT_EQ(c.sampleRate, 24000);
  EXPECT_EQ(c.extensionSampleRate, 48000);
}

TEST(AudioSpecificConfig, EscapedRateAndRefusedTypes) {
  BitWriter w;
  w.put(2, 5);
  w.put(15, 4);
  w.put(37800, 24);
  w.put(1, 4);
  w.put(0, 3);
  int result;
  EXPECT_EQ(parseConfig(w.bytes(), &result).sampleRate, 37800);
  EXPECT_EQ(result, 0);
  for (int type : {8, 9, 12, 24, 28}) {
    BitWriter v;
    v.put(static_cast<std::uint32_t>(type), 5);
    v.put(3, 4);
    v.put(2, 4);
    v.put(0, 16);
    parseConfig(v.bytes(), &result);
    EXPECT_EQ(result, -4) << type;
  }
  BitWriter truncated;
  truncated.put(2, 5);
  parseConfig(truncated.bytes(), &result);
  EXPECT_EQ(result, -4);
}

TEST(AudioSpecificConfig, AdtsHeaderStandsInForTheConfiguration) {
  const Bytes header = adtsHeader(1, 3, 2, 100);
  int result;
  AacAudioConfig c = parseConfig(header, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c.objectType, 2);
  EXPECT_EQ(c.sampleRate, 48000);
  EXPECT_EQ(c.channelConfiguration, 2);
}

// The ADTS CRC register of a protected frame: header bits, crc_check excluded, then the first
// 192 bits of the single channel element (after its id_syn_ele).
std::uint16_t crcOfProtectedFrame(const Bytes& frame) {
  std::uint32_t crc = 0xFFFF;
  auto feed = [&](int bit) {
    const std::uint32_t top = (crc >> 15) & 1u;
    crc = (crc << 1) & 0xFFFFu;
    if (top != static_cast<std::uint32_t>(bit)) crc ^= 0x8005u;
  };
  auto bit = [&](std::size_t i) { return (frame[i / 8] >> (7 - i % 8)) & 1; };
  for (std::size_t i = 0; i < 56; ++i) feed(bit(i));
  for (std::size_t i = 72 + 3; i < 72 + 3 + 192; ++i) feed(bit(i));
  return static_cast<std::uint16_t>(crc);
}

// Rewrites a stream of unprotected mono ADTS frames as protected frames with a correct CRC,
// or with a wrong one in frame `spoil`.
Bytes protect(const Bytes& stream, int spoil = -1) {
  Bytes out;
  int index = 0;
  for (const AdtsFrame& f : splitAdts(stream)) {
    Bytes frame(stream.begin() + f.offset, stream.begin() + f.offset + 7);
    frame.push_back(0);
    frame.push_back(0);
    frame.insert(frame.end(), stream.begin() + f.offset + 7, stream.begin() + f.offset + f.length);
    const std::size_t length = frame.size();
    frame[1] &= 0xFE;  // protection_absent = 0
    frame[3] = static_cast<std::uint8_t>((frame[3] & 0xFC) | (length >> 11));
    frame[4] = static_cast<std::uint8_t>(length >> 3);
    frame[5] = static_cast<std::uint8_t>((frame[5] & 0x1F) | ((length & 7) << 5));
    std::uint16_t crc = crcOfProtectedFrame(frame);
    if (index++ == spoil) crc ^= 0x0100;
    frame[7] = static_cast<std::uint8_t>(crc >> 8);
    frame[8] = static_cast<std::uint8_t>(crc);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

TEST(AdtsCrc, ProtectedFramesCheckAgainstAnIndependentCrc) {
  REQUIRE_FIXTURES();
  // Frames that open with a single channel element long enough to fill the 192-bit window
  // (the encoder's first frame opens with a fill element).
  const Bytes all = readFile(fixture("mono_44100").streamPath());
  Bytes plain;
  for (const AdtsFrame& f : splitAdts(all))
    if (f.length > 40 && (all[f.offset + 7] >> 5) == 0)
      plain.insert(plain.end(), all.begin() + f.offset, all.begin() + f.offset + f.length);
  const DecodeResult reference = decodeStream(plain, configBlock(0));
  const DecodeResult good = decodeStream(protect(plain), configBlock(0));
  EXPECT_EQ(good.pcm, reference.pcm);
  EXPECT_EQ(good.frames.size(), reference.frames.size());
  // A wrong CRC in frame 5 loses that frame only.
  const DecodeResult bad = decodeStream(protect(plain, 5), configBlock(0));
  EXPECT_EQ(bad.frames.size(), reference.frames.size() - 1);
  const std::size_t frameBytes = 2 * 1024;
  ASSERT_GT(reference.pcm.size(), 10 * frameBytes);
  EXPECT_TRUE(std::equal(bad.pcm.begin(), bad.pcm.begin() + 4 * frameBytes, reference.pcm.begin()));
}

TEST(AdtsFraming, SkipsGarbageShortFramesAndWaitsForWholeFrames) {
  REQUIRE_FIXTURES();
  const Bytes plain = readFile(fixture("mono_44100").streamPath());
  const DecodeResult reference = decodeStream(plain, configBlock(0));
  Bytes noisy = {0x00, 0xFF, 0xF1, 0x12, 0x34};
  Bytes tiny = adtsHeader(1, 4, 1, 0);  // aac_frame_length 7
  noisy.insert(noisy.end(), tiny.begin(), tiny.end());
  noisy.insert(noisy.end(), plain.begin(), plain.end());
  for (std::size_t chunk : {1u, 13u, 1u << 20}) {
    const DecodeResult r = decodeStream(noisy, configBlock(0), chunk);
    EXPECT_EQ(r.pcm, reference.pcm) << chunk;
  }
}

TEST(AdtsFraming, FrameSplitOverTwoCalls) {
  REQUIRE_FIXTURES();
  const Bytes plain = readFile(fixture("mono_44100").streamPath());
  const std::vector<AdtsFrame> frames = splitAdts(plain);
  AacDecoderContext* ctx = aacdec_create();
  AacConfigBlock block = configBlock(0);
  ASSERT_EQ(aacdec_reset(ctx, &block), 0);
  Bytes out(8192);
  PcmBuffer pcm{out.data(), 8192};
  // First frame whole: status set, no PCM, the stream information has the full frame size.
  EXPECT_EQ(aacdec_decode(ctx, plain.data(),
                          static_cast<std::int32_t>(frames[0].length + frames[1].length), &pcm),
            static_cast<std::int32_t>(frames[0].length));
  EXPECT_TRUE(aacdec_get_status(ctx) & AACDEC_STATUS_FRAME);
  EXPECT_EQ(pcm.size, 0);
  AacStreamInfo info;
  aacdec_get_stream_info(ctx, &info);
  EXPECT_EQ(info.pcmBytes, 2048);
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.frameBytes, static_cast<std::int32_t>(frames[0].length));
  // Second frame in two pieces.
  const std::uint8_t* second = plain.data() + frames[1].offset;
  const std::int32_t half = static_cast<std::int32_t>(frames[1].length / 2);
  pcm.size = 8192;
  EXPECT_EQ(aacdec_decode(ctx, second, half, &pcm), half);
  EXPECT_FALSE(aacdec_get_status(ctx) & AACDEC_STATUS_FRAME);
  EXPECT_EQ(aacdec_decode(ctx, nullptr, 0, &pcm), half);  // asks how many bytes are held
  const std::int32_t rest = static_cast<std::int32_t>(frames[1].length + frames[2].length) - half;
  pcm.size = 8192;
  EXPECT_EQ(aacdec_decode(ctx, second + half, rest, &pcm),
            static_cast<std::int32_t>(frames[1].length) - half);
  EXPECT_TRUE(aacdec_get_status(ctx) & AACDEC_STATUS_FRAME);
  EXPECT_EQ(pcm.size, 2048);
  aacdec_destroy(ctx);
}

TEST(AacInterface, ConfigurationBlockRules) {
  AacDecoderContext* ctx = aacdec_create();
  AacStreamInfo info;
  std::memset(&info, 0xAB, sizeof info);
  aacdec_get_stream_info(ctx, &info);
  const AacStreamInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  AacConfigBlock keep;
  std::memset(&keep, 0xFF, sizeof keep);
  EXPECT_EQ(aacdec_reset(ctx, &keep), 0);
  EXPECT_EQ(aacdec_reset(ctx, nullptr), 0);
  struct Case {
    int AacConfigBlock::*field;
    int value;
    int expected;
  };
  const Case cases[] = {
      {&AacConfigBlock::sampleFormat, 6, -1}, {&AacConfigBlock::maxChannels, 65, -1},
      {&AacConfigBlock::objectType, 3, -1},   {&AacConfigBlock::objectType, 4, -1},
      {&AacConfigBlock::objectType, 0, -1},   {&AacConfigBlock::transport, 1, -1},
      {&AacConfigBlock::channels, 65, -1},    {&AacConfigBlock::objectType, 1, 0},
      {&AacConfigBlock::transport, 4, 0},     {&AacConfigBlock::sampleFormat, 5, 0}};
  for (const Case& c : cases) {
    AacDecoderContext* d = aacdec_create();
    AacConfigBlock b = keep;
    b.*(c.field) = c.value;
    EXPECT_EQ(aacdec_reset(d, &b), c.expected) << c.value;
    aacdec_destroy(d);
  }
  // Null contexts and records do nothing.
  EXPECT_EQ(aacdec_decode(nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(aacdec_get_status(nullptr), 0u);
  std::uint8_t byte = 0;
  EXPECT_EQ(aacdec_decode(ctx, &byte, 1, nullptr), 0);  // no record remembered yet
  aacdec_destroy(ctx);
}

TEST(RawBlocks, DecodeLikeTheirAdtsFrames) {
  REQUIRE_FIXTURES();
  const Bytes plain = readFile(fixture("mono_44100").streamPath());
  const DecodeResult reference = decodeStream(plain, configBlock(0));
  for (int transport : {AACDEC_TRANSPORT_RAW, AACDEC_TRANSPORT_RAW_OR_ADTS}) {
    AacDecoderContext* ctx = aacdec_create();
    AacConfigBlock block = configBlock(transport);
    block.sampleRate = 44100;
    block.channels = 1;
    ASSERT_EQ(aacdec_reset(ctx, &block), 0);
    Bytes out(8192), pcmAll;
    for (const AdtsFrame& f : splitAdts(plain)) {
      PcmBuffer pcm{out.data(), 8192};
      const std::int32_t len = static_cast<std::int32_t>(f.length - 7);
      EXPECT_EQ(aacdec_decode(ctx, plain.data() + f.offset + 7, len, &pcm), len);
      pcmAll.insert(pcmAll.end(), out.begin(), out.begin() + pcm.size);
    }
    // The encoder's last block is shorter than the six bytes a raw block needs.
    ASSERT_EQ(pcmAll.size(), reference.pcm.size() - 2048) << transport;
    EXPECT_TRUE(std::equal(pcmAll.begin(), pcmAll.end(), reference.pcm.begin())) << transport;
    aacdec_destroy(ctx);
  }
  // Raw-or-ADTS on ADTS input finds the ADTS framing after the first block fails.
  const DecodeResult fallBack =
      decodeStream(plain, configBlock(AACDEC_TRANSPORT_RAW_OR_ADTS), 4096);
  ASSERT_GT(fallBack.pcm.size(), 0u);
  EXPECT_TRUE(std::equal(fallBack.pcm.begin(), fallBack.pcm.end(),
                         reference.pcm.end() - static_cast<std::ptrdiff_t>(fallBack.pcm.size())));
}

}  // namespace
}  // namespace sentrava::aac

namespace sentrava::aac {
namespace {

using namespace test;

// LOAS frames carrying two sub-frames each (numSubFrames 1), built from the raw data blocks of
// an ADTS stream: the first with its StreamMuxConfig, the rest with useSameStreamMux.
Bytes loasWithTwoSubFrames(const Bytes& adts, std::size_t* pairs) {
  const std::vector<AdtsFrame> frames = splitAdts(adts);
  Bytes out;
  *pairs = 0;
  for (std::size_t i = 0; i + 1 < frames.size(); i += 2, ++*pairs) {
    BitWriter w;
    const bool first = i == 0;
    w.put(first ? 0 : 1, 1);  // useSameStreamMux
    if (first) {
      w.put(0, 1);     // audioMuxVersion
      w.put(1, 1);     // allStreamsSameTimeFraming
      w.put(1, 6);     // numSubFrames: two sub-frames
      w.put(0, 4);     // numProgram
      w.put(0, 3);     // numLayer
      w.put(2, 5);     // AudioSpecificConfig: AAC LC,
      w.put(4, 4);     // 44100 Hz,
      w.put(1, 4);     // mono,
      w.put(0, 3);     // GASpecificConfig
      w.put(0, 3);     // frameLengthType 0
      w.put(0xFF, 8);  // latmBufferFullness
      w.put(0, 1);     // otherDataPresent
      w.put(0, 1);     // crcCheckPresent
    }
    for (std::size_t k = i; k < i + 2; ++k) {
      std::size_t n = frames[k].length - 7;
      for (; n >= 255; n -= 255) w.put(255, 8);
      w.put(static_cast<std::uint32_t>(n), 8);
      for (std::size_t b = 7; b < frames[k].length; ++b) w.put(adts[frames[k].offset + b], 8);
    }
    w.align();
    const Bytes body = w.bytes();
    BitWriter header;
    header.put(0x2B7, 11);
    header.put(static_cast<std::uint32_t>(body.size()), 13);
    const Bytes h = header.bytes();
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

TEST(Latm, TwoSubFramesPerAudioMuxElementDecodeLikeTheirBlocks) {
  REQUIRE_FIXTURES();
  const Bytes adts = readFile(fixture("mono_44100").streamPath());
  std::size_t pairs = 0;
  const Bytes loas = loasWithTwoSubFrames(adts, &pairs);
  const DecodeResult ref = decodeStream(adts, configBlock(AACDEC_TRANSPORT_ADTS));
  for (std::size_t chunk : {1u, 5u, 1u << 20}) {
    SCOPED_TRACE(chunk);
    const DecodeResult r = decodeStream(loas, configBlock(AACDEC_TRANSPORT_LATM), chunk);
    ASSERT_EQ(r.frames.size(), 2 * pairs);
    EXPECT_EQ(r.frames[1].frameBytes, static_cast<std::int32_t>(splitAdts(adts)[1].length - 7));
    ASSERT_LE(r.pcm.size(), ref.pcm.size());
    EXPECT_TRUE(std::equal(r.pcm.begin(), r.pcm.end(), ref.pcm.begin()));
  }
}

TEST(HeAac, CoreOfSharedStreamsPlaysAtTheCoreRate) {
  // Third-party HE-AAC streams: with SBR off, their AAC core plays, mono at half rate.
  // (The LATM capture is its stream's first 46 ms, silent in ffmpeg's decoding too.)
  struct Case {
    const char* file;
    int transport;
    std::size_t framesWithPcm;
    int rate;
    bool silent;
  };
  const Case cases[] = {{"heaac_core.aac", AACDEC_TRANSPORT_ADTS, 116, 24000, false},
                        {"heaac_core.latm", AACDEC_TRANSPORT_LATM, 4, 22050, true}};
  for (const Case& c : cases) {
    CODECTEST_REQUIRE_FIXTURE("AAC_FIXTURES", c.file);
    const Bytes input = readFile(fixtureDir() + "/" + c.file);
    SCOPED_TRACE(c.file);
    AacConfigBlock block = configBlock(c.transport);
    block.sbrEnabled = 0;
    const DecodeResult r = decodeStream(input, block);
    EXPECT_EQ(r.frames.size(), c.framesWithPcm + 1);
    EXPECT_EQ(r.pcm.size(), c.framesWithPcm * 2048);
    EXPECT_EQ(r.sampleRate, c.rate);
    EXPECT_EQ(r.channels, 1);
    double energy = 0;
    for (std::int16_t v : samples16(r.pcm)) energy += double(v) * v;
    EXPECT_EQ(energy > 0.0, !c.silent);
  }
}

}  // namespace
}  // namespace sentrava::aac
