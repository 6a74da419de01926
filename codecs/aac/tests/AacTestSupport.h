// Helpers shared by the AAC decoder tests: fixture streams, decoding through the flat
// interface, PCM comparison and a bit writer for hand-built streams.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aac/aacdec.h"
#include "codectest/BitWriter.h"
#include "codectest/FixtureFiles.h"

namespace sentrava::aac::test {

using Bytes = std::vector<std::uint8_t>;

inline std::string fixtureDir() { return codectest::fixtureFolder("AAC_FIXTURES"); }

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct FixtureStream {
  std::string name;
  std::string transport;  // "adts" or "latm"
  int channels = 0;
  bool pns = false;
  std::string streamPath() const {
    return fixtureDir() + "/" + name + (transport == "latm" ? ".latm" : ".aac");
  }
  std::string referencePath() const { return fixtureDir() + "/" + name + ".s16"; }
};

inline std::vector<FixtureStream> fixtureStreams() {
  std::vector<FixtureStream> list;
  std::ifstream f(fixtureDir() + "/manifest.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    FixtureStream s;
    int pns = 0;
    if (in >> s.name >> s.transport >> s.channels >> pns) {
      s.pns = pns != 0;
      list.push_back(s);
    }
  }
  return list;
}

inline FixtureStream fixture(const std::string& name) {
  for (const auto& s : fixtureStreams())
    if (s.name == name) return s;
  return {};
}

#define REQUIRE_FIXTURES()                                                                     \
  do {                                                                                         \
    if (::sentrava::aac::test::fixtureStreams().empty())                                       \
      GTEST_FAIL() << "no fixture streams in '" << ::sentrava::aac::test::fixtureDir() << "'"; \
  } while (0)

inline AacConfigBlock configBlock(int transport, int sampleFormat = AACDEC_FORMAT_S16LE,
                                  int maxChannels = 8) {
  AacConfigBlock b;
  std::memset(&b, 0xFF, sizeof b);
  b.transport = transport;
  b.sampleRate = 48000;
  b.channels = 2;
  b.sampleFormat = sampleFormat;
  b.maxChannels = maxChannels;
  b.concealErrors = 0;
  return b;
}

struct DecodeResult {
  Bytes pcm;
  std::vector<AacStreamInfo> frames;    // one per call that set status bit 0
  std::vector<std::int32_t> frameEnds;  // input offset after each such call
  int channels = 0;
  int sampleRate = 0;
};

// Feeds `input` in runs of `chunk` bytes (the unconsumed rest of a run is offered again first),
// collecting PCM through a buffer of `capacity` bytes.
inline DecodeResult decodeStream(const Bytes& input, const AacConfigBlock& block,
                                 std::size_t chunk = 1 << 20, std::size_t capacity = 32768) {
  DecodeResult r;
  AacDecoderContext* ctx = aacdec_create();
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(aacdec_reset(ctx, &block), 0);
  Bytes out(capacity);
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t n = std::min(chunk, input.size() - pos);
    PcmBuffer pcm{out.data(), static_cast<std::int32_t>(out.size())};
    const std::int32_t used =
        aacdec_decode(ctx, input.data() + pos, static_cast<std::int32_t>(n), &pcm);
    EXPECT_GE(used, 0);
    EXPECT_LE(static_cast<std::size_t>(used), n);
    pos += static_cast<std::size_t>(used);
    const bool frame = aacdec_get_status(ctx) & AACDEC_STATUS_FRAME;
    if (frame) {
      AacStreamInfo info;
      aacdec_get_stream_info(ctx, &info);
      r.frames.push_back(info);
      r.frameEnds.push_back(static_cast<std::int32_t>(pos));
      r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + pcm.size);
      if (pcm.size > 0) {
        r.channels = info.channels;
        r.sampleRate = info.sampleRate;
      }
    } else if (used == 0) {
      break;
    }
  }
  aacdec_destroy(ctx);
  return r;
}

inline std::vector<std::int16_t> samples16(const Bytes& b, std::size_t skipBytes = 0) {
  std::vector<std::int16_t> s;
  for (std::size_t i = skipBytes; i + 1 < b.size(); i += 2)
    s.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
  return s;
}

struct Comparison {
  std::size_t compared = 0;
  int maxDiff = 0;
  double snrDb = 0;
};

inline Comparison compare(const std::vector<std::int16_t>& ours,
                          const std::vector<std::int16_t>& ref) {
  Comparison c;
  c.compared = std::min(ours.size(), ref.size());
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < c.compared; ++i) {
    int d = std::abs(ours[i] - ref[i]);
    c.maxDiff = std::max(c.maxDiff, d);
    signal += double(ref[i]) * ref[i];
    noise += double(d) * d;
  }
  c.snrDb = noise > 0 ? 10 * std::log10(signal / noise) : 200.0;
  return c;
}

// The shared test bit writer under the names of the AAC tests (value first).
class BitWriter : public codectest::BitWriter {
 public:
  void put(std::uint32_t value, int bits) { u(bits, value); }
  std::size_t size() const { return bitCount(); }
  Bytes bytes() const { return data(); }
};

// ADTS frames of a stream (the caller's view: byte ranges by aac_frame_length).
struct AdtsFrame {
  std::size_t offset;
  std::size_t length;
};

inline std::vector<AdtsFrame> splitAdts(const Bytes& s) {
  std::vector<AdtsFrame> frames;
  std::size_t pos = 0;
  while (pos + 7 <= s.size() && s[pos] == 0xFF && (s[pos + 1] & 0xF6) == 0xF0) {
    std::size_t len = ((s[pos + 3] & 3u) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
    if (len < 7 || pos + len > s.size()) break;
    frames.push_back({pos, len});
    pos += len;
  }
  return frames;
}

// ADTS header bytes (protection absent) for a raw data block of `payload` bytes.
inline Bytes adtsHeader(int profile, int sfIndex, int channelConfig, std::size_t payload) {
  BitWriter w;
  const std::size_t length = payload + 7;
  w.put(0xFFF, 12);
  w.put(0, 1);
  w.put(0, 2);
  w.put(1, 1);
  w.put(profile, 2);
  w.put(sfIndex, 4);
  w.put(0, 1);
  w.put(channelConfig, 3);
  w.put(0, 2);
  w.put(0, 2);
  w.put(static_cast<std::uint32_t>(length), 13);
  w.put(0x7FF, 11);
  w.put(0, 2);
  return w.bytes();
}

}  // namespace sentrava::aac::test
