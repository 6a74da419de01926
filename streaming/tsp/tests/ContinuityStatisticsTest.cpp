// The packet loops' continuity rules and their statistics words, over ffmpeg's H.264 + AAC
// transport stream with a packet dropped or repeated on one PID: the real demux steps and
// decoder feeding of a session, scripted decoders, the stream served as units by the engine.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Fixtures.h"
#include "Id3Builder.h"
#include "tsp/EsHeaders.h"
#include "tsp/EsDemux.h"
#include "tsp/FileAbrEngine.h"
#include "tsp/TsDemuxSteps.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspSession.h"
#include "tsp/TspSessionImpl.h"
#include "tsp/TspStatistics.h"
#include "tsptest/RecordingSink.h"

namespace {

using namespace orbel::tsp;

int32_t scriptedCreate(DecoderInstance* out, const DecoderCreateParams*) {
  static int instance;
  *out = &instance;
  return 0;
}
int32_t scriptedZero(DecoderInstance) { return 0; }
int32_t scriptedDecode(DecoderInstance, const uint8_t*, int32_t, DecodeUnitInfo, uint8_t) {
  return 0;
}
int32_t scriptedSamples(DecoderInstance, uint8_t*, int32_t*, int64_t* pts) {
  if (pts) *pts = 0;
  return 0;
}
int32_t scriptedPicture(DecoderInstance, uint8_t*, int32_t*, DecodeUnitInfo* d, int32_t, int32_t,
                        int32_t, uint8_t*, int32_t* captions) {
  if (captions) *captions = 0;
  if (d) d->hasDescription = 0;
  return 0;
}
int32_t scriptedControl(DecoderInstance, ProgramEvent* e) {
  if (e && e->kind == ProgramEventKind::AudioFormat) {
    e->audio.sampleRate = 48000;
    e->audio.channels = 2;
  }
  return 0;
}
constexpr DecoderOps kVideoOps = {scriptedCreate, scriptedZero, scriptedPicture, nullptr,
                                  scriptedZero,   scriptedZero, nullptr,         scriptedControl,
                                  scriptedDecode};
constexpr DecoderOps kAudioOps = {scriptedCreate, scriptedZero, nullptr,        scriptedSamples,
                                  scriptedZero,   scriptedZero, nullptr,        scriptedControl,
                                  scriptedDecode};

// Serves the stream on both tracks as units of seven packets, each track from its own cursor;
// the unit that starts at packet `discontinuityAt` carries the discontinuity flag.
class UnitEngine : public FileAbrEngine {
 public:
  UnitEngine(const std::vector<uint8_t>& stream, size_t discontinuityAt)
      : FileAbrEngine({}, {}) {
    constexpr size_t kUnit = 7 * 188;
    for (size_t at = 0; at < stream.size(); at += kUnit) {
      auto unit = std::make_shared<AbrDeliveredUnit>();
      unit->storage.assign(stream.begin() + at, stream.begin() + std::min(stream.size(), at + kUnit));
      unit->data = unit->storage.data();
      unit->size = static_cast<uint32_t>(unit->storage.size());
      unit->discontinuity = at == discontinuityAt * 188 ? 1 : 0;
      units_.push_back(std::move(unit));
    }
    auto end = std::make_shared<AbrDeliveredUnit>();
    end->endOfStream = 1;
    units_.push_back(std::move(end));
  }
  bool nextUnit(int32_t track, AbrUnitRef& unit) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (track < 0 || track > 1 || cursor_[track] >= units_.size()) return false;
    // A copy per track: each path writes its re-sync markers into its own chunk.
    unit = std::make_shared<AbrDeliveredUnit>(*units_[cursor_[track]++]);
    unit->data = unit->storage.data();
    return true;
  }
  bool dry(int32_t track) {
    std::lock_guard<std::mutex> hold(lock_);
    return cursor_[track] >= units_.size();
  }

 private:
  std::mutex lock_;
  std::vector<AbrUnitRef> units_;
  size_t cursor_[2] = {0, 0};
};

