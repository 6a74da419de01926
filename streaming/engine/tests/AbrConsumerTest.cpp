// The engine's side of the session's reports: variant filtering by the thresholds, track
// choice by default mark and name, publication only once both lists are known, transfer
// failures per stream mode, durations, item states over the lanes, and the media slots: lane
// choice, fragment identifiers, discontinuities, timed markers and the subtitle time stamp.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/AbrConsumer.h"

namespace {

using namespace orbel::abr;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

struct ElementLog {
  std::vector<MoxStatus> statuses;
  std::vector<std::string> tracks;
  std::vector<int32_t> durations, bitrates, positions, played;
  std::vector<std::string> subtitleTimes, subtitleTexts, subtitleLanguages;
  ElementCallbacks callbacks() {
    ElementCallbacks c;
    c.errorStatus = [this](const MoxStatus& s) { statuses.push_back(s); };
    c.tracksInfo = [this](const std::string& t) {
      tracks.push_back(t);
      return true;
    };
    c.duration = [this](int32_t d) { durations.push_back(d); };
    c.downloadBitrate = [this](int32_t b) { bitrates.push_back(b); };
    c.audioChangePosition = [this](int32_t p) { positions.push_back(p); };
    c.playedBitrate = [this](int32_t b) { played.push_back(b); };
    c.subtitle = [this](const std::string& time, const uint8_t* data, size_t size,
                        const std::string& language) {
      subtitleTimes.push_back(time);
      subtitleTexts.emplace_back(reinterpret_cast<const char*>(data), size);
      subtitleLanguages.push_back(language);
    };
    return c;
  }
};

SessionTrackEntry track(uint16_t id, SessionTrackType type, const char* language, const char* name,
                        uint8_t flags = 0) {
  SessionTrackEntry e;
  e.identifier = id;
  e.type = type;
  std::strncpy(e.language, language, 3);
  e.name = name;
  e.flags = flags;
  return e;
}

TEST(AbrConsumer, VariantsAreFilteredByTheThresholdsExceptInStreamModeThree) {
  struct Case {
    const char* name;
    int32_t mode;
    EngineThreshold low, high;
    std::vector<int32_t> allowed;
  };
  const std::vector<Case> cases = {
      {"no bounds", 1, {}, {}, {1, 1, 1, 1}},
      {"bitrate window", 1, {500, 0, 0, 1}, {1500, 0, 0, 1}, {0, 1, 1, 1}},
      {"height bound", 1, {}, {0, 0, 480, 1}, {1, 1, 0, 1}},
      {"mode 3 ignores them", 3, {100000, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementLog log;
    AbrConsumerImpl consumer(log.callbacks());
    consumer.setStreamMode(c.mode);
    consumer.setThresholds(c.low, c.high);
    // The last variant has bitrate 0 and no size: it passes every bound.
    SessionVariantEntry v[4] = {
        {0, 400, 320, 180}, {0, 800, 640, 360}, {0, 1500, 1280, 720}, {0, 0, 0, 0}};
    EXPECT_FALSE(consumer.variantList(v, 4));  // allowed, but nothing published yet
    std::vector<int32_t> allowed;
    for (auto& e : v) allowed.push_back(e.allowed);
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_TRUE(log.statuses.empty());
    EXPECT_TRUE(log.tracks.empty());  // no track list yet
  }
}

TEST(AbrConsumer, NoAllowedVariantReportsAndPublishesNothing) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  SessionTrackEntry t[] = {track(256, SessionTrackType::Video, "", "v")};
  consumer.trackList(t, 1);
  consumer.setThresholds({5000, 0, 0, 1}, {});
  SessionVariantEntry v[2] = {{0, 400, 0, 0}, {0, 800, 0, 0}};
  EXPECT_FALSE(consumer.variantList(v, 2));
  ASSERT_EQ(log.statuses.size(), 1u);
  EXPECT_EQ(log.statuses[0], MoxStatus(MoxStatusVal(3, 21, 2)));
  EXPECT_TRUE(log.tracks.empty());
}

TEST(AbrConsumer, TrackChoiceFollowsDefaultMarksAndNames) {
  struct Case {
    const char* name;
    std::string audioWish, subtitleWish;
    bool subtitlesOn;
    std::vector<SessionTrackEntry> tracks;
    std::vector<int32_t> selected;
  };
  const std::vector<Case> cases = {
      {"two defaults, no match: the later",
       "default",
       "default",
       false,
       {track(1, SessionTrackType::Audio, "eng", "English", 1),
        track(2, SessionTrackType::Audio, "ger", "Deutsch", 1),
        track(3, SessionTrackType::Audio, "fre", "Francais")},
       {0, 1, 0}},
      {"no default, no match: the first",
       "default",
       "default",
       false,
       {track(1, SessionTrackType::Audio, "eng", "English"),
        track(2, SessionTrackType::Audio, "ger", "Deutsch")},
       {1, 0}},
      {"name match wins and stops the search",
       "Deutsch",
       "default",
       false,
       {track(1, SessionTrackType::Audio, "eng", "English", 1),
        track(2, SessionTrackType::Audio, "ger", "Deutsch"),
        track(3, SessionTrackType::Audio, "fre", "Francais", 1)},
       {0, 1, 0}},
      {"subtitles off: none chosen",
       "default",
       "English",
       false,
       {track(5, SessionTrackType::Subtitles, "eng", "English", 1)},
       {0}},
      {"subtitles on: by name; no first-track fallback",
       "default",
       "Deutsch",
       true,
       {track(5, SessionTrackType::Subtitles, "eng", "English"),
        track(6, SessionTrackType::Subtitles, "ger", "Deutsch")},
       {0, 1}},
      {"subtitles on, no mark and no match: none",
       "default",
       "Italiano",
       true,
       {track(5, SessionTrackType::Subtitles, "eng", "English")},
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementLog log;
    AbrConsumerImpl consumer(log.callbacks());
    consumer.setLanguages(c.audioWish, c.subtitleWish, c.subtitlesOn);
    std::vector<SessionTrackEntry> entries = c.tracks;
    for (auto& e : entries) e.selected = 7;  // cleared by the engine
    consumer.trackList(entries.data(), static_cast<int32_t>(entries.size()));
    std::vector<int32_t> selected;
    for (auto& e : entries) selected.push_back(e.selected);
    EXPECT_EQ(selected, c.selected);
  }
}

TEST(AbrConsumer, TracksArePublishedOnceBothListsAreKnownAndAgainOnEveryList) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  SessionTrackEntry t[] = {track(256, SessionTrackType::Video, "", nullptr),
                           track(257, SessionTrackType::Audio, "eng", "English")};
  consumer.trackList(t, 2);
  EXPECT_TRUE(log.tracks.empty());
  SessionVariantEntry v[1] = {{0, 800000, 640, 360}};
  consumer.variantList(v, 1);
  ASSERT_EQ(log.tracks.size(), 1u);
  EXPECT_EQ(log.tracks[0],
            "{\n\t\"audio_lang\" : \"English\",\n\t\"channels\" : [\n\t\t{\n"
            "\t\t\t\"bitrate\" : 800000,\n\t\t\t\"height\" : 360,\n\t\t\t\"width\" : 640,\n"
            "\t\t\t\"isEnabled\" : true\n\t\t}\n\t],\n\t\"audios\" : [\n\t\t{\n"
            "\t\t\t\"language\" : \"eng\",\n\t\t\t\"name\" : \"English\"\n\t\t}\n\t]\n}");
  consumer.trackList(t, 2);
  EXPECT_EQ(log.tracks.size(), 2u);
}

TEST(AbrConsumer, TransferFailuresFollowTheStreamModeTables) {
  struct Case {
    int32_t mode, type, answer;
    uint32_t code;  // 0: no status
  };
  const std::vector<Case> cases = {
      {2, 11, 1, 0},  {1, 11, 0, 10}, {1, 3, 1, 0},   {2, 17, 1, 0},  {1, 4, 0, 10},
      {0, 3, 0, 11},  {3, 17, 0, 11}, {1, 2, 0, 8},   {1, 22, 0, 8},  {2, 5, 0, 7},
      {2, 18, 0, 12}, {2, 20, 0, 12}, {1, 19, 0, 10}, {1, 99, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type);
    ElementLog log;
    AbrConsumerImpl consumer(log.callbacks());
    consumer.setStreamMode(c.mode);
    EXPECT_EQ(consumer.transferFailure(c.type), c.answer);
    if (c.code == 0) {
      EXPECT_TRUE(log.statuses.empty());
    } else {
      ASSERT_EQ(log.statuses.size(), 1u);
      EXPECT_EQ(log.statuses[0], MoxStatus(MoxStatusVal(3, 25, c.code),
                                           MoxStatusVal(3, 25, static_cast<uint32_t>(c.type))));
    }
  }
}

TEST(AbrConsumer, DurationKindsSetTheStatusAndTheNoticeTellsTheElement) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  consumer.setStreamMode(3);
  SessionDurationRecord kind0{0, 60000};
  EXPECT_TRUE(consumer.durationNotice(&kind0));
  EXPECT_EQ(consumer.snapshot().durationStatus, 2);
  EXPECT_EQ(consumer.snapshot().duration, 60000);
  SessionDurationRecord kind5{5, 1};
  EXPECT_FALSE(consumer.durationUpdate(&kind5));
  EXPECT_EQ(consumer.snapshot().durationStatus, 0);
  EXPECT_EQ(consumer.snapshot().duration, 60000);
  SessionDurationRecord kind1{1, 90000};
  consumer.durationNotice(&kind1);
  EXPECT_EQ(log.durations, (std::vector<int32_t>{0, 90000}));
  consumer.setStreamMode(1);
  consumer.durationUpdate(&kind0);
  EXPECT_EQ(consumer.snapshot().durationStatus, 3);
}

TEST(AbrConsumer, StatusRecordsCopyTheStatisticsAndTellNewDownloadBitrates) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  int32_t words[18] = {};
  words[0] = 11, words[3] = 33, words[10] = 2500, words[14] = 44, words[15] = 55;
  EXPECT_EQ(consumer.statusReport(words), 33);
  EXPECT_EQ(consumer.statusReport(words), 33);
  words[10] = 0;
  consumer.statusReport(words);
  const auto s = consumer.snapshot();
  EXPECT_EQ(log.bitrates, std::vector<int32_t>{2500});
  EXPECT_EQ(s.downloadBitrate, 0);
  EXPECT_EQ(s.qosIbs, 11);
  EXPECT_EQ(s.qosAb, 33);
  EXPECT_EQ(s.qosSblMs, 44);
  EXPECT_EQ(s.qosDb, 55);
}

