#include "tsp/TspSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tsp/FileAbrEngine.h"
#include "tsp/TspSessionImpl.h"
#include "tsptest/RecordingSink.h"
#include "tsptest/SyntheticSteps.h"

namespace {

// An engine whose units the test lines up.
class QueueEngine : public FileAbrEngine {
 public:
  QueueEngine() : FileAbrEngine({}, {}) {}
  void push(int32_t track, AbrUnitRef unit) {
    std::lock_guard<std::mutex> hold(lock_);
    units_[track].push_back(std::move(unit));
  }
  bool nextUnit(int32_t track, AbrUnitRef& unit) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (units_[track].empty()) return false;
    unit = units_[track].front();
    units_[track].erase(units_[track].begin());
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<AbrUnitRef> units_[2];
};

AbrUnitRef mediaUnit(int32_t identifier, uint8_t kind = 0) {
  auto unit = std::make_shared<AbrDeliveredUnit>();
  unit->info.identifier = identifier;
  unit->info.kind = kind;
  return unit;
}

class Session : public ::testing::Test {
 protected:
  std::shared_ptr<tsptest::SyntheticScript> script_ = std::make_shared<tsptest::SyntheticScript>();
  tsptest::SyntheticProcessor processor_{script_};
  tsptest::RecordingSink sink_;
  std::shared_ptr<QueueEngine> engine_ = std::make_shared<QueueEngine>();
};

TEST_F(Session, StopWithoutARouterFails) {
  auto previous = setTspProcessorFactory([] {
    TspProcessorParts parts;
    parts.demux = std::make_unique<BasicEsDemux>();
    return parts;
  });
  {
    TspSession session(TspSessionOwner{0, &sink_});
    EXPECT_EQ(session.stop(), -1);
    EXPECT_EQ(session.setOutputFormat(outputDescriptorFor(3, 16, 16)), -1);
  }
  setTspProcessorFactory(std::move(previous));
}

TEST_F(Session, ConsecutiveSessionsGetConsecutiveNames) {
  TspSession a(TspSessionOwner{0, &sink_});
  TspSession b(TspSessionOwner{0, &sink_});
  const std::string prefix = "TspSession-";
  const auto number = [&](const TspSession& s) {
    return std::stoul(s.impl()->name().substr(prefix.size()));
  };
  EXPECT_EQ(number(b), number(a) + 1);
}

TEST_F(Session, StartFlushAndStopDriveTheDemuxRunState) {
  TspSession session(TspSessionOwner{0, &sink_});
  BasicEsDemux* demux = processor_.lastDemux();
  ASSERT_NE(demux, nullptr);
  EXPECT_EQ(demux->runState(), DemuxRunState::Running);  // started at construction
  session.flush(false);
  EXPECT_EQ(demux->runState(), DemuxRunState::Flushing);
  session.start(true, true);
  EXPECT_EQ(demux->runState(), DemuxRunState::Running);
  EXPECT_TRUE(demux->lastStartAfterSeek());
  EXPECT_EQ(session.stop(), 0);
  EXPECT_EQ(demux->runState(), DemuxRunState::Stopped);
  session.setAudioLanguage("spa");
  session.setColorspace(6);
  EXPECT_EQ(demux->audioLanguage(), "spa");
  EXPECT_EQ(demux->colorspace(), 6);
}

TEST_F(Session, TheFrameSizeFollowsTheColourSpace) {
  TspSession session(TspSessionOwner{0, &sink_});
  ProgramEvent event;
  event.kind = ProgramEventKind::VideoFormat;
  event.video = tsptest::videoFormat(1280, 720);
  session.impl()->onProgramEvent(0x100, event);
  for (auto [code, bytes] : {std::pair{6, 3686400}, std::pair{2, 1843200}, std::pair{3, 1382400}}) {
    session.setColorspace(code);
    VideoFormatInfo format;
    ASSERT_EQ(session.videoFormatAlternate(format), 0);
    EXPECT_EQ(format.frameBytes, bytes) << code;
    const OutputDescriptor d = outputDescriptorFor(code, 1280, 720);
    EXPECT_EQ(d, (OutputDescriptor{code, 1280, 720, bytes}));
  }
  VideoFormatInfo none;
  EXPECT_EQ(session.videoFormat(none), -1);  // no decoded picture yet
  AudioFormatInfo audio;
  EXPECT_EQ(session.audioFormat(audio), -1);
}

TEST_F(Session, UnitFlagsReachTheDemux) {
  sink_.setEngine(engine_);
  TspSession session(TspSessionOwner{0, &sink_});
  BasicEsDemux* demux = processor_.lastDemux();
  auto flagged = mediaUnit(0, 5);
  flagged->discontinuity = 1;
  engine_->push(1, flagged);
  auto raw = mediaUnit(0);
  raw->rawElementaryStream = 1;
  engine_->push(0, raw);
  auto control = std::make_shared<AbrDeliveredUnit>();
  control->type = AbrUnitType::Control;
  control->info.controlWord = 77;
  engine_->push(0, control);
  AbrUnitRef unit;
  ASSERT_TRUE(session.impl()->takeUnit(1, unit));
  EXPECT_EQ(demux->discontinuities(), 1);
  EXPECT_EQ(demux->inputHint(), 5);
  ASSERT_TRUE(session.impl()->takeUnit(0, unit));
  EXPECT_TRUE(demux->rawStreams());
  ASSERT_TRUE(session.impl()->takeUnit(0, unit));
  EXPECT_EQ(session.impl()->controlWord(0), 77u);
  EXPECT_FALSE(session.impl()->takeUnit(0, unit));
  EXPECT_EQ(unit, nullptr);
}

// The audio handling resets when the rendition's identifier changes, not on every unit that
// carries one.
TEST_F(Session, OnlyAChangeOfTheAudioIdentifierResetsAudio) {
  sink_.setEngine(engine_);
  TspSession session(TspSessionOwner{0, &sink_});
  BasicEsDemux* demux = processor_.lastDemux();
  for (int32_t id : {3, 3, 3, 0, 4, 4, 3}) engine_->push(1, mediaUnit(id));
  AbrUnitRef unit;
  while (session.impl()->takeUnit(1, unit)) {}
  EXPECT_EQ(demux->audioResets(), 3);  // 3, then 4, then 3 again
  EXPECT_EQ(session.impl()->trackInfo(1).identifier, 3);
}

TEST_F(Session, StarvationIsReportedOncePerDrySpell) {
  sink_.setEngine(engine_);
  TspSession session(TspSessionOwner{0, &sink_});
  int pauses = 0;
  session.impl()->setIdlePause([&] { pauses++; });
  AbrUnitRef unit;
  EXPECT_FALSE(session.impl()->fetchUnit(0, unit));
  EXPECT_FALSE(session.impl()->fetchUnit(1, unit));
  EXPECT_FALSE(session.impl()->fetchUnit(0, unit));
  EXPECT_EQ(sink_.starvations(), 1);
  EXPECT_EQ(engine_->starvationReports(), 1u);
  EXPECT_EQ(pauses, 3);
  engine_->push(0, mediaUnit(0));
  EXPECT_TRUE(session.impl()->fetchUnit(0, unit));
  EXPECT_FALSE(session.impl()->starving());
  EXPECT_FALSE(session.impl()->fetchUnit(0, unit));
  EXPECT_EQ(sink_.starvations(), 2);
}

// Without an injected pause, a dry fetch waits on the engine for the track's next unit, from
// the arrivals count read before the fetch (a unit coming between the two ends the wait).
TEST_F(Session, ADryFetchWaitsForTheTracksNextUnitFromTheCountBeforeIt) {
  struct Wait {
    int32_t track;
    uint32_t seen;
    int32_t limitMs;
  };
  struct WaitingEngine : QueueEngine {
    uint32_t arrivals[2] = {7, 40};
    std::vector<Wait> waits;
    uint32_t unitArrivals(int32_t track) override { return arrivals[track]++; }
    bool waitForUnit(int32_t track, uint32_t seen, int32_t limitMs) override {
      waits.push_back({track, seen, limitMs});
      return true;
    }
  };
  auto engine = std::make_shared<WaitingEngine>();
  sink_.setEngine(engine);
  TspSession session(TspSessionOwner{0, &sink_});
  AbrUnitRef unit;
  EXPECT_FALSE(session.impl()->fetchUnit(1, unit));
  EXPECT_FALSE(session.impl()->fetchUnit(0, unit));
  engine->push(0, mediaUnit(0));
  EXPECT_TRUE(session.impl()->fetchUnit(0, unit));  // a unit there: no wait
  ASSERT_EQ(engine->waits.size(), 2u);
  EXPECT_EQ(engine->waits[0].track, 1);
  EXPECT_EQ(engine->waits[0].seen, 40u);
  EXPECT_EQ(engine->waits[1].track, 0);
  EXPECT_EQ(engine->waits[1].seen, 7u);
  for (const Wait& w : engine->waits) EXPECT_EQ(w.limitMs, TspSessionImpl::kIdlePauseMs);
  EXPECT_EQ(sink_.starvations(), 1);
}

TEST_F(Session, BusinessRulesComeFromTheSource) {
  struct Source : AbrBusinessRulesSource {
    std::string text() const override { return "rules"; }
  };
  TspSession session(TspSessionOwner{0, &sink_});
  EXPECT_EQ(session.businessRules(), "");
  session.setBusinessRulesSource(std::make_shared<Source>());
  EXPECT_EQ(session.businessRules(), "rules");
  session.impl()->addDroppedFrames(3);
  EXPECT_EQ(session.droppedFrames(), 3);
  EXPECT_EQ(session.element(), &sink_);
}

TEST(FileAbrEngine, ServesTheFileOnBothTracksAndClipsSeeks) {
  const std::string path = ::testing::TempDir() + "/units.ts";
  {
    std::vector<uint8_t> bytes(188 * 10, 0x47);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  FileAbrEngine::Options options;
  options.unitSize = 188 * 4;
  options.durationMs = 3000;
  options.startPositionMs = 1000;
  options.discontinuityAtUnit = 1;
  FileAbrEngine engine({}, options);
  int32_t start = -1;
  EXPECT_FALSE(engine.setUrl(path + ".missing", start));
  ASSERT_TRUE(engine.setUrl("file://" + path, start));
  EXPECT_EQ(start, 1000);
  std::vector<uint32_t> sizes;
  AbrUnitRef unit;
  while (engine.nextUnit(0, unit)) {
    sizes.push_back(unit->size);
    if (sizes.size() == 2) EXPECT_EQ(unit->discontinuity, 1);
    if (unit->endOfStream) EXPECT_EQ(unit->size, 0u);
    engine.returnUnit(0, unit);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{752, 752, 376, 0}));
  EXPECT_EQ(engine.returnedUnits(0), 4u);
  ASSERT_TRUE(engine.nextUnit(1, unit));  // the audio track has its own cursor
  EXPECT_EQ(unit->size, 752u);
  EXPECT_EQ(engine.seek(-5), 0);
  EXPECT_EQ(engine.seek(99999), 3000);
  EXPECT_EQ(engine.position(), 3000);
}

// ffprobe's packet sizes of a file, in order.
std::vector<uint32_t> packetSizesOf(const std::string& path) {
  std::vector<uint32_t> sizes;
  FILE* pipe = popen(("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return sizes;
  char line[64];
  while (std::fgets(line, sizeof line, pipe) != nullptr) sizes.push_back(uint32_t(std::strtoul(line, nullptr, 10)));
  if (pclose(pipe) != 0) sizes.clear();
  return sizes;
}

// Raw elementary streams: each track serves its own file, one H.264 access unit or one ADTS
// frame per unit, where ffmpeg's parsers cut them, each with its start time.
TEST(FileAbrEngine, ServesRawStreamsInAccessUnitsAndFramesWithTheirTimes) {
  const std::string h264 = ::testing::TempDir() + "/units.h264";
  const std::string aac = ::testing::TempDir() + "/units.aac";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                         "testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -preset veryfast "
                         "-bf 0 -g 12 -f h264 '" + h264 + "'").c_str()), 0);
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                         "sine=frequency=440:sample_rate=44100:duration=1 -c:a aac -ac 2 -f adts '" +
                         aac + "'").c_str()), 0);
  const std::vector<uint32_t> pictures = packetSizesOf(h264);
  const std::vector<uint32_t> frames = packetSizesOf(aac);
  ASSERT_EQ(pictures.size(), 25u);
  ASSERT_GT(frames.size(), 40u);
  FileAbrEngine::Options options;
  options.rawElementaryStream = true;
  options.trackFiles[1] = aac;
  options.cut[0] = FileAbrEngine::UnitCut::H264AccessUnits;
  options.cut[1] = FileAbrEngine::UnitCut::AdtsFrames;
  options.firstTicks = 900;
  FileAbrEngine engine({}, options);
  int32_t start = 0;
  ASSERT_TRUE(engine.setUrl(h264, start));
  struct Want {
    int32_t track;
    const std::vector<uint32_t>* sizes;
    int64_t ticksAt3;  // the fourth unit's start
  };
  for (const Want& want : {Want{0, &pictures, 900 + 3 * 3600}, Want{1, &frames, 900 + 3 * 1024 * 90000 / 44100}}) {
    std::vector<uint32_t> sizes;
    AbrUnitRef unit;
    while (engine.nextUnit(want.track, unit) && !unit->endOfStream) {
      EXPECT_EQ(unit->rawElementaryStream, 1);
      ASSERT_TRUE(unit->timingRecord);
      EXPECT_EQ(unit->timingRecord->hasStart, 1u);
      if (sizes.size() == 0) EXPECT_EQ(unit->timingRecord->startTime, 900);
      if (sizes.size() == 3) EXPECT_EQ(unit->timingRecord->startTime, want.ticksAt3);
      sizes.push_back(unit->size);
    }
    EXPECT_EQ(sizes, *want.sizes) << "track " << want.track;
  }
  // A file that is not ADTS on a track cut into ADTS frames is refused.
  options.trackFiles[1] = h264;
  FileAbrEngine refusing({}, options);
  EXPECT_FALSE(refusing.setUrl(h264, start));
}

}  // namespace
