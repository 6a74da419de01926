// Arbitrary units through a session's demux steps and decoder feeding, with scripted
// decoders: the first byte picks the program announced in front (H.264 + AAC, MPEG-2 + MPEG
// audio, H.264 + AC-3), whether the units are flagged raw elementary streams, and the unit
// size; the rest is served on both tracks, and the two steps alternate until both run dry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "TsBuilder.h"
#include "tsp/EsDemux.h"
#include "tsp/TsDemuxSteps.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspSession.h"
#include "tsp/TspSessionImpl.h"
#include "tsptest/RecordingSink.h"

namespace {

using namespace orbel::tsp;

int32_t fuzzCreate(DecoderInstance* out, const DecoderCreateParams*) {
  static int instance;
  *out = &instance;
  return 0;
}
int32_t fuzzZero(DecoderInstance) { return 0; }
int32_t fuzzDecode(DecoderInstance, const uint8_t* data, int32_t size, DecodeUnitInfo, uint8_t) {
  // Touch every byte the feeding hands over.
  volatile uint8_t sink = 0;
  for (int32_t i = 0; i < size; ++i) sink = sink ^ data[i];
  return 0;
}
int32_t fuzzSamples(DecoderInstance, uint8_t*, int32_t*, int64_t* pts) {
  if (pts) *pts = 1234;
  return 0;
}
int32_t fuzzPicture(DecoderInstance, uint8_t*, int32_t*, DecodeUnitInfo* d, int32_t, int32_t,
                    int32_t, uint8_t*, int32_t* captions) {
  if (captions) *captions = 0;
  if (d) d->hasDescription = 0;
  return 0;
}
int32_t fuzzControl(DecoderInstance, ProgramEvent* e) {
  if (e && e->kind == ProgramEventKind::AudioFormat) {
    e->audio.sampleRate = 48000;
    e->audio.channels = 2;
  }
  return 0;
}
constexpr DecoderOps kVideo = {fuzzCreate, fuzzZero, fuzzPicture, nullptr,    fuzzZero,
                               fuzzZero,   nullptr,  fuzzControl, fuzzDecode};
constexpr DecoderOps kAudio = {fuzzCreate, fuzzZero, nullptr,     fuzzSamples, fuzzZero,
                               fuzzZero,   nullptr,  fuzzControl, fuzzDecode};

// Serves the same units on both tracks, each with its own cursor.
class MemoryEngine : public AbrEngine {
 public:
  std::vector<std::vector<uint8_t>> units;
  bool raw = false;
  size_t cursor[2] = {0, 0};
  bool setUrl(const std::string&, int32_t& start) override {
    start = 0;
    return true;
  }
  int32_t duration() override { return 0; }
  int32_t position() override { return 0; }
  int32_t seek(int32_t t) override { return t; }
  int32_t durationStatus() override { return 0; }
  int32_t currentVariantIndex() override { return -1; }
  int32_t qualityIbs() override { return 0; }
  int32_t qualityDb() override { return 0; }
  int32_t qualitySblMs() override { return 0; }
  int32_t qualityAb() override { return 0; }
  void setAudioLanguage(const std::string&) override {}
  void setSubtitleLanguage(const std::string&) override {}
  void clearSubtitleLanguage() override {}
  void setHighThreshold(const AbrThreshold&) override {}
  void setLowThreshold(const AbrThreshold&) override {}
  void setMaxTuningTime(int32_t) override {}
  void setStartPosition(int32_t) override {}
  void setPersistency(bool) override {}
  void applyStateZero() override {}
  void applyStateOne() override {}
  void setCurrentPts(uint32_t, uint32_t) override {}
  bool nextUnit(int32_t track, AbrUnitRef& unit) override {
    if (track < 0 || track > 1 || cursor[track] > units.size()) return false;
    auto u = std::make_shared<AbrDeliveredUnit>();
    if (cursor[track] == units.size()) {
      u->endOfStream = 1;  // a last, empty unit
    } else {
      u->storage = units[cursor[track]];
      u->data = u->storage.data();
      u->size = static_cast<uint32_t>(u->storage.size());
      u->rawElementaryStream = raw ? 1 : 0;
    }
    ++cursor[track];
    unit = std::move(u);
    return true;
  }
  void returnUnit(int32_t, AbrUnitRef) override {}
  void reportStarvation() override {}
};

tsp_test::Bytes program(uint8_t choice) {
  static const uint8_t kSets[3][2] = {{0x1B, 0x0F}, {0x02, 0x03}, {0x1B, 0x81}};
  const uint8_t* types = kSets[choice % 3];
  tsp_test::Bytes body = {0xE1, 0x00, 0xF0, 0x00};
  for (int i = 0; i < 2; ++i) body.insert(body.end(), {types[i], 0xE1, uint8_t(i), 0xF0, 0x00});
  tsp_test::Bytes all =
      tsp_test::packet(0, true, tsp_test::section(0x00, 1, {0x00, 0x01, 0xF0, 0x00}), 0);
  const tsp_test::Bytes pmt = tsp_test::packet(0x1000, true, tsp_test::section(0x02, 1, body), 0);
  all.insert(all.end(), pmt.begin(), pmt.end());
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t unitSize = (static_cast<size_t>(data[1]) + 1) * 47;
  data += 2;
  size -= 2;
  auto engine = std::make_shared<MemoryEngine>();
  engine->raw = (mode & 0x80) != 0;
  std::vector<uint8_t> stream;
  if (!engine->raw) stream = program(mode & 0x7F);
  stream.insert(stream.end(), data, data + size);
  for (size_t at = 0; at < stream.size(); at += unitSize)
    engine->units.emplace_back(stream.begin() + at,
                               stream.begin() + std::min(stream.size(), at + unitSize));

  DecoderTables tables;
  tables.h264 = &kVideo;
  tables.mpegVideo = &kVideo;
  tables.aac = &kAudio;
  tables.ac3 = &kAudio;
  tables.mpegAudio = &kAudio;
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
    bool videoDry = false, audioDry = false;
    for (int guard = 0; guard < 4096 && !(videoDry && audioDry); ++guard) {
      if (!videoDry) videoDry = impl->demuxVideo() != 0 && engine->cursor[0] > engine->units.size();
      if (!audioDry) audioDry = impl->demuxAudio() != 0 && engine->cursor[1] > engine->units.size();
    }
    impl->demux()->stop();
  }
  setTspProcessorFactory(previous);
  return 0;
}