TEST(AbrConsumer, RangesCarryTheAnnouncedFragmentUpToTheFirstFragmentStart) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  consumer.setUrlKind(1);
  SessionTrackEntry t[] = {track(256, SessionTrackType::Video, "", "v"),
                           track(257, SessionTrackType::Audio, "eng", "English")};
  consumer.trackList(t, 2);
  SessionStreamConfiguration config;
  config.trackIdentifier = 256;
  config.fragmentId = 40;
  config.timeMs = 1000;
  config.bitrate = 800000;
  ASSERT_TRUE(consumer.streamConfiguration(&config));
  const uint8_t bytes[4] = {0x47, 1, 2, 3};
  struct Range {
    uint32_t flags;
    int32_t fragment;
    uint8_t discontinuity;
  };
  const std::vector<Range> ranges = {{0, 40, 0}, {1, 40, 0}, {5, 40, 1},
                                     {2, 40, 0}, {4, -1, 0}, {8, -1, 1}};
  for (const Range& r : ranges) ASSERT_TRUE(consumer.mainData(bytes, 4, r.flags));
  for (size_t i = 0; i < ranges.size(); ++i) {
    SCOPED_TRACE(i);
    MediaBufferPtr b;
    ASSERT_EQ(consumer.pullBlock(0, b), 0);
    EXPECT_EQ(static_cast<int32_t>(static_cast<intptr_t>(b->sourceKey)), ranges[i].fragment);
    EXPECT_EQ(b->discontinuity, ranges[i].discontinuity);
    EXPECT_EQ(std::memcmp(b->data, bytes, 4), 0);
    if (i == 0) {
      ASSERT_NE(b->marker, nullptr);
      EXPECT_EQ(b->marker->flags, StreamMarker::kSegmentStart);
      EXPECT_EQ(b->marker->startTime, 90000);  // all-ones time: milliseconds times 90
      EXPECT_EQ(b->streamTag, 800000);
    } else if (i == 3) {
      ASSERT_NE(b->marker, nullptr);
      EXPECT_EQ(b->marker->flags, StreamMarker::kReportConsumed);
    } else {
      EXPECT_EQ(b->marker, nullptr);
    }
    consumer.releaseBlock(0, b);
  }
  EXPECT_EQ(log.played, std::vector<int32_t>{800000});
}

