// Damaged broadcast streams play on: x264 + AAC transport streams made at test time, damaged
// by the test (seeded packet drops, a garbled packet, byte flips, packets with a bit flipped),
// played through the element over the real demux, decoder feeding and decoders, and decoded
// by ffmpeg. At
// least 95 % of ffmpeg's picture count arrives, and every picture of ffmpeg's that is
// undamaged (equal to a picture of its decode of the clean stream) arrives from the element
// too, byte for byte and in order.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ElementFixture.h"
#include "tsp/DecoderWrappers.h"
#include "tsp/TsDemuxSteps.h"

namespace {

using gsttest::EngineFactory;
using gsttest::Pipeline;

constexpr int kVideoPad = 0;
constexpr int kAudioPad = 1;
constexpr size_t kPacket = 188;
constexpr int kVideoPid = 0x100;  // ffmpeg's first elementary stream

using gsttest::readAll;
using gsttest::run;
using gsttest::tempFile;
using gsttest::writeAll;

// One 64-bit digest a picture (FNV-1a): equal pictures give equal digests, and two different
// pictures of these streams colliding is out of reach.
uint64_t digest(const uint8_t* data, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// ffmpeg's single-threaded yuv420p decode of the video of `ts`, every picture it outputs
// (passthrough: no picture repeated or dropped for the rate), back to back.
std::vector<uint8_t> ffmpegPictures(const std::string& ts) {
  const std::string yuv = ts + ".yuv";
  if (!run("ffmpeg -hide_banner -loglevel quiet -y -threads 1 -i '" + ts +
           "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + yuv + "'"))
    return {};
  std::vector<uint8_t> bytes = readAll(yuv);
  std::remove(yuv.c_str());
  return bytes;
}

// The digest of each picture of `pictures`.
std::vector<uint64_t> digests(const std::vector<uint8_t>& pictures, size_t frameBytes) {
  std::vector<uint64_t> out;
  for (size_t at = 0; at + frameBytes <= pictures.size(); at += frameBytes)
    out.push_back(digest(pictures.data() + at, frameBytes));
  return out;
}

// The luma PSNR of picture `a` against picture `b` (`lumaBytes` samples each), 99 when equal.
double lumaPsnr(const uint8_t* a, const uint8_t* b, size_t lumaBytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < lumaBytes; ++i) {
    const int d = int(a[i]) - int(b[i]);
    sum += uint64_t(d * d);
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(lumaBytes) / double(sum));
}

struct Source {
  const char* name;
  int width;
  int height;
  const char* rate;
  const char* x264;  // the coding options
};

// 100 pictures of an interlaced SD broadcast (MBAFF, a GOP of 24 with B pictures) and of a
// 50 Hz progressive stream with a single IDR.
const Source kInterlaced = {"interlaced", 720, 576, "25",
                            "-flags +ildct+ilme -x264-params tff=1 -bf 2 -g 24"};
const Source kOneIdr = {"one-idr", 640, 360, "50", "-bf 2 -g 1000 -sc_threshold 0"};

// The stream is the same on every machine: x264's output depends on its thread count, which
// it takes from the core count unless told, so one thread encodes it.
std::string makeStream(const Source& s) {
  const std::string ts = tempFile(std::string("damaged-") + s.name + ".ts");
  const std::string seconds = std::string(s.rate) == "50" ? "2" : "4";
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
      std::to_string(s.width) + "x" + std::to_string(s.height) + ":rate=" + s.rate +
      ":duration=" + seconds + " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
      seconds + " -c:v libx264 -threads 1 -preset veryfast -b:v 2M " + s.x264 +
      " -c:a aac -ac 2 -f mpegts '" + ts + "'";
  return run(command) ? ts : std::string();
}

// The indexes of the packets of the video PID that carry a payload.
std::vector<size_t> videoPackets(const std::vector<uint8_t>& ts) {
  std::vector<size_t> packets;
  for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
    const uint8_t* p = ts.data() + at;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (p[0] == 0x47 && pid == kVideoPid && (p[3] & 0x10)) packets.push_back(at / kPacket);
  }
  return packets;
}

// `count` distinct video packets between 20 % and 80 % of the stream, chosen by `random`.
std::vector<size_t> chooseVideoPackets(const std::vector<uint8_t>& ts, int count,
                                       std::mt19937& random) {
  const std::vector<size_t> video = videoPackets(ts);
  std::vector<size_t> chosen;
  const size_t from = video.size() / 5;
  const size_t span = video.size() * 3 / 5;
  while (chosen.size() < size_t(count) && span > 0) {
    const size_t packet = video[from + random() % span];
    if (std::find(chosen.begin(), chosen.end(), packet) == chosen.end()) chosen.push_back(packet);
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// The gap to the next event of probability `p`, geometric, from one draw of `random`.
size_t nextGap(double p, std::mt19937& random) {
  const double u = (double(random()) + 0.5) / 4294967296.0;
  return size_t(std::floor(std::log(u) / std::log1p(-p)));
}

using Damage = std::function<std::vector<uint8_t>(std::vector<uint8_t>, std::mt19937&)>;

// One video packet's payload replaced by random bytes (its header stays).
std::vector<uint8_t> garbleOnePacket(std::vector<uint8_t> ts, std::mt19937& random) {
  for (size_t packet : chooseVideoPackets(ts, 1, random))
    for (size_t i = 4; i < kPacket; ++i) ts[packet * kPacket + i] = uint8_t(random());
  return ts;
}

// Five video packets left out.
std::vector<uint8_t> dropFivePackets(std::vector<uint8_t> ts, std::mt19937& random) {
  const std::vector<size_t> drop = chooseVideoPackets(ts, 5, random);
  for (auto it = drop.rbegin(); it != drop.rend(); ++it)
    ts.erase(ts.begin() + long(*it * kPacket), ts.begin() + long((*it + 1) * kPacket));
  return ts;
}

// Each byte, with probability 5e-5, XORed with a random non-zero value.
std::vector<uint8_t> flipBytes(std::vector<uint8_t> ts, std::mt19937& random) {
  for (size_t at = nextGap(5e-5, random); at < ts.size(); at += 1 + nextGap(5e-5, random))
    ts[at] ^= uint8_t(1 + random() % 255);
  return ts;
}

// One bit flipped, anywhere in the packet, in 1 % of the packets. (1 % of all bits flipped
// leaves ffmpeg with no video stream at all: it finds no PMT it can read.)
std::vector<uint8_t> flipPacketBits(std::vector<uint8_t> ts, std::mt19937& random) {
  const size_t packets = ts.size() / kPacket;
  for (size_t packet = nextGap(0.01, random); packet < packets;
       packet += 1 + nextGap(0.01, random)) {
    const size_t bit = random() % (kPacket * 8);
    ts[packet * kPacket + bit / 8] ^= uint8_t(0x80 >> (bit % 8));
  }
  return ts;
}

struct DamageCase {
  const char* name;
  const Source* source;
  Damage damage;
  uint32_t seed;
};

// Plays `path` through the element in I420 and gives its pictures back to back.
std::vector<uint8_t> elementPictures(const std::string& path, size_t frameBytes) {
  FileAbrEngine::Options options;
  options.unitSize = kPacket * 64;
  EngineFactory factory(EngineFactory::Kind::File, options);
  Pipeline p;
  g_object_set(p.tsp, "colorspace_output", 3, nullptr);
  std::vector<uint8_t> pictures;
  EXPECT_TRUE(p.setUrl(path));
  EXPECT_EQ(p.setState(GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  while (GstSample* sample = p.pull(kVideoPad)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      EXPECT_EQ(map.size, frameBytes);
      pictures.insert(pictures.end(), map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.sinks[kVideoPad])));
  EXPECT_TRUE(p.waitEos(kAudioPad));
  p.setState(GST_STATE_NULL);
  return pictures;
}

class DamagedPlayback : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    previous_ = setTspProcessorFactory(
        [] { return orbel::tsp::makeStreamingProcessorParts(orbel::tsp::wrappedDecoderTables()); });
  }
  void TearDown() override { setTspProcessorFactory(previous_); }
  TspProcessorFactory previous_;
};

TEST_P(DamagedPlayback, PlaysOnWithFfmpegsUndamagedPicturesAndNearlyAllItsCount) {
  const DamageCase& c = GetParam();
  const Source& s = *c.source;
  const size_t frameBytes = size_t(s.width) * size_t(s.height) * 3 / 2;
  static std::unordered_map<std::string, std::string> made;
  std::string& clean = made[s.name];
  if (clean.empty()) clean = makeStream(s);
  ASSERT_FALSE(clean.empty()) << "ffmpeg could not make the stream";
  const std::vector<uint8_t> cleanPictures = ffmpegPictures(clean);
  const std::vector<uint64_t> reference = digests(cleanPictures, frameBytes);
  ASSERT_GE(reference.size(), 100u);
  std::unordered_map<uint64_t, size_t> cleanIndex;
  for (size_t i = 0; i < reference.size(); ++i) cleanIndex.emplace(reference[i], i);

  std::mt19937 random(c.seed);
  const std::string damaged = tempFile(std::string("damaged-") + c.name + ".ts");
  ASSERT_TRUE(writeAll(damaged, c.damage(readAll(clean), random)));
  const std::vector<uint8_t> theirPictures = ffmpegPictures(damaged);
  const std::vector<uint8_t> ourPictures = elementPictures(damaged, frameBytes);
  const std::vector<uint64_t> theirs = digests(theirPictures, frameBytes);
  const std::vector<uint64_t> ours = digests(ourPictures, frameBytes);

  // ffmpeg's undamaged pictures, by their place in the clean decode; ours likewise.
  auto undamaged = [&](const std::vector<uint64_t>& pictures) {
    std::vector<size_t> places;
    for (uint64_t d : pictures) {
      auto it = cleanIndex.find(d);
      if (it != cleanIndex.end()) places.push_back(it->second);
    }
    return places;
  };
  const std::vector<size_t> theirSound = undamaged(theirs);
  const std::vector<size_t> ourSound = undamaged(ours);
  std::cout << "[ figures  ] " << c.name << ": ours " << ours.size() << " (" << ourSound.size()
            << " undamaged), ffmpeg " << theirs.size() << " (" << theirSound.size()
            << " undamaged), clean " << reference.size() << std::endl;
  // Where both kept every picture, the damaged ones against the clean decode: what the
  // concealment saves.
  if (ours.size() == reference.size() && theirs.size() == reference.size()) {
    const size_t luma = size_t(s.width) * size_t(s.height);
    double ourSum = 0, theirSum = 0, ourWorst = 99, theirWorst = 99;
    int count = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      if (ours[i] == reference[i] && theirs[i] == reference[i]) continue;
      const uint8_t* r = cleanPictures.data() + i * frameBytes;
      const double o = lumaPsnr(ourPictures.data() + i * frameBytes, r, luma);
      const double t = lumaPsnr(theirPictures.data() + i * frameBytes, r, luma);
      ourSum += o;
      theirSum += t;
      ourWorst = std::min(ourWorst, o);
      theirWorst = std::min(theirWorst, t);
      ++count;
    }
    if (count > 0) {
      std::cout << "[ figures  ] " << c.name << ": damaged pictures " << count
                << ", luma PSNR against the clean decode: ours mean " << ourSum / count
                << " worst " << ourWorst << ", ffmpeg mean " << theirSum / count << " worst "
                << theirWorst << std::endl;
      // Lost macroblocks take their reference's samples, not a recycled store's: without the
      // concealment the interlaced cases fall 8.5 to 11 dB below ffmpeg's mean.
      EXPECT_GE(ourSum / count, theirSum / count - 6.0);
    }
  }
  EXPECT_GE(double(ours.size()), 0.95 * double(theirs.size()));
  EXPECT_TRUE(std::is_sorted(ourSound.begin(), ourSound.end()));
  for (size_t place : theirSound)
    EXPECT_TRUE(std::find(ourSound.begin(), ourSound.end(), place) != ourSound.end())
        << "ffmpeg's undamaged picture " << place << " of the clean decode is missing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPlayback,
    ::testing::Values(DamageCase{"one-garbled-packet", &kInterlaced, garbleOnePacket, 1},
                      DamageCase{"five-dropped-packets", &kOneIdr, dropFivePackets, 2},
                      DamageCase{"interlaced-byte-flips", &kInterlaced, flipBytes, 3},
                      DamageCase{"one-idr-byte-flips", &kOneIdr, flipBytes, 4},
                      DamageCase{"one-idr-packet-bit-flips", &kOneIdr, flipPacketBits, 5},
                      DamageCase{"interlaced-packet-bit-flips", &kInterlaced, flipPacketBits, 6}),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