struct Words {
  uint32_t videoBreaks, audioBreaks, videoMissing, audioMissing, videoFailed, audioFailed;
  bool operator==(const Words&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Words& w) {
  return out << "{breaks " << w.videoBreaks << "/" << w.audioBreaks << ", missing "
             << w.videoMissing << "/" << w.audioMissing << ", failed " << w.videoFailed << "/"
             << w.audioFailed << "}";
}

// The stream through both demux steps until both tracks ran dry; the statistics words then.
Words play(const std::vector<uint8_t>& stream, size_t discontinuityAt = SIZE_MAX) {
  TspStatistics::shared().clear();
  auto engine = std::make_shared<UnitEngine>(stream, discontinuityAt);
  DecoderTables tables;
  tables.h264 = &kVideoOps;
  tables.aac = &kAudioOps;
  TspProcessorFactory previous =
      setTspProcessorFactory([tables] { return makeStreamingProcessorParts(tables); });
  {
    tsptest::RecordingSink sink;
    sink.setEngine(engine);
    TspSession session(TspSessionOwner{0, &sink});
    TspSessionImpl* impl = session.impl();
    impl->setIdlePause([] {});
    auto* router = static_cast<TspDecoderRouter*>(impl->router());
    router->setAudioWaitLimit(std::chrono::milliseconds(0));
    router->start();
    impl->demux()->start(false);
    // Until each track has taken its last unit (the video step then drains the decoder's
    // pictures for as long as the scripted decoder gives some).
    for (int guard = 0; guard < 100000 && !(engine->dry(0) && engine->dry(1)); ++guard) {
      if (!engine->dry(0)) impl->demuxVideo();
      if (!engine->dry(1)) impl->demuxAudio();
    }
    EXPECT_TRUE(engine->dry(0) && engine->dry(1));
    impl->demux()->stop();
  }
  setTspProcessorFactory(previous);
  const TspStatistics& s = TspStatistics::shared();
  return {s.read(TspStatistics::kVideoContinuityBreaks), s.read(TspStatistics::kAudioContinuityBreaks),
          s.read(TspStatistics::kVideoPacketsMissing),   s.read(TspStatistics::kAudioPacketsMissing),
          s.read(TspStatistics::kVideoFailedDeliveries), s.read(TspStatistics::kAudioFailedDeliveries)};
}

using Packets = std::vector<std::vector<uint8_t>>;

uint16_t pidOf(const std::vector<uint8_t>& p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }
bool startsUnit(const std::vector<uint8_t>& p) { return (p[1] & 0x40) != 0; }

class ContinuityStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    TSP_REQUIRE_FIXTURE("demux_h264_aac.ts");
    const std::vector<uint8_t> bytes = tsp_test::readFile(tsp_test::fixturePath("demux_h264_aac.ts"));
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
      packets_.emplace_back(bytes.begin() + at, bytes.begin() + at + 188);
    const nlohmann::json probed = tsp_test::probe("demux_h264_aac");
    for (const auto& s : probed["streams"]) {
      const uint16_t pid = uint16_t(std::stoi(s["id"].get<std::string>(), nullptr, 16));
      (s["codec_type"] == "video" ? videoPid_ : audioPid_) = pid;
    }
  }
  // The index of the `n`th packet of `pid` (from 0).
  size_t packetOf(uint16_t pid, int n) const {
    for (size_t i = 0; i < packets_.size(); ++i)
      if (pidOf(packets_[i]) == pid && n-- == 0) return i;
    ADD_FAILURE() << "no packet of PID " << pid;
    return 0;
  }
  // The index of the `n`th packet of `pid` after packet `from` that carries no PES start and
  // whose successor of the same PID carries none either (the middle of a PES).
  size_t middleOfPes(uint16_t pid, size_t from, int n = 0) const {
    for (size_t i = from; i < packets_.size(); ++i) {
      if (pidOf(packets_[i]) != pid || startsUnit(packets_[i])) continue;
      size_t next = i + 1;
      while (next < packets_.size() && pidOf(packets_[next]) != pid) ++next;
      if (next == packets_.size() || startsUnit(packets_[next])) continue;
      if (n-- == 0) return i;
    }
    ADD_FAILURE() << "no packet in the middle of a PES of PID " << pid;
    return 0;
  }
  static std::vector<uint8_t> join(const Packets& packets) {
    std::vector<uint8_t> out;
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  std::vector<uint8_t> without(std::vector<size_t> drop) const {
    Packets out;
    for (size_t i = 0; i < packets_.size(); ++i)
      if (std::find(drop.begin(), drop.end(), i) == drop.end()) out.push_back(packets_[i]);
    return join(out);
  }
  std::vector<uint8_t> repeating(size_t index) const {
    Packets out = packets_;
    out.insert(out.begin() + static_cast<long>(index) + 1, packets_[index]);
    return join(out);
  }

  Packets packets_;
  uint16_t videoPid_ = 0;
  uint16_t audioPid_ = 0;
};