TEST(AbrConsumer, AudioConfigurationLaneDependsOnTheAudioIdentifier) {
  for (uint16_t audioId : {uint16_t{256}, uint16_t{8191}}) {
    SCOPED_TRACE(audioId);
    ElementLog log;
    AbrConsumerImpl consumer(log.callbacks());
    consumer.setUrlKind(1);
    SessionTrackEntry t[] = {track(100, SessionTrackType::Video, "", "v"),
                             track(audioId, SessionTrackType::Audio, "eng", "English")};
    consumer.trackList(t, 2);
    SessionStreamConfiguration config;
    config.trackIdentifier = audioId;
    config.time = 123456;
    config.bitrate = 64000;
    consumer.streamConfiguration(&config);
    const uint8_t bytes[1] = {7};
    consumer.mainData(bytes, 1, 0);
    SessionPiece piece{bytes, 1};
    SessionPieceRecord record{0, &piece, 1, audioId};
    consumer.pieceData(&record, 0);
    MediaBufferPtr main, second;
    ASSERT_EQ(consumer.pullBlock(0, main), 0);
    ASSERT_EQ(consumer.pullBlock(1, second), 0);
    if (audioId == 256) {
      // Muxed: lane 0 takes the descriptor, lane 1 (the mirror) gets it without a bitrate.
      ASSERT_NE(main->marker, nullptr);
      EXPECT_EQ(main->marker->startTime, 123456);
      EXPECT_EQ(main->streamTag, 64000);
      ASSERT_NE(second->marker, nullptr);
      EXPECT_EQ(second->streamTag, -1);
    } else {
      EXPECT_EQ(main->marker, nullptr);
      ASSERT_NE(second->marker, nullptr);
      EXPECT_EQ(second->marker->startTime, 123456);
      EXPECT_EQ(second->streamTag, 64000);
    }
  }
}

