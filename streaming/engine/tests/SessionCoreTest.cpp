// The production session core without a stream: the three capacities from the record, the
// seek with a reference (kind 2 only), the deliverer the table picks (the track deliverer for
// both engine tables, samples only for fragmented MP4), the stop flags (7 waits for a ticket
// the session answers late, bounded; 0x19 and 0 never wait), the status codes and retry
// question to the table, the reset for a repositioning, and the factory building this core by
// default.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "WaitUntil.h"
#include "bridge/CoreHlsMaker.h"
#include "delivery/TrackDeliverer.h"
#include "engine/AbrConsumer.h"
#include "pipeline/StreamUpdate.h"
#include "base/EpochTime.h"
#include "session/SessionContext.h"
#include "engine/AbrEngineCore.h"
#include "engine/AbrSessionCore.h"
#include "hls/HlsStream.h"
#include "session/AbrSession.h"
#include "session/SessionTask.h"

namespace {

using namespace orbel::abr;

SessionConfiguration completed(SessionConfiguration config) {
  SessionCallbackTable table = transportStreamCallbacks();
  EXPECT_TRUE(completeSessionConfiguration(config, table));
  return config;
}

TEST(SessionCore, CapacitiesComeFromTheRecordWith8999936ForAZeroBufferCapacity) {
  struct Case {
    int32_t buffer, second, third;
    uint32_t expected[3];
  } cases[] = {
      {0, -1, -1, {8999936, 8999936, 8999936}},
      {0, 752, -5, {8999936, 752, 8999936}},
      {1504, -1, 3008, {1504, 1504, 3008}},
  };
  for (const Case& c : cases) {
    SessionConfiguration config;
    config.bufferCapacity = c.buffer;
    config.capacity2 = c.second;
    config.capacity3 = c.third;
    AbrSessionCore core(transportStreamCallbacks(), config);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(core.capacity(i), c.expected[i]) << c.buffer << " " << i;
  }
}

TEST(SessionCore, SeekWithReferenceTakesKind2OnlyAndModeOneClearsIt) {
  AbrSessionCore core(transportStreamCallbacks(), completed({}));
  for (int32_t kind : {0, 1, 3, -2}) {
    EXPECT_EQ(core.seekWithReference(kind, 77), 1);
    EXPECT_EQ(core.pendingSeekValue(), 1000);
    EXPECT_EQ(core.pendingSeekKind(), 0);
  }
  EXPECT_EQ(core.seekWithReference(2, 77), 0);
  EXPECT_EQ(core.pendingSeekValue(), 77);
  EXPECT_EQ(core.pendingSeekKind(), 2);
  core.setModeOne();
  EXPECT_EQ(core.pendingSeekValue(), 1000);
  EXPECT_EQ(core.pendingSeekKind(), 0);
  EXPECT_EQ(core.modes().mode(), 1);
}

TEST(SessionCore, BothEngineTablesGetTheTrackDelivererAndOnlyFragmentedMp4Samples) {
  const HostCallbackTable ts = hostTableOf(transportStreamCallbacks());
  const HostCallbackTable mp4 = hostTableOf(fragmentedMp4Callbacks());
  EXPECT_TRUE(ts.pidFilter);
  EXPECT_TRUE(mp4.pidFilter);
  EXPECT_FALSE(ts.sample);
  EXPECT_TRUE(mp4.sample);
  EXPECT_EQ(ts.positionQuery, transportStreamCallbacks().readOutputClock != nullptr);
  for (const SessionCallbackTable* table : {&transportStreamCallbacks(), &fragmentedMp4Callbacks()}) {
    AbrSessionCore core(*table, completed({}));
    EXPECT_NE(dynamic_cast<TrackDeliverer*>(core.deliverer()), nullptr);
  }
}

// The reset for a repositioning (the session's restart of positioning, through the stream's
// buffer level source, which the core is) empties the rate controller's levels at once.
TEST(SessionCore, TheResetForARepositioningEmptiesTheRateControllersLevels) {
  AbrSessionCore core(transportStreamCallbacks(), SessionConfiguration{});
  core.rateController().addDownloadedMedia(6000);
  core.rateController().setPipelineLevel(3000, 0);
  EXPECT_EQ(core.rateController().downloadedMedia(), 6000);
  BufferLevelSource& levels = core;
  levels.resetForRepositioning();
  EXPECT_EQ(core.rateController().downloadedMedia(), 0);
  EXPECT_EQ(core.rateController().pipelineLevel(), 0);
}

TEST(SessionCore, ModeChangesAnswerChangedAlreadyCurrent) {
  AbrSessionCore core(transportStreamCallbacks(), completed({}));
  EXPECT_EQ(core.changeMode(2), 1);
  EXPECT_EQ(core.modes().mode(), 2);
  EXPECT_NE(core.changeMode(2), 1);  // already current: the base's answer
  core.setModeTwo();
  EXPECT_EQ(core.modes().mode(), 2);
}

// Holds the session's worker inside a task from its making until release().
class HeldWorker {
 public:
  explicit HeldWorker(AbrSession& session) {
    // The task keeps its own share of the release: it may wake after this object is gone.
    session.post(std::make_shared<CallTask>([&entered = entered_, released = released_] {
      entered.set_value();
      released.wait();
    }));
    entered_.get_future().wait();
  }
  void release() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::promise<void> entered_;
};

TEST(SessionCore, StopWithFlags7WaitsForALateTicketAnd0x19And0DoNot) {
  SessionCoreOptions options;
  options.stopWait = std::chrono::milliseconds(20000);  // a guard only
  AbrSessionCore core(transportStreamCallbacks(), completed({}), options);
  // 0: no ticket, final mode 0. 0x19: a ticket that is not waited for, final mode 3.
  core.changeMode(2);
  core.stop(0);
  EXPECT_EQ(core.flushSequencer().issued(), 0u);
  EXPECT_EQ(core.modes().mode(), 0);
  core.stop(0x19);
  EXPECT_EQ(core.flushSequencer().issued(), 1u);
  EXPECT_EQ(core.modes().mode(), 3);

  // 7 while the session's worker is held: the stop returns only after the worker goes on.
  HeldWorker held(core.session());
  std::atomic<bool> opened{false};
  std::atomic<bool> openedAtReturn{false};
  EXPECT_TRUE(testclock::actWhileWaiting(
      [&] {
        core.stop(7);
        openedAtReturn = opened.load();
      },
      [&] {
        opened = true;
        held.release();
      }));
  EXPECT_TRUE(openedAtReturn.load());
  EXPECT_EQ(core.stopTimeouts(), 0u);
  EXPECT_GE(core.flushSequencer().reached(), core.flushSequencer().issued());
  EXPECT_EQ(core.modes().mode(), 0);
}

TEST(SessionCore, AStopTheSessionNeverAnswersEndsAtTheLimitAndIsCounted) {
  SessionCoreOptions options;
  options.stopWait = std::chrono::milliseconds(1);
  options.sessionStopWait = std::chrono::milliseconds(1);
  AbrSessionCore core(transportStreamCallbacks(), completed({}), options);
  HeldWorker held(core.session());
  core.stop(7);  // returns although the worker is held
  EXPECT_EQ(core.stopTimeouts(), 1u);
  held.release();
}

struct TableLog {
  std::vector<int32_t> events, retries;
};
TableLog* gTable = nullptr;

TEST(SessionCore, StatusCodesGoToSlot6AndTheRetryQuestionTo16Or17) {
  TableLog log;
  gTable = &log;
  SessionCallbackTable table = transportStreamCallbacks();
  table.sessionEvent = [](SessionContextPtr, int32_t code) { gTable->events.push_back(code); };
  table.transferFailure16 = [](SessionContextPtr, int32_t code) {
    gTable->retries.push_back(1600 + code);
    return 1;
  };
  table.transferFailure17 = [](SessionContextPtr, int32_t code) {
    gTable->retries.push_back(1700 + code);
    return 0;
  };
  AbrSessionCore core(table, completed({}));
  EXPECT_EQ(core.reportStatus(16), 1);
  EXPECT_EQ(core.reportStatus(23), 0);
  EXPECT_EQ(log.events, (std::vector<int32_t>{16, 23}));
  EXPECT_EQ(log.retries, (std::vector<int32_t>{1616, 1723}));
  gTable = nullptr;
}

std::vector<std::pair<int32_t, int32_t>>* gDurations = nullptr;

TEST(SessionCore, TheStreamsLiveEdgeIsTheEnginesLiveDurationAndTheNearLiveDistanceIsKept) {
  std::vector<std::pair<int32_t, int32_t>> durations;
  gDurations = &durations;
  SessionCallbackTable table = transportStreamCallbacks();
  table.durationUpdate = [](SessionContextPtr, const SessionDurationRecord* r) {
    gDurations->push_back({r->kind, r->durationMs});
    return false;
  };
  AbrSessionCore core(table, completed({}));
  core.liveEdge(6000);
  core.liveEdge(8000);
  EXPECT_EQ(durations, (std::vector<std::pair<int32_t, int32_t>>{{0, 6000}, {0, 8000}}));
  core.nearLive(2000);
  EXPECT_EQ(core.nearLiveDistance(), 2000);
  gDurations = nullptr;
}

struct VariantLog {
  std::vector<std::array<int32_t, 3>> lists;  // per list: count, first bitrate, last bitrate
  std::vector<std::pair<int32_t, int32_t>> playlistRecords;  // target duration, flag
};
VariantLog* gVariants = nullptr;

// The variants a stream tells are the variant list (slot 10), the engine's allowed flags kept
// for the streams' choice while no engine listens; a lone playlist's target duration is the
// playlist record (slot 9) at once, and a list without a video variant is one of rate 0.
TEST(SessionCore, ToldVariantsAreTheVariantListAndALonePlaylistsTargetDurationThePlaylistRecord) {
  VariantLog log;
  gVariants = &log;
  SessionCallbackTable table = transportStreamCallbacks();
  table.variantList = [](SessionContextPtr, SessionVariantEntry* e, int32_t count, int32_t) {
    gVariants->lists.push_back({count, e[0].bitrate, e[count - 1].bitrate});
    for (int32_t i = 0; i < count; ++i) e[i].allowed = e[i].bitrate <= 1000000 ? 1 : 0;
    return true;
  };
  table.playlistInfo = [](SessionContextPtr, const PlaylistRecord* r, int32_t flag) {
    gVariants->playlistRecords.push_back({r != nullptr ? r->targetDurationMs : -1, flag});
  };
  AbrSessionCore core(table, completed({}));
  ASSERT_EQ(core.listener(), nullptr);
  OfferedVariants master;
  master.variants.resize(2);
  master.variants[0].bitrate = 800000;
  master.variants[0].width = 640;
  master.variants[0].height = 360;
  master.variants[1].bitrate = uint64_t{5} << 32;  // beyond the record's 32 bits: clamped
  master.variants[1].width = 1920;
  master.variants[1].height = 1080;
  core.variants(master);
  EXPECT_TRUE(log.playlistRecords.empty());
  EXPECT_TRUE(core.variantAllowed(800000, 640, 360));
  EXPECT_FALSE(core.variantAllowed(INT32_MAX, 1920, 1080));
  EXPECT_TRUE(core.variantAllowed(300000, 320, 180));  // not asked about: allowed

  OfferedVariants lone;
  lone.variants.resize(1);
  lone.targetDurationMs = 6000;
  core.variants(lone);
  OfferedVariants audioOnly;
  core.variants(audioOnly);
  EXPECT_TRUE(core.variantAllowed(INT32_MAX, 1920, 1080));  // the kept answers went
  EXPECT_EQ(log.lists, (std::vector<std::array<int32_t, 3>>{
                           {2, 800000, INT32_MAX}, {1, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(log.playlistRecords, (std::vector<std::pair<int32_t, int32_t>>{{6000, 0}}));
  // The next stream description carries it too.
  core.streamDescription(nullptr, true, false);
  EXPECT_EQ(log.playlistRecords.back(), (std::pair<int32_t, int32_t>{6000, 1}));
  gVariants = nullptr;
}

std::vector<std::string>* gSlots = nullptr;

// The order the engine hears of a playlist through the bridge's HLS maker, as it did when the
// core read the playlist itself: the variant list (slot 10) as the stream is made, a lone
// playlist's target duration (slot 9) right after, the track list (slot 20) at the tune.
TEST(SessionCore, APlaylistsVariantsComeAsItsStreamIsMadeBeforeItsTracks) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> slots;
  } cases[] = {
      {"master",
       "#EXTM3U\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",LANGUAGE=\"en\",URI=\"a.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180,AUDIO=\"a\"\nv0.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"a\"\nv1.m3u8\n",
       {"10:2", "made", "20"}},
      {"lone playlist",
       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
       "#EXTINF:4.0,\ns0.ts\n#EXT-X-ENDLIST\n",
       {"10:1", "9:4000", "made", "20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> slots;
    gSlots = &slots;
    SessionCallbackTable table = transportStreamCallbacks();
    table.variantList = [](SessionContextPtr, SessionVariantEntry*, int32_t count, int32_t) {
      gSlots->push_back("10:" + std::to_string(count));
      return true;
    };
    table.playlistInfo = [](SessionContextPtr, const PlaylistRecord* r, int32_t) {
      gSlots->push_back("9:" + std::to_string(r != nullptr ? r->targetDurationMs : -1));
    };
    table.trackList = [](SessionContextPtr, SessionTrackEntry*, int32_t) {
      gSlots->push_back("20");
      return true;
    };
    SessionCoreOptions options;
    options.hlsMaker = makeCoreHlsFactory;  // the bridge's, whatever the default is now
    AbrSessionCore core(table, completed({}), options);
    const std::vector<uint8_t> body(c.body.begin(), c.body.end());
    MediaStreamRequest request;
    request.manifestUrl = request.resolvedUrl = "http://origin.test/hls/index.m3u8";
    request.body = &body;
    std::shared_ptr<MediaStreamBase> stream = core.mediaStreams().createHlsStream(request);
    ASSERT_NE(stream, nullptr);
    slots.push_back("made");
    ASSERT_EQ(stream->open(0), 2);
    ASSERT_EQ(stream->reload(0), 3);
    EXPECT_EQ(slots, c.slots);
    stream.reset();
    gSlots = nullptr;
  }
}

TEST(SessionCore, TheFirstDescriptionOrCodecConfigurationOfAPositionAsksForModeTwo) {
  struct Asked {
    std::vector<int32_t> playlistFlags;
    int slot21 = 0;
  };
  static Asked* asked = nullptr;
  Asked log;
  asked = &log;
  // Transport streams: the playlist record (slot 9), flagged 1 on a stream's first description.
  SessionCallbackTable ts = transportStreamCallbacks();
  ts.playlistInfo = [](SessionContextPtr, const PlaylistRecord*, int32_t flag) {
    asked->playlistFlags.push_back(flag);
  };
  {
    AbrSessionCore core(ts, completed({}));
    core.streamDescription(nullptr, true, false);
    core.streamDescription(nullptr, false, false);
  }
  EXPECT_EQ(log.playlistFlags, (std::vector<int32_t>{1, 0}));
  // Fragmented MP4: slot 21, once per position.
  SessionCallbackTable mp4 = fragmentedMp4Callbacks();
  mp4.modeTwoRequest = [](SessionContextPtr) { ++asked->slot21; };
  {
    AbrSessionCore core(mp4, completed({}));
    const uint8_t aac[2] = {0x11, 0x90};
    core.codecConfiguration(nullptr, 0, aac);
    core.codecConfiguration(nullptr, 0, aac);
    EXPECT_EQ(log.slot21, 1);
    core.seek(2000, 0);
    core.codecConfiguration(nullptr, 0, aac);
    EXPECT_EQ(log.slot21, 2);
  }
  asked = nullptr;
}

std::atomic<int32_t> gReportedBitrate{0};

TEST(SessionCore, AThroughputSampleReachesTheEngineAsTheStatusRecordsDownloadBitrate) {
  SessionCallbackTable table = transportStreamCallbacks();
  table.statusReport = [](SessionContextPtr, const int32_t* words) {
    gReportedBitrate = words[10];
    return 0;
  };
  AbrSessionCore core(table, completed({}));
  // The restored rate information is the controller's first sample.
  RateInfoRecord record;
  record.throughput = 1234567;
  uint32_t size = sizeof record;
  ASSERT_EQ(core.rateController().setInitialThroughput(&record, &size), 0);
  testclock::waitUntil([] { return gReportedBitrate.load() == 1234567; });
  EXPECT_EQ(gReportedBitrate.load(), 1234567);
}

class DashMaker : public MediaStreamFactory {
 public:
  std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest&) override {
    return nullptr;
  }
  std::shared_ptr<MediaStreamBase> createDashStream(const MediaStreamRequest&) override {
    return nullptr;
  }
};

TEST(SessionCore, DashManifestsAreTakenOnlyWithADashMaker) {
  {
    AbrSessionCore core(transportStreamCallbacks(), completed({}));
    EXPECT_FALSE(core.mediaStreams().acceptsDash());
  }
  int made = 0;
  setDefaultDashMaker([&made](AbrSessionCore&) {
    ++made;
    return std::make_unique<DashMaker>();
  });
  {
    AbrSessionCore core(transportStreamCallbacks(), completed({}));
    EXPECT_TRUE(core.mediaStreams().acceptsDash());
  }
  // A session's own maker comes before the default.
  SessionCoreOptions options;
  int own = 0;
  options.dashMaker = [&own](AbrSessionCore&) {
    ++own;
    return std::make_unique<DashMaker>();
  };
  {
    AbrSessionCore core(transportStreamCallbacks(), completed({}), options);
    EXPECT_TRUE(core.mediaStreams().acceptsDash());
  }
  setDefaultDashMaker(nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(own, 1);
}

// The HLS maker is the one registered (this program registers the bridge's, as the element
// does): a session's own maker comes before it, and without either the session has none.
TEST(SessionCore, HlsStreamsComeFromTheRegisteredMakerOnly) {
  {
    AbrSessionCore core(transportStreamCallbacks(), completed({}));
    EXPECT_NE(dynamic_cast<HlsStreamFactory*>(core.mediaStreams().hlsMaker()), nullptr);
  }
  SessionCoreOptions options;
  int own = 0;
  options.hlsMaker = [&own](AbrSessionCore&) {
    ++own;
    return std::make_unique<DashMaker>();
  };
  {
    AbrSessionCore core(transportStreamCallbacks(), completed({}), options);
    EXPECT_NE(dynamic_cast<DashMaker*>(core.mediaStreams().hlsMaker()), nullptr);
  }
  EXPECT_EQ(own, 1);
  setDefaultHlsMaker(nullptr);
  {
    AbrSessionCore core(transportStreamCallbacks(), completed({}));
    EXPECT_EQ(core.mediaStreams().hlsMaker(), nullptr);
    const std::vector<uint8_t> body = {'#', 'E', 'X', 'T', 'M', '3', 'U', '\n'};
    MediaStreamRequest request;
    request.body = &body;
    EXPECT_EQ(core.mediaStreams().createHlsStream(request), nullptr);
  }
  installCoreHlsMaker();
}

TEST(SessionCore, AnEngineMakesTheProductionCoreWhenNoCreatorIsSet) {
  SessionFactory::instance().setCreator(nullptr);
  AbrEngineCore engine(ElementCallbacks{});
  SessionConfiguration config;
  SessionHolder holder =
      SessionFactory::instance().create(transportStreamCallbacks(), config, false);
  EXPECT_NE(dynamic_cast<AbrSessionCore*>(holder.session()), nullptr);
  holder.release();
  SessionFactory::instance().setCreator(nullptr);
}

// What the session core passes on to its session, read back from the session's context on its
// worker (the session is idle without an address: the requests only store what they bring).
TEST(SessionCore, TheSeekBoundsSeekToTimeAndQueryOnlyTuneReachTheSession) {
  AbrSessionCore core(transportStreamCallbacks(), completed({}));
  struct Seen {
    uint64_t lower = 0, upper = 0, target = 0;
    int32_t mode = -1;
    bool queryOnly = false;
    std::string address;
  };
  auto read = [&core] {
    std::promise<Seen> seen;
    core.session().post(std::make_shared<CallTask>([&core, &seen] {
      SessionContext& c = core.session().stateMachine().context();
      Seen s;
      s.lower = c.times[0];
      s.upper = c.times[1];
      if (c.pendingSeek) {
        s.target = c.pendingSeek->targetTime;
        s.mode = c.pendingSeek->mode;
      }
      s.queryOnly = c.queryOnly;
      s.address = c.manifestAddress;
      seen.set_value(s);
    }));
    return seen.get_future().get();
  };
  const std::string lower = "2026-01-01T00:00:00Z", upper = "2026-01-01T01:00:00.500Z";
  core.setSeekBounds(lower.data(), lower.size(), upper.data(), upper.size());
  core.seekToTime(27000000);
  Seen s = read();
  EXPECT_EQ(s.lower, EpochTime::fromDateText(lower).raw());
  EXPECT_EQ(s.upper, EpochTime::fromDateText(upper).raw());
  EXPECT_EQ(s.upper - s.lower, 3600500u);
  EXPECT_EQ(s.target, 27000000u);
  EXPECT_EQ(s.mode, 2);
  // A text that is no date-time is no bound; bounds out of order are none.
  const std::string junk = "yesterday";
  core.setSeekBounds(junk.data(), junk.size(), upper.data(), upper.size());
  EXPECT_EQ(read().lower, kNoTime);
  core.setSeekBounds(upper.data(), upper.size(), lower.data(), lower.size());
  s = read();
  EXPECT_EQ(s.lower, kNoTime);
  EXPECT_EQ(s.upper, kNoTime);
  // A query-only tune (the address is unreachable: the tune fails later, as it may).
  EXPECT_TRUE(core.queryUrl("http://127.0.0.1:9/nothing.m3u8"));
  s = read();
  EXPECT_TRUE(s.queryOnly);
  EXPECT_EQ(s.address, "http://127.0.0.1:9/nothing.m3u8");
}

struct FilterLog {
  std::vector<std::pair<uint16_t, int32_t>> handed;  // identifier, type
  int calls = 0;
};
FilterLog* gFilter = nullptr;

TEST(SessionCore, TheStreamFilterLeavesOutTheKindsItsSwitchesTurnOn) {
  FilterLog log;
  gFilter = &log;
  SessionCallbackTable table = transportStreamCallbacks();
  table.trackList = [](SessionContextPtr, SessionTrackEntry* entries, int32_t count) {
    ++gFilter->calls;
    for (int32_t i = 0; i < count; ++i) {
      gFilter->handed.push_back({entries[i].identifier, static_cast<int32_t>(entries[i].type)});
      entries[i].selected = 1;  // the engine takes every entry it is given
    }
    return true;
  };
  auto streams = [] {
    std::vector<TrackDescriptor> list(3);
    list[0].id = 0x100, list[0].kind = 1;
    list[1].id = 0x101, list[1].kind = 0, list[1].selected = 1;
    list[2].id = 0x102, list[2].kind = 2, list[2].selected = 1;
    return list;
  };
  struct Case {
    int32_t kind0, kind2;
    std::vector<uint16_t> handed;
    std::vector<int32_t> selected;
  };
  const Case cases[] = {{0, 0, {0x100, 0x101, 0x102}, {1, 1, 1}},
                        {1, 0, {0x100, 0x102}, {1, 0, 1}},
                        {0, 1, {0x100, 0x101}, {1, 1, 0}},
                        {1, 1, {0x100}, {1, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind0) + " " + std::to_string(c.kind2));
    SessionConfiguration config;
    config.filterKind0 = c.kind0;
    config.filterKind2 = c.kind2;
    AbrSessionCore core(table, completed(config));
    std::vector<TrackDescriptor> list = streams();
    log.handed.clear();
    core.filterStreams(list);
    std::vector<uint16_t> handed;
    for (const auto& [id, type] : log.handed) handed.push_back(id);
    EXPECT_EQ(handed, c.handed);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].selected, c.selected[i]) << i;
  }
  // Nothing left after the filter: the engine is still asked, with no entries.
  SessionConfiguration config;
  config.filterKind0 = 1;
  AbrSessionCore core(table, completed(config));
  std::vector<TrackDescriptor> audioOnly(1);
  audioOnly[0].kind = 0;
  audioOnly[0].selected = 1;
  log.handed.clear();
  log.calls = 0;
  core.filterStreams(audioOnly);
  EXPECT_EQ(log.calls, 1);
  EXPECT_TRUE(log.handed.empty());
  EXPECT_EQ(audioOnly[0].selected, 0);
  gFilter = nullptr;
}

// The streams' track lists (HLS renditions, DASH tracks through the same listener) pass the
// filter: with the engine's record every rendition reaches the engine's choice and the audio
// it picks is enabled; a switch that is on keeps its kind from the engine and disabled.
TEST(SessionCore, RenditionListsPassTheStreamFilterOnTheirWayToTheEngine) {
  FilterLog log;
  gFilter = &log;
  SessionCallbackTable table = transportStreamCallbacks();
  table.trackList = [](SessionContextPtr, SessionTrackEntry* entries, int32_t count) {
    ++gFilter->calls;
    for (int32_t i = 0; i < count; ++i) {
      gFilter->handed.push_back({entries[i].identifier, static_cast<int32_t>(entries[i].type)});
      entries[i].selected = 1;
    }
    return true;
  };
  auto renditions = [] {
    std::vector<RenditionDescription> list(2);
    list[0].type = 0, list[0].name = "English", list[0].language = "en";
    list[1].type = 2, list[1].name = "Deutsch", list[1].language = "de";
    return list;
  };
  struct Case {
    int32_t kind0, kind2;
    std::vector<std::pair<uint16_t, int32_t>> handed;
    bool audio, subtitles;
  };
  using Handed = std::vector<std::pair<uint16_t, int32_t>>;
  const Handed all = {{kVideoTrackIdentifier, 1},
                      {kFirstRenditionIdentifier, 0},
                      {kFirstRenditionIdentifier + 1, 2}};
  const Handed noAudio = {{kVideoTrackIdentifier, 1}, {kFirstRenditionIdentifier + 1, 2}};
  const Handed videoOnly = {{kVideoTrackIdentifier, 1}};
  const Case cases[] = {
      {0, 0, all, true, true}, {1, 0, noAudio, false, true}, {1, 1, videoOnly, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind0) + " " + std::to_string(c.kind2));
    SessionConfiguration config;
    config.filterKind0 = c.kind0;
    config.filterKind2 = c.kind2;
    AbrSessionCore core(table, completed(config));
    std::vector<RenditionDescription> list = renditions();
    log.handed.clear();
    log.calls = 0;
    core.renditionList(list);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.handed, c.handed);
    EXPECT_EQ(list[0].enabled, c.audio);
    EXPECT_EQ(list[1].enabled, c.subtitles);
  }
  gFilter = nullptr;
}

struct StatusWords {
  std::mutex lock;
  std::vector<std::array<int32_t, 17>> records;
};
StatusWords* gStatus = nullptr;

// The streams' statistics updates travel to the delivery thread, which applies them: a new
// boundary (the bitrate of the variant whose segment comes next) publishes the status record
// with it and the stream value; the fill level of the lanes is taken at each publication.
TEST(SessionCore, TheStreamsStatisticsUpdatesReachTheStatusRecordWithTheFillLevel) {
  StatusWords status;
  gStatus = &status;
  SessionCallbackTable table = transportStreamCallbacks();
  table.statusReport = [](SessionContextPtr, const int32_t* words) {
    std::lock_guard hold(gStatus->lock);
    std::array<int32_t, 17> w{};
    std::copy(words, words + 17, w.begin());
    gStatus->records.push_back(w);
    return 0;
  };
  AbrConsumerImpl engine(ElementCallbacks{});
  auto buffer = std::make_shared<MediaBuffer>();
  buffer->size = 2500;
  buffer->data = static_cast<uint8_t*>(std::malloc(buffer->size));
  ASSERT_TRUE(engine.lanes().push(0, buffer));
  SessionConfiguration config;
  config.context = &engine;
  config.bufferCapacity = 10000;
  {
    AbrSessionCore core(table, completed(config));
    core.deliver(makeStreamValue(4242));
    core.deliver(makeByteAdjustment(1500));
    core.deliver(makeBoundary(777000));
    const bool seen = testclock::waitUntil([&] {
      std::lock_guard hold(status.lock);
      for (const auto& w : status.records)
        if (w[10] == 777000) return true;
      return false;
    });
    ASSERT_TRUE(seen);
    {
      std::lock_guard hold(status.lock);
      const auto& w = status.records.back();
      EXPECT_EQ(w[15], 4242);  // the stream value
      EXPECT_EQ(w[0], 1500);   // the byte adjustment
    }
    const uint64_t held =
        engine.lanes().queue(0).queuedBytes() + engine.lanes().queue(1).queuedBytes();
    EXPECT_EQ(core.fillLevelPercent(), uint32_t(held * 100 / 10000));
    EXPECT_GE(core.fillLevelPercent(), 25u);
    core.setListener(nullptr);
  }  // the core (its deliverer's last, zeroed record included) goes before the log
  gStatus = nullptr;
}

}  // namespace