TEST_F(ContinuityStatistics, TheWholeStreamCountsNothing) {
  EXPECT_EQ(play(join(packets_)), (Words{0, 0, 0, 0, 0, 0}));
}

TEST_F(ContinuityStatistics, ADroppedPacketIsOneBreakWithThePacketsItMisses) {
  const size_t video = middleOfPes(videoPid_, 20);
  const size_t audio = packetOf(audioPid_, 10);
  size_t after = video + 1;
  while (pidOf(packets_[after]) != videoPid_) ++after;
  EXPECT_EQ(play(without({video})), (Words{1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(play(without({video, after})), (Words{1, 0, 2, 0, 0, 0}));
  // The audio frame the missing packet cut fails its scan: one failed delivery.
  EXPECT_EQ(play(without({audio})), (Words{0, 1, 0, 1, 0, 1}));
}

TEST_F(ContinuityStatistics, ARepeatedPacketIsNoBreakOnTheVideoPathAndFifteenMissingOnTheAudio) {
  EXPECT_EQ(play(repeating(middleOfPes(videoPid_, 20))), (Words{0, 0, 0, 0, 0, 0}));
  // The repeated audio bytes reach the assembly (the packet is marked) and fail the frame
  // scan once.
  EXPECT_EQ(play(repeating(packetOf(audioPid_, 10))), (Words{0, 1, 0, 15, 0, 1}));
}

// After a unit with the discontinuity flag the video packets reach the assembly unmarked until
// the loop sees a break, so a break inside a PES fails its delivery (word 14). A repeated packet
// (counter 5 after 5) keeps the path armed: the dropped packet of a later PES still fails.
TEST_F(ContinuityStatistics, ARepeatedVideoPacketKeepsThePathArmed) {
  const size_t start = 40;
  const size_t repeated = middleOfPes(videoPid_, start);
  size_t later = repeated + 1;
  while (!(pidOf(packets_[later]) == videoPid_ && startsUnit(packets_[later]))) ++later;
  const size_t dropped = middleOfPes(videoPid_, later);
  Packets changed;
  for (size_t i = 0; i < packets_.size(); ++i) {
    if (i == dropped) continue;
    changed.push_back(packets_[i]);
    if (i == repeated) changed.push_back(packets_[i]);
  }
  // The unit that carries the flag starts at `start` (units are seven packets).
  const Words w = play(join(changed), start / 7 * 7);
  EXPECT_EQ(w.videoBreaks, 1u) << w;
  EXPECT_EQ(w.videoMissing, 1u) << w;
  EXPECT_EQ(w.videoFailed, 2u) << w;
}

// Packed audio (an ID3 timestamp tag, then ADTS frames): a parse that must pass over bytes that
// are no frame counts in word 15; the parses that only wait for a frame's bytes do not.
TEST(PackedAudioStatistics, OnlyAParseThatPassesOverJunkCounts) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const std::vector<uint8_t> adts = tsp_test::readFile(tsp_test::fixturePath("adts_48k_stereo.aac"));
  std::vector<size_t> starts;
  for (size_t at = 0; at + 7 <= adts.size();) {
    AudioHeaderInfo h;
    if (readAdtsHeader(adts.data() + at, adts.size() - at, &h) != kHeaderOk) break;
    starts.push_back(at);
    at += h.frameLength;
  }
  ASSERT_GT(starts.size(), 20u);
  std::vector<uint8_t> clean = tsp_test::id3Tag(tsp_test::timestampFrame(900000));
  std::vector<uint8_t> damaged = clean;
  clean.insert(clean.end(), adts.begin(), adts.end());
  damaged.insert(damaged.end(), adts.begin(), adts.begin() + long(starts[10]));
  damaged.insert(damaged.end(), 5, 0x00);
  damaged.insert(damaged.end(), adts.begin() + long(starts[10]), adts.end());
  EXPECT_EQ(play(clean).audioFailed, 0u);
  EXPECT_EQ(play(damaged).audioFailed, 1u);
}

}  // namespace
