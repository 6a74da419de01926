// The production session core without a stream: the three capacities from the record, the
// seek with a reference (kind 2 only), the deliverer the table picks (the track deliverer for
// both engine tables, samples only for fragmented MP4), the stop flags (7 waits for a ticket
// the session answers late, bounded; 0x19 and 0 never wait), the status codes and retry
// question to the table, and the factory building this core by default.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "delivery/TrackDeliverer.h"
#include "engine/AbrEngineCore.h"
#include "engine/AbrSessionCore.h"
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
  std::thread stopper([&] {
    core.stop(7);
    openedAtReturn = opened.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  opened = true;
  held.release();
  stopper.join();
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
  for (int i = 0; i < 4000 && gReportedBitrate.load() != 1234567; ++i)  // a guard, not a measure
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

}  // namespace