TEST(AbrConsumer, FragmentedMp4PiecesBecomeOneTimedBlockOnTheirTracksLane) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  MediaBufferPtr none;
  EXPECT_TRUE(consumer.pieceData(nullptr, 0));  // URL kind not known: nothing delivered
  EXPECT_EQ(consumer.pullBlock(0, none), MediaBufferQueue::kEmpty);
  consumer.setUrlKind(2);
  SessionTrackEntry t[] = {track(1, SessionTrackType::Video, "", "v"),
                           track(2, SessionTrackType::Audio, "eng", "English"),
                           track(3, SessionTrackType::Subtitles, "eng", "Sub", 1)};
  consumer.setLanguages("default", "default", true);
  consumer.trackList(t, 3);
  // The video configuration turns lane 0's mirroring off (its audio is not in the main data).
  SessionStreamConfiguration config;
  config.trackIdentifier = 1;
  config.time = 900000;
  consumer.streamConfiguration(&config);
  const std::string a = "moof", b = "mdat-bytes";
  SessionPiece pieces[2] = {{reinterpret_cast<const uint8_t*>(a.data()), 4},
                            {reinterpret_cast<const uint8_t*>(b.data()), 10}};
  SessionPieceRecord video{900000, pieces, 2, 1};
  EXPECT_TRUE(consumer.pieceData(&video, dataflags::kFragmentStart));
  SessionPieceRecord audio{450000, pieces, 1, 2};
  EXPECT_TRUE(consumer.pieceData(&audio, 0));
  SessionPieceRecord subtitle{0, pieces, 2, 3};
  EXPECT_FALSE(consumer.pieceData(&subtitle, 0));
  SessionPieceRecord unknown{0, pieces, 2, 9};
  EXPECT_FALSE(consumer.pieceData(&unknown, 0));
  MediaBufferPtr out;
  ASSERT_EQ(consumer.pullBlock(0, out), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out->data), out->size), "moofmdat-bytes");
  ASSERT_NE(out->marker, nullptr);
  EXPECT_EQ(out->marker->flags, StreamMarker::kReportConsumed | StreamMarker::kSegmentStart);
  EXPECT_EQ(out->marker->startTime, 900000);
  EXPECT_EQ(out->mirrorFlag, 0);
  EXPECT_EQ(out->producerFlag, 1);  // fragmented MP4
  EXPECT_EQ(static_cast<intptr_t>(out->sourceKey), -1);
  ASSERT_EQ(consumer.pullBlock(1, out), 0);
  EXPECT_EQ(out->size, 4u);
  EXPECT_EQ(out->marker->startTime, 450000);
  EXPECT_EQ(consumer.pullBlock(0, out), MediaBufferQueue::kEmpty);
}

TEST(AbrConsumer, SubtitleSegmentsGoToTheElementWithTheirTimeStamp) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  consumer.setUrlKind(1);
  consumer.setLanguages("default", "default", true);
  SessionTrackEntry t[] = {track(4, SessionTrackType::Subtitles, "fre", "Francais", 1)};
  consumer.trackList(t, 1);
  struct Case {
    std::string first, second, time;
  };
  // The first piece holds no NUL, and its time stamp may end at the piece's last byte.
  const std::vector<Case> cases = {
      {"WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n", "00:01.000 --> x", "900000"},
      {"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:123", "", "123"},
      {"WEBVTT\n\n00:00.000 --> 00:01.000\nHi\n", "more", "0"},
      {"WEBVTT\nMPEGTS:77 X-TIMESTAMP-MAP", "", "0"},
      {"X-TIMESTAMP-MAP=MPEGTS:abc", "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<uint8_t> first(c.first.begin(), c.first.end());  // exactly the bytes
    SessionPiece pieces[2] = {{first.data(), static_cast<uint32_t>(first.size())},
                              {reinterpret_cast<const uint8_t*>(c.second.data()),
                               static_cast<uint32_t>(c.second.size())}};
    SessionPieceRecord record{0, pieces, 2, 4};
    log.subtitleTimes.clear();
    log.subtitleTexts.clear();
    EXPECT_TRUE(consumer.pieceData(&record, 0));
    ASSERT_EQ(log.subtitleTimes.size(), 1u);
    EXPECT_EQ(log.subtitleTimes[0], c.time);
    EXPECT_EQ(log.subtitleTexts[0], c.first + c.second);
    EXPECT_EQ(log.subtitleLanguages.back(), "fre");
  }
  MediaBufferPtr out;
  EXPECT_EQ(consumer.pullBlock(1, out), MediaBufferQueue::kEmpty);
}

TEST(AbrConsumer, ItemStatesMapTheDropAnswersAndAnEmptyListClearsTheLanes) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  consumer.setUrlKind(1);
  SessionTrackEntry t[] = {track(256, SessionTrackType::Video, "", "v")};
  consumer.trackList(t, 1);
  const uint8_t bytes[1] = {0};
  // Fragment 5 begins with a timed descriptor (droppable), fragment 6 without one.
  SessionStreamConfiguration config;
  config.trackIdentifier = 256;
  config.fragmentId = 5;
  consumer.streamConfiguration(&config);
  consumer.mainData(bytes, 1, 0);
  consumer.mainData(bytes, 1, dataflags::kFragmentStart);
  consumer.mainData(bytes, 1, 0);  // fragment -1
  consumer.setOutputClock(777);
  SessionItemState items[3] = {{5, 9}, {-1, 9}, {42, 9}};
  EXPECT_TRUE(consumer.itemStates(items, 3));
  EXPECT_EQ(items[0].state, 0);  // removed
  EXPECT_EQ(items[1].state, 1);  // refused
  EXPECT_EQ(items[2].state, 2);  // not found
  EXPECT_EQ(consumer.readOutputClock(), -1);
  MediaBufferPtr out;
  ASSERT_EQ(consumer.pullBlock(0, out), 0);
  EXPECT_EQ(static_cast<intptr_t>(out->sourceKey), -1);
  EXPECT_FALSE(consumer.itemStates(nullptr, 0));
  EXPECT_EQ(consumer.pullBlock(0, out), MediaBufferQueue::kEmpty);
}

TEST(AbrConsumer, AudioChangeCompletesWithTheNextListAndConfiguration) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  consumer.setAudioChange(1, 42000);
  SessionTrackEntry t[] = {track(256, SessionTrackType::Video, "", "v")};
  SessionStreamConfiguration config;
  config.trackIdentifier = 256;
  consumer.streamConfiguration(&config);
  EXPECT_TRUE(log.positions.empty());  // state 1: the list is not taken yet
  consumer.trackList(t, 1);
  EXPECT_EQ(consumer.snapshot().audioChangeState, 2);
  consumer.streamConfiguration(&config);
  EXPECT_EQ(log.positions, std::vector<int32_t>{42000});
  EXPECT_EQ(consumer.snapshot().audioChangeState, 0);
  EXPECT_EQ(consumer.snapshot().audioChangePosition, -1);
}

TEST(AbrConsumer, EndOfDataEndsBothLanesAndUrlClassKnowsTheLocalScheme) {
  ElementLog log;
  AbrConsumerImpl consumer(log.callbacks());
  EXPECT_TRUE(consumer.endOfData());
  MediaBufferPtr out;
  ASSERT_EQ(consumer.pullBlock(0, out), 0);
  EXPECT_EQ(out->endOfStream, 1);
  ASSERT_EQ(consumer.pullBlock(1, out), 0);
  EXPECT_EQ(out->endOfStream, 1);
  int32_t word = 0;
  EXPECT_EQ(consumer.urlClass("file:///x.m3u8", &word), 1);
  EXPECT_EQ(word, 10);
  EXPECT_EQ(consumer.urlClass("http://h/x.m3u8", &word), 20);
}

}  // namespace
