// The HLS stream under a real session on the engine's manual clock, with real transfers from
// the origin and a recording consumer: the master with its variants and AAC group, the WebVTT
// rendition's master and the fMP4 playlist play from the tune to the end, every segment of the
// chosen variant and renditions fetched once and in order with its handler format, through the
// fragment pipeline, the end noticed once, the session left in SeekableIdle; a seek there plays
// again without a new tune; a missing segment is retried silently.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "OriginSessionTest.h"
#include "hls/HlsStream.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/DownloadedFragment.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/stream/PassOverBudget.h"
#include "pipeline/stream/StreamControlOperation.h"

namespace {

using namespace orbel::abr;

struct Seen {
  int32_t kind;
  int32_t format;
  std::string uri;
  uint64_t bytes;
  uint64_t firstTime;
};

class RecordingConsumer : public HlsSegmentConsumer {
 public:
  void segment(int32_t kind, int32_t format, const std::string& uri, uint64_t bytes,
               uint64_t firstTime) override {
    seen_.add({kind, format, uri, bytes, firstTime});
  }
  void segmentFailed(int32_t kind, int32_t code, bool reported) override {
    failures_.add(code * (reported ? -1 : 1));
    (void)kind;
  }
  std::vector<Seen> seen() { return seen_.items(); }
  std::vector<int32_t> failures() { return failures_.items(); }
  void clear() { seen_.clear(); }

 private:
  sessiontest::RecordedList<Seen> seen_;
  sessiontest::RecordedList<int32_t> failures_;
};

// One operation as the delivery side took it.
struct Delivered {
  int32_t kind = -1;  // the stream operation's kind
  bool media = false;
  bool endMarker = false;
  bool durationOnly = false;
  bool hasIsoDocument = false;
  bool reset = false;  // the stream update that starts a position over
  int32_t byteAdjustment = -1;
  int32_t controlRate = 0;  // a control operation's rate (its kind is `kind`)
  std::string uri;
  std::vector<uint8_t> bytes;
  int32_t startDelayMs = 0;
  uint64_t firstPts = ~uint64_t{0};
};

class RecordingDelivery : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation> op) override {
    Delivered d;
    d.kind = static_cast<int32_t>(op->kind());
    if (auto* update = dynamic_cast<StreamUpdate*>(op.get())) {
      if (update->hasByteAdjustment()) d.byteAdjustment = update->byteAdjustment();
      d.reset = update->flagArgument() == 1 && update->hasStreamValue() &&
                update->streamValue() == 0;
    } else if (auto* control = dynamic_cast<StreamControlOperation*>(op.get())) {
      d.controlRate = control->rate();
    } else if (auto* media = dynamic_cast<SegmentMediaOperation*>(op.get())) {
      d.durationOnly = media->isDurationOnly();
      d.startDelayMs = media->startDelayMs();
      if (const auto& f = media->fragment()) {
        d.media = true;
        d.uri = f->label();
        const ByteWindow& w = f->byteWindow();
        d.bytes.assign(w.first.data, w.first.data + w.first.length);
        d.hasIsoDocument = f->isoDocument() != nullptr;
        if (f->hasFirstTime()) d.firstPts = f->firstTime().toPts();
      } else {
        d.endMarker = media->plan() != nullptr;
      }
    }
    ops_.add(std::move(d));
  }
  std::vector<Delivered> ops() { return ops_.items(); }
  void clear() { ops_.clear(); }

 private:
  sessiontest::RecordedList<Delivered> ops_;
};

// A document request as the stream scheduled it: its address and the session-clock time it
// was to go out at (the time of its posting, or its due time for a delayed one).
struct ScheduledRequest {
  std::string url;
  int32_t atMs;
};

// Also keeps the modes of the seeks posted and the document requests scheduled.
class CountingSession : public sessiontest::CountingSession {
 public:
  using sessiontest::CountingSession::CountingSession;
  void handleEvent(std::shared_ptr<SessionEvent> e) override {
    if (auto* seek = dynamic_cast<ExSeekRequest*>(e.get()))
      seekModes_.add(seek->mode * (seek->keepOutput ? -1 : 1));
    if (auto* start = dynamic_cast<EStartDocumentTransfer*>(e.get()))
      documents_.add({start->location.url, now()});
    sessiontest::CountingSession::handleEvent(std::move(e));
  }
  void handleEventDelayed(std::shared_ptr<SessionTask>& task, int32_t delayMs,
                          std::shared_ptr<SessionEvent> e) override {
    if (auto* start = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
      documents_.add({start->location.url,
                      static_cast<int32_t>(static_cast<uint32_t>(now()) +
                                           static_cast<uint32_t>(std::max(delayMs, 0)))});
    }
    sessiontest::CountingSession::handleEventDelayed(task, delayMs, std::move(e));
  }
  // The modes of the seeks posted (negative when they keep the output).
  std::vector<int32_t> seekModes() { return seekModes_.items(); }
  // The session-clock times of the document requests scheduled for `path` (below any origin),
  // in the order they were scheduled.
  std::vector<int32_t> scheduledDocuments(const std::string& path) {
    std::vector<int32_t> out;
    for (const ScheduledRequest& r : documents_.items()) {
      const size_t from = r.url.find('/', r.url.find("//") + 2);
      if (from != std::string::npos && r.url.compare(from, std::string::npos, path) == 0)
        out.push_back(r.atMs);
    }
    return out;
  }

 private:
  sessiontest::RecordedList<int32_t> seekModes_;
  sessiontest::RecordedList<ScheduledRequest> documents_;
};

// Counts the replies to a stop.
class StopReplies : public TicketTarget {
 public:
  void ticketCompleted() override { ++count; }
  std::atomic<int> count{0};
};

class ScriptedLevels : public BufferLevelSource {
 public:
  int32_t bufferLevelMs() override { return level.load(); }
  int32_t maxBufferMs() override { return 30000; }
  int32_t horizonMs() override { return horizon.load(); }
  std::atomic<int32_t> level{0};
  std::atomic<int32_t> horizon{INT32_MAX};
};

// The element's look at the rendition list: it turns off the audio and subtitle renditions of
// the languages it is told, and keeps what it was shown.
class LanguageElement : public RenditionListener {
 public:
  void renditionList(std::vector<RenditionDescription>& list) override {
    std::lock_guard lock(mutex_);
    shown_ = list;
    ++calls_;
    for (auto& d : list) {
      if (d.type == 0 && !audioOff_.empty() && d.language == audioOff_) d.enabled = false;
      if (d.type == 2 && !subtitlesOff_.empty() && d.language == subtitlesOff_)
        d.enabled = false;
    }
  }
  void turnOff(const std::string& audio, const std::string& subtitles) {
    std::lock_guard lock(mutex_);
    audioOff_ = audio;
    subtitlesOff_ = subtitles;
  }
  std::vector<RenditionDescription> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<RenditionDescription> shown_;
  std::string audioOff_;
  std::string subtitlesOff_;
  int calls_ = 0;
};

// The message client's transport with a record of the requests the session starts through it
// (their paths below the origin), taken on the session's thread as each goes out.
class StartRecordingTransport : public MessageClientTransport {
 public:
  using MessageClientTransport::MessageClientTransport;
  int32_t startRequest(HttpRequest* request, bool freeAfterDelivery,
                       const TransferStart& start) override {
    const size_t from = start.url.find('/', start.url.find("//") + 2);
    started_.add(from == std::string::npos ? start.url : start.url.substr(from));
    return MessageClientTransport::startRequest(request, freeAfterDelivery, start);
  }
  // The requests started for paths beginning with `prefix`.
  size_t started(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& path : started_.items()) n += path.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  sessiontest::RecordedList<std::string> started_;
};

// Keeps the stream it made last, for questions asked on the session's thread.
class KeepingFactory : public HlsStreamFactory {
 public:
  using HlsStreamFactory::HlsStreamFactory;
  std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest& request) override {
    auto stream = HlsStreamFactory::createHlsStream(request);
    std::lock_guard lock(mutex_);
    last_ = stream;
    return stream;
  }
  std::shared_ptr<MediaStreamBase> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<MediaStreamBase> last_;
};

class HlsSessionTest : public sessiontest::OriginSessionTest<CountingSession> {
 protected:
  void configure(AbrSession::Setup& setup) override {
    setup.parts.streams = &factory_;
    setup.statusSink = &sink_;
    setup.transport = &requests_;
  }
  void SetUp() override {
    requests_.setContext(&context_);
    sessiontest::OriginSessionTest<CountingSession>::SetUp();
    if (session_) requests_.setCompletionQueue(session_.get());
  }
  // Returns once the session has taken in the time and what was posted to it: its worker has
  // answered a call and is asleep again, on the clock having looked at its latest time, or
  // in its wait for work with no task timed. A request due by then has been started.
  void settle() {
    pid_t worker = 0;
    onWorker([&](CountingSession&) { worker = gettid(); });
    testclock::ManualClock& waits = clock_.monotonic();
    ASSERT_TRUE(testclock::waitUntil([&] {
      return waits.settled() || (waits.blocked() == 0 && testclock::threadIsAsleep(worker));
    }));
    onWorker([](CountingSession&) {});
  }
  // Moves the session clock on by `ms`, then settles.
  void advanceAndSettle(uint32_t ms) {
    clock_.advance(ms);
    settle();
  }
  // `totalMs` of session time in steps of `stepMs`, each taken in before the next; with
  // `originToo` the origin's clock moves along.
  void runFor(uint32_t totalMs, uint32_t stepMs, bool originToo = false) {
    for (uint32_t t = 0; t < totalMs; t += stepMs) {
      if (originToo) origin_->advanceClock(stepMs);
      advanceAndSettle(stepMs);
      if (HasFatalFailure()) return;
    }
  }
  // A fresh session and message client for the next case; with `originAtZero` the origin's
  // clock (and so its live window) back at 0, as a fresh origin's.
  void startOver(bool originAtZero) {
    TearDown();
    if (originAtZero) origin_->rewindClock();
    SetUp();
  }
  // Tunes to `path` of the origin and waits for the session's end (seekable idle).
  bool playToTheEnd(const std::string& path) {
    session_->setUrl(origin_->url(path));
    return waitForState("SeekableIdleState");
  }
  // The paths the origin served for `prefix`, in order.
  std::vector<std::string> served(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : origin_->requestLog())
      if (e.path.rfind(prefix, 0) == 0) out.push_back(e.path);
    return out;
  }

  RecordingConsumer consumer_;
  RecordingDelivery delivery_;
  LanguageElement element_;
  KeepingFactory factory_{&consumer_, &element_, &delivery_};
  sessiontest::RecordingStatusSink sink_;
  StartRecordingTransport requests_{clock_, &host_};
};


TEST_F(HlsSessionTest, TheMastersPlayFromTheTuneToTheEndOfEveryKind) {
  struct Case {
    const char* master;
    std::vector<std::pair<int32_t, std::string>> playlists;  // kind, playlist below the root
    std::map<int32_t, int32_t> formats;
  } cases[] = {
      {"/hls/master.m3u8", {{1, "hls/v0.m3u8"}, {0, "hls/v2.m3u8"}}, {{1, 0}, {0, 3}}},
      {"/subs/master.m3u8",
       {{1, "subs/v0/index.m3u8"}, {2, "subs/v0/index_vtt.m3u8"}},
       {{1, 0}, {2, 2}}},
      {"/fmp4/index.m3u8", {{1, "fmp4/index.m3u8"}}, {{1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master);
    consumer_.clear();
    origin_->resetLog();
    session_->setUrl(origin_->url(c.master));
    ASSERT_TRUE(waitForState("SeekableIdleState"));
    const std::vector<Seen> seen = consumer_.seen();
    for (const auto& [kind, playlist] : c.playlists) {
      SCOPED_TRACE(playlist);
      const std::string dir = playlist.substr(0, playlist.rfind('/') + 1);
      const std::vector<std::string> expected = sessiontest::playlistSegments(playlist, "/" + dir);
      ASSERT_FALSE(expected.empty());
      // The origin served each segment of the kind once, in order.
      std::vector<std::string> fetched;
      for (const std::string& path : served("/" + dir))
        if (std::find(expected.begin(), expected.end(), path) != expected.end())
          fetched.push_back(path);
      EXPECT_EQ(fetched, expected);
      // The consumer took each with the kind's handler format and its bytes.
      std::vector<std::string> consumed;
      for (const Seen& s : seen) {
        if (s.kind != kind) continue;
        consumed.push_back(s.uri.substr(s.uri.find('/', 8)));
        EXPECT_EQ(s.format, c.formats.at(kind));
        EXPECT_GT(s.bytes, 0u);
      }
      EXPECT_EQ(consumed, expected);
    }
    EXPECT_TRUE(sink_.codes().empty());
  }
  EXPECT_EQ(session_->count("EEndOfStream"), 3);
}

// The first media time of a fixture file (90 kHz), as ffprobe reads it.
uint64_t ffprobeStartPts(const std::string& relative) {
  const std::string out =
      enginetest::runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=start_time",
                              "-of", "csv=p=0", enginetest::fixturePath(relative)});
  EXPECT_FALSE(out.empty()) << relative;
  return static_cast<uint64_t>(std::llround(std::atof(out.c_str()) * 90000.0));
}

// The groups as the delivery side took them: per group the media operations of each kind.
struct Group {
  std::vector<Delivered> subtitles, audio;
  Delivered video;
  int32_t byteAdjustment = -1;
};

std::vector<Group> groupsOf(const std::vector<Delivered>& ops, int& endMarkers,
                            std::string& order) {
  std::vector<Group> groups;
  Group g;
  endMarkers = 0;
  for (const Delivered& d : ops) {
    if (d.reset) {
      order += 'R';
    } else if (d.endMarker) {
      ++endMarkers;
      order += 'E';
    } else if (d.byteAdjustment >= 0) {
      g.byteAdjustment = d.byteAdjustment;
      order += 'B';
    } else if (d.media && d.kind == 2) {
      g.subtitles.push_back(d);
      order += 'S';
    } else if (d.media && d.kind == 0) {
      g.audio.push_back(d);
      order += 'A';
    } else if (d.media && d.kind == 1) {
      g.video = d;
      order += 'V';
      groups.push_back(std::move(g));
      g = Group{};
    }
  }
  return groups;
}

// The delivery sink's operations as groups, with their order and the end markers.
struct Played {
  std::vector<Group> groups;
  std::string order;
  int endMarkers = 0;
};
Played playedOf(const std::vector<Delivered>& ops) {
  Played p;
  p.groups = groupsOf(ops, p.endMarkers, p.order);
  return p;
}

std::string pathOf(const std::string& url) { return url.substr(url.find('/', 8)); }

TEST_F(HlsSessionTest, EachGroupReachesTheDeliverySinkAsSubtitlesAudioThenVideo) {
  ASSERT_TRUE(playToTheEnd("/hls/master.m3u8"));
  const auto [groups, order, endMarkers] = playedOf(delivery_.ops());
  // Three video segments; the audio rendition's four segments fill their groups by duration
  // (2005, 2005, 2005 and 21 ms against 2000 ms of video each).
  EXPECT_EQ(order, "RBAAVBAVBAVE");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(endMarkers, 1);
  const std::vector<std::string> video = sessiontest::playlistSegments("hls/v0.m3u8", "/hls/");
  const std::vector<std::string> audio = sessiontest::playlistSegments("hls/v2.m3u8", "/hls/");
  std::vector<std::string> audioSeen;
  for (size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE(i);
    const Group& g = groups[i];
    // The video operation carries the segment's bytes as the origin has them.
    EXPECT_EQ(pathOf(g.video.uri), video[i]);
    EXPECT_EQ(g.video.bytes, enginetest::readFile(enginetest::fixturePath(video[i].substr(1))));
    EXPECT_EQ(g.byteAdjustment, static_cast<int32_t>(g.video.bytes.size()));
    EXPECT_EQ(g.video.startDelayMs, 0);
    for (const Delivered& a : g.audio) {
      audioSeen.push_back(pathOf(a.uri));
      EXPECT_EQ(a.bytes, enginetest::readFile(enginetest::fixturePath(pathOf(a.uri).substr(1))));
    }
  }
  EXPECT_EQ(audioSeen, audio);
  // The audio is placed by its time against the video's: it starts before it (ffprobe's start
  // times), so the first audio operation starts at once and the second one segment later.
  const uint64_t videoPts = ffprobeStartPts("hls/v0_seg0.ts");
  const uint64_t audioPts = ffprobeStartPts("hls/v2_seg0.ts");
  EXPECT_EQ(groups[0].video.firstPts, videoPts);
  EXPECT_EQ(groups[0].audio[0].firstPts, audioPts);
  const int32_t baseMs = (static_cast<int32_t>(audioPts) - static_cast<int32_t>(videoPts)) / 90;
  ASSERT_LT(baseMs, 0);
  EXPECT_EQ(groups[0].audio[0].startDelayMs, 0);
  EXPECT_EQ(groups[0].audio[1].startDelayMs, 2005 + baseMs);
  // Later groups carry the audio's overhang over their video segment as their base.
  EXPECT_EQ(groups[1].audio[0].startDelayMs, 2 * 2005 + baseMs - 2000);
  EXPECT_EQ(groups[2].audio[0].startDelayMs, 3 * 2005 + baseMs - 4000);
  EXPECT_EQ(session_->count("EEndOfStream"), 1);
}

TEST_F(HlsSessionTest, SubtitleAndFragmentedMp4SegmentsReachTheDeliverySink) {
  {
    ASSERT_TRUE(playToTheEnd("/subs/master.m3u8"));
    const auto [groups, order, endMarkers] = playedOf(delivery_.ops());
    EXPECT_EQ(order, "RBSVBSVBSVE");
    const std::vector<std::string> vtt =
        sessiontest::playlistSegments("subs/v0/index_vtt.m3u8", "/subs/v0/");
    ASSERT_EQ(groups.size(), vtt.size());
    for (size_t i = 0; i < groups.size(); ++i) {
      ASSERT_EQ(groups[i].subtitles.size(), 1u);
      EXPECT_EQ(pathOf(groups[i].subtitles[0].uri), vtt[i]);
      EXPECT_EQ(groups[i].subtitles[0].bytes,
                enginetest::readFile(enginetest::fixturePath(vtt[i].substr(1))));
    }
  }
  delivery_.clear();
  origin_->resetLog();
  {
    ASSERT_TRUE(playToTheEnd("/fmp4/index.m3u8"));
    const auto [groups, order, endMarkers] = playedOf(delivery_.ops());
    const std::vector<std::string> segments =
        sessiontest::playlistSegments("fmp4/index.m3u8", "/fmp4/");
    ASSERT_EQ(groups.size(), segments.size());
    EXPECT_EQ(endMarkers, 1);
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(pathOf(groups[i].video.uri), segments[i]);
      // Parsed after the initialisation section: the fragment's document is there.
      EXPECT_TRUE(groups[i].video.hasIsoDocument) << segments[i];
    }
    // The initialisation section was fetched once, before the first segment.
    const std::vector<std::string> fetched = served("/fmp4/");
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "/fmp4/init.mp4"), 1);
    const auto init = std::find(fetched.begin(), fetched.end(), "/fmp4/init.mp4");
    const auto first = std::find(fetched.begin(), fetched.end(), segments.front());
    EXPECT_TRUE(init < first);
  }
}

// A master with two audio and two subtitle languages written below the origin's root; the
// German renditions are the same playlists under a fast throttle path, the video is `video`.
std::string writeLanguageMaster(const std::string& video) {
  const std::string name = video.find("throttle") != std::string::npos ? "slow.m3u8" : "fast.m3u8";
  const std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
      "URI=\"/hls/v2.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Deutsch\",LANGUAGE=\"de\","
      "URI=\"/throttle/100000000/hls/v2.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
      "URI=\"/subs/v0/index_vtt.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Deutsch\",LANGUAGE=\"de\","
      "URI=\"/throttle/100000000/subs/v0/index_vtt.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=400000,AUDIO=\"a\",SUBTITLES=\"s\"\n" +
      video + "\n";
  sessiontest::writeFixture("languages/" + name, text);
  return "/languages/" + name;
}

TEST_F(HlsSessionTest, TheRenditionListReachesTheElementAndALanguageChangeAnswersItsBits) {
  session_->setUrl(origin_->url(writeLanguageMaster("/hls/v0.m3u8")));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  // The element saw the four renditions; the first enabled audio and subtitles were followed.
  const std::vector<RenditionDescription> shown = element_.shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].language, "en");
  EXPECT_EQ(shown[0].type, 0);
  EXPECT_TRUE(shown[0].isDefault);
  EXPECT_EQ(shown[3].language, "de");
  EXPECT_EQ(shown[3].type, 2);
  EXPECT_EQ(shown[3].group, "s");
  EXPECT_EQ(served("/hls/v2_seg0.ts").size(), 1u);
  EXPECT_EQ(served("/subs/v0/index0.vtt").size(), 1u);
  // Each group went out subtitles first, then audio, then its video.
  EXPECT_EQ(playedOf(delivery_.ops()).order, "RBSAAVBSAVBSAVE");
  EXPECT_TRUE(served("/throttle/100000000/").empty());
  auto stream = std::dynamic_pointer_cast<HlsStream>(factory_.last());
  ASSERT_NE(stream, nullptr);
  // The rendition records of what was followed.
  const std::string audioUrl = origin_->url("/hls/v2.m3u8");
  EXPECT_EQ(stream->renditionStates().info(audioUrl).kind, 0);
  EXPECT_EQ(stream->renditionStates().info(audioUrl).group, "a");
  EXPECT_EQ(stream->renditionStates().stateOf(audioUrl), 1);
  struct Case {
    const char* audioOff;
    const char* subtitlesOff;
    int32_t bits;
  } cases[] = {
      {"", "", 0},      // nothing changed
      {"en", "", 2},    // the audio moves to German
      {"en", "en", 1},  // then the subtitles
      {"", "", 3},      // both back to English
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.audioOff) + "/" + c.subtitlesOff);
    element_.turnOff(c.audioOff, c.subtitlesOff);
    const int before = element_.calls();
    int32_t bits = -1;
    onWorker([&](CountingSession&) { bits = stream->refreshTracks(); });
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(element_.calls(), before + 1);
  }
}

TEST_F(HlsSessionTest, ALanguageChangeWhileStreamingFollowsTheNewRenditions) {
  struct Case {
    const char* audioOff;
    const char* subtitlesOff;
    int tunes;  // an audio change positions anew; a subtitle change alone does not
  } cases[] = {{"", "en", 1}, {"en", "en", 2}};
  bool firstCase = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.audioOff) + "/" + c.subtitlesOff);
    if (!firstCase) {
      TearDown();
      SetUp();
    }
    firstCase = false;
    element_.turnOff("", "");
    consumer_.clear();
    origin_->resetLog();
    // The video comes at 2 kB/s (its first segment would take more than a minute) until the
    // change has been asked for, then at full speed.
    struct FullSpeedAfter {
      enginetest::OriginServer* origin;
      ~FullSpeedAfter() { origin->setThrottle(0); }
    } fullSpeed{origin_};
    origin_->setThrottle(2000);
    session_->setUrl(origin_->url(writeLanguageMaster("/tthrottle/hls/v0.m3u8")));
    const std::string first = "/tthrottle/hls/v0_seg0.ts";
    ASSERT_TRUE(waitFor([&] { return !served(first).empty(); }));
    ASSERT_EQ(state(), "StreamingState");
    element_.turnOff(c.audioOff, c.subtitlesOff);
    const size_t beforeChange = delivery_.ops().size();
    session_->refreshStreams();
    // Let go once the worker has taken the change (it runs its events in order).
    onWorker([](CountingSession&) {});
    if (c.tunes == 1) {
      // The subtitle change alone: the delivery side is told to let go of what it holds at the
      // speed of the moment, once, with no new position.
      std::vector<int32_t> controls;
      const std::vector<Delivered> ops = delivery_.ops();
      for (size_t i = beforeChange; i < ops.size(); ++i) {
        EXPECT_FALSE(ops[i].reset);
        if (ops[i].kind == static_cast<int32_t>(StreamOperationKind::kControl))
          controls.push_back(ops[i].controlRate);
      }
      EXPECT_EQ(controls, std::vector<int32_t>{1000});
    }
    origin_->setThrottle(0);
    ASSERT_TRUE(waitForState("SeekableIdleState"));
    EXPECT_EQ(session_->count("ETuneComplete"), c.tunes);
    // The German subtitles were fetched and delivered to the consumer.
    EXPECT_EQ(served("/throttle/100000000/subs/v0/index_vtt.m3u8").size(), 1u);
    int german = 0;
    int germanAudio = 0;
    for (const Seen& s : consumer_.seen()) {
      if (s.uri.find("/throttle/100000000/subs/") != std::string::npos) ++german;
      if (s.uri.find("/throttle/100000000/hls/v2") != std::string::npos) ++germanAudio;
    }
    EXPECT_GT(german, 0);
    if (c.tunes == 2) {
      EXPECT_GT(germanAudio, 0);
    } else {
      EXPECT_EQ(germanAudio, 0);
    }
    EXPECT_EQ(session_->count("EEndOfStream"), 1);
    EXPECT_TRUE(sink_.codes().empty());
  }
}

// The paths of the trick-play frames (code 14) the delivery side took, in order.
std::vector<std::string> framesOf(const std::vector<Delivered>& ops) {
  std::vector<std::string> out;
  for (const Delivered& d : ops)
    if (d.media && d.kind == 14) out.push_back(d.uri.substr(d.uri.find('/', 8)));
  return out;
}

TEST_F(HlsSessionTest, TrickPlaySwitchesToTheIFrameVariantAndBackAtRateChanges) {
  ASSERT_TRUE(playToTheEnd("/iframes/master.m3u8"));
  auto stream = std::dynamic_pointer_cast<HlsStream>(factory_.last());
  ASSERT_NE(stream, nullptr);
  const std::vector<std::string> normal =
      sessiontest::playlistSegments("iframes/index.m3u8", "/iframes/");
  const std::vector<std::string> iframes =
      sessiontest::playlistSegments("iframes/iframes.m3u8", "/iframes/");
  ASSERT_EQ(iframes.size(), 3u);
  int ends = 1;
  struct Case {
    int32_t speed;
    int32_t mode;
    int32_t positionMs;
    std::vector<std::string> frames;    // dispatched with code 14, in order
    std::vector<std::string> segments;  // fetched by the origin, in order
  } cases[] = {
      // Forward trick play from the start: the I-frame playlist's segments, each a frame.
      {2000, 2, 0, iframes, iframes},
      // Backwards from the third segment to the first; then none is left.
      {-2000, 2, 5000, {iframes[2], iframes[1], iframes[0]}, {iframes[2], iframes[1], iframes[0]}},
      // Backwards at the first segment: it is shown, and no segment follows it.
      {-2000, 2, 0, {iframes[0]}, {iframes[0]}},
      // Normal play again: the variant's own segments, grouped, no frames.
      {1000, 0, 0, {}, normal},
  };
  EXPECT_FALSE(stream->inIFrameMode());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.speed) + " from " + std::to_string(c.positionMs));
    delivery_.clear();
    origin_->resetLog();
    auto seek = std::make_shared<ExSeekRequest>();
    seek->position = c.positionMs;
    seek->reference.value = c.speed;
    seek->reference.kind = c.mode;
    session_->handleEvent(seek);
    // The frames are dispatched at their interval on the session clock.
    ASSERT_TRUE(waitFor([&] { return session_->count("EEndOfStream") != ends; }, 20));
    ++ends;
    ASSERT_TRUE(waitForState("SeekableIdleState"));
    EXPECT_EQ(stream->inIFrameMode(), c.mode == 2);
    const std::vector<Delivered> ops = delivery_.ops();
    // Each position starts the delivery side over before anything else reaches it.
    ASSERT_FALSE(ops.empty());
    EXPECT_TRUE(ops.front().reset);
    EXPECT_EQ(framesOf(ops), c.frames);
    std::vector<std::string> fetched;
    for (const std::string& path : served("/iframes/"))
      if (path.find(".ts") != std::string::npos) fetched.push_back(path);
    EXPECT_EQ(fetched, c.segments);
    // Each frame carries its I-frame segment's bytes as the origin has them.
    for (const Delivered& d : ops) {
      if (!(d.media && d.kind == 14)) continue;
      EXPECT_EQ(d.bytes, enginetest::readFile(enginetest::fixturePath(pathOf(d.uri).substr(1))));
    }
    int video = 0;
    for (const Delivered& d : ops) video += d.media && d.kind == 1 ? 1 : 0;
    EXPECT_EQ(video, c.mode == 2 ? 0 : static_cast<int>(normal.size()));
    // The I-frame playlist is asked for on the way into trick play only.
    EXPECT_EQ(served("/iframes/iframes.m3u8").size(), c.mode == 2 ? 1u : 0u);
  }
  EXPECT_EQ(session_->count("EEndOfStream"), ends);
}

// Every position hands the delivery side a control at the position's speed right after the
// reset that starts it over (so the deliverer lets go of what it was delivering and plays on
// at that speed): the tune's position at normal speed, a seek into trick play at its rate.
TEST_F(HlsSessionTest, EveryPositionControlsTheDeliverySideAtItsSpeedAfterItsReset) {
  ASSERT_TRUE(playToTheEnd("/iframes/master.m3u8"));
  struct Case {
    int32_t speed;
    int32_t mode;
  } cases[] = {{1000, 0}, {2000, 2}, {1000, 0}};
  bool tuned = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    if (!tuned) {
      const int ends = session_->count("EEndOfStream");
      delivery_.clear();
      auto seek = std::make_shared<ExSeekRequest>();
      seek->reference.value = c.speed;
      seek->reference.kind = c.mode;
      session_->handleEvent(seek);
      ASSERT_TRUE(waitFor([&] { return session_->count("EEndOfStream") != ends; }, 20));
      ASSERT_TRUE(waitForState("SeekableIdleState"));
    }
    tuned = false;
    const std::vector<Delivered> ops = delivery_.ops();
    size_t reset = ops.size();
    for (size_t i = 0; i < ops.size() && reset == ops.size(); ++i)
      if (ops[i].reset) reset = i;
    ASSERT_LT(reset + 1, ops.size());
    EXPECT_EQ(ops[reset + 1].kind, static_cast<int32_t>(StreamOperationKind::kControl));
    EXPECT_EQ(ops[reset + 1].controlRate, c.speed);
  }
}

TEST_F(HlsSessionTest, SubtitlesWhoseMapMatchesTheVideoAreAlignedByTheirTimes) {
  // The WebVTT segments again, their timestamp map moved to the video's first time (ffprobe's
  // start of the first video segment): the first cue, 500 ms into the segment, then starts
  // 500 ms after the video.
  const uint64_t videoPts = ffprobeStartPts("subs/v0/index0.ts");
  std::string playlist = enginetest::readText(enginetest::fixturePath("subs/v0/index_vtt.m3u8"));
  sessiontest::writeFixture("subsaligned/index_vtt.m3u8", playlist);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "index" + std::to_string(i) + ".vtt";
    std::string vtt = enginetest::readText(enginetest::fixturePath("subs/v0/" + name));
    const size_t at = vtt.find("MPEGTS:900000");
    ASSERT_NE(at, std::string::npos);
    vtt.replace(at, 13, "MPEGTS:" + std::to_string(videoPts));
    sessiontest::writeFixture("subsaligned/" + name, vtt);
  }
  sessiontest::writeFixture("subsaligned/master.m3u8",
               "#EXTM3U\n#EXT-X-VERSION:3\n"
               "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"s\",DEFAULT=YES,"
               "URI=\"index_vtt.m3u8\"\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=300000,SUBTITLES=\"s\"\n/subs/v0/index.m3u8\n");
  ASSERT_TRUE(playToTheEnd("/subsaligned/master.m3u8"));
  const auto [groups, order, endMarkers] = playedOf(delivery_.ops());
  EXPECT_EQ(order, "RBSVBSVBSVE");
  ASSERT_EQ(groups.size(), 3u);
  // The fragment keeps the map's time (the segment's origin); its first cue is what placed it
  // against the video: a base of 500 ms in the first group, carried on to the next ones.
  ASSERT_EQ(groups[0].subtitles.size(), 1u);
  EXPECT_EQ(groups[0].subtitles[0].firstPts, videoPts);
  for (const Group& g : groups) {
    ASSERT_EQ(g.subtitles.size(), 1u);
    EXPECT_EQ(g.subtitles[0].startDelayMs, 500);
  }
  auto stream = std::dynamic_pointer_cast<HlsStream>(factory_.last());
  ASSERT_NE(stream, nullptr);
  const RenditionState* record =
      stream->renditionStates().find(origin_->url("/subsaligned/index_vtt.m3u8"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->checkCode, 0);  // aligned at the first check
  EXPECT_EQ(record->state, 1);
}

TEST_F(HlsSessionTest, AudioWaitingForItsVideoStopsDownloadingAtThreeSegments) {
  // The video's playlist and segments come at 2 kB/s until the test lets them go (the first
  // segment would take more than a minute); the audio rendition's four segments are not paced
  // by anything else.
  sessiontest::writeFixture("slowvideo/master.m3u8",
               "#EXTM3U\n#EXT-X-VERSION:3\n"
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",DEFAULT=YES,"
               "URI=\"/hls/v2.m3u8\"\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=300000,AUDIO=\"a\"\n/tthrottle/hls/v0.m3u8\n");
  struct FullSpeedAfter {
    enginetest::OriginServer* origin;
    ~FullSpeedAfter() { origin->setThrottle(0); }
  } fullSpeed{origin_};
  origin_->setThrottle(2000);
  session_->setUrl(origin_->url("/slowvideo/master.m3u8"));
  const std::vector<std::string> audio = sessiontest::playlistSegments("hls/v2.m3u8", "/hls/");
  ASSERT_EQ(audio.size(), 4u);
  ASSERT_TRUE(waitFor([&] { return consumer_.seen().size() >= 3; }));
  // The session has taken in the third segment: a fourth audio request would have gone out.
  settle();
  const std::vector<Seen> early = consumer_.seen();
  const bool videoYet =
      std::any_of(early.begin(), early.end(), [](const Seen& s) { return s.kind == 1; });
  ASSERT_FALSE(videoYet) << "the first video segment came too soon for this check";
  // Three audio segments wait for the video: the fourth is not asked for yet.
  EXPECT_EQ(early.size(), 3u);
  EXPECT_EQ(requests_.started(audio[3]), 0u);
  EXPECT_EQ(served(audio[3]).size(), 0u);
  origin_->setThrottle(0);
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  for (const std::string& path : audio) EXPECT_EQ(served(path).size(), 1u) << path;
  EXPECT_EQ(playedOf(delivery_.ops()).order, "RBAAVBAVBAVE");
}

TEST_F(HlsSessionTest, ASegmentLargerThanTheLimitIsRefusedAndFails) {
  // One byte fewer than the first video segment has (the encoder's output, so its size is
  // read from the fixture).
  const uintmax_t first = std::filesystem::file_size(enginetest::fixturesRoot() + "/hls/v0_seg0.ts");
  ASSERT_GT(first, 1u);
  factory_.setSegmentByteLimit(static_cast<size_t>(first - 1));
  session_->setUrl(origin_->url("/hls/v0.m3u8"));
  waitFor([&] { return !sink_.codes().empty() || state() == "SeekableIdleState"; }, 50);
  // The refusal cancelled the transfer; its failure was reported and the element's answer
  // (0) stopped the stream: nothing of the segment reached the delivery side.
  ASSERT_FALSE(sink_.codes().empty());
  EXPECT_EQ(sink_.codes().front(), 17);
  for (const Delivered& d : delivery_.ops())
    EXPECT_FALSE(d.media && pathOf(d.uri) == "/hls/v0_seg0.ts");
  for (const Seen& s : consumer_.seen()) EXPECT_NE(pathOf(s.uri), "/hls/v0_seg0.ts");
  factory_.setSegmentByteLimit(HlsStream::kDefaultSegmentByteLimit);
}

TEST_F(HlsSessionTest, ASeekAfterTheEndPlaysAgainWithoutANewTune) {
  ASSERT_TRUE(playToTheEnd("/hls/master.m3u8"));
  const size_t first = consumer_.seen().size();
  ASSERT_GT(first, 0u);
  origin_->resetLog();
  session_->handleEvent(std::make_shared<ExSeekRequest>());
  ASSERT_TRUE(waitFor([&] { return consumer_.seen().size() >= 2 * first; }));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(consumer_.seen().size(), 2 * first);
  EXPECT_TRUE(served("/hls/master.m3u8").empty());  // no new tune
  EXPECT_EQ(session_->count("EEndOfStream"), 2);
}

// A VOD playlist written for the test below the origin's root: the middle segment answers
// with `status`.
std::string writeFailingPlaylist(int status) {
  const std::string name = "status" + std::to_string(status) + ".m3u8";
  const std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2.0,\n/hls/v0_seg0.ts\n"
      "#EXTINF:2.0,\n/status/" +
      std::to_string(status) + "/hls/v0_seg1.ts\n#EXTINF:2.0,\n/hls/v0_seg2.ts\n#EXT-X-ENDLIST\n";
  sessiontest::writeFixture("failing/" + name, text);
  return "/failing/" + name;
}

TEST_F(HlsSessionTest, AMissingVodSegmentIsRetriedSilentlyThenPassedOver) {
  session_->setUrl(origin_->url(writeFailingPlaylist(404)));
  ASSERT_TRUE(waitForState("SeekableIdleState", 50));
  // Three tries of the missing segment, then the next one; nothing raised.
  EXPECT_EQ(served("/status/404/hls/v0_seg1.ts").size(), 3u);
  EXPECT_EQ(consumer_.failures(), (std::vector<int32_t>{16, 16, 16}));
  std::vector<std::string> consumed;
  for (const Seen& s : consumer_.seen()) consumed.push_back(s.uri.substr(s.uri.find('/', 8)));
  EXPECT_EQ(consumed, (std::vector<std::string>{"/hls/v0_seg0.ts", "/hls/v0_seg2.ts"}));
  EXPECT_TRUE(sink_.codes().empty());
  EXPECT_EQ(session_->count("EEndOfStream"), 1);
}

// Playlists whose segments never bring media the stream can place end in bad media (5) within
// a bound of requests and session time, and nothing is asked for after it: one good segment,
// then twelve listed with a duration of 0 (fetched and handed on, but they take no time), or
// that arrive cut short (100 bytes of a transport stream: not one whole packet), or whose
// byte range lies past the end of the resource (416: three tries each, then passed over), or
// whose byte range wraps past the largest offset (never asked for: no resource has it).
TEST_F(HlsSessionTest, SegmentsThatNeverBringMediaEndInBadMediaWithinABound) {
  const std::string whole = enginetest::fixturesRoot() + "/hls/v0_seg0.ts";
  std::string head(100, '\0');
  {
    FILE* f = std::fopen(whole.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
  }
  sessiontest::writeFixture("failing/cut.ts", head);
  struct Case {
    const char* name;
    const char* entry;        // the lines of each of the twelve bad segments
    const char* asked;        // the path the bad segments are asked for at
    size_t maxAsks;           // requests of it at most
  } cases[] = {
      {"zero durations", "#EXTINF:0,\n/hls/v0_seg1.ts\n", "/hls/v0_seg1.ts", kPassOverBudget},
      {"cut short", "#EXTINF:2.0,\n/failing/cut.ts\n", "/failing/cut.ts", kPassOverBudget},
      {"range past the end", "#EXTINF:2.0,\n#EXT-X-BYTERANGE:1000@200000\n/hls/v0_seg1.ts\n",
       "/hls/v0_seg1.ts", 3 * kPassOverBudget},
      {"wrapped range",
       "#EXTINF:2.0,\n#EXT-X-BYTERANGE:18446744073709551615@18446744073709551615\n"
       "/hls/v0_seg1.ts\n",
       "/hls/v0_seg1.ts", 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (index > 0) startOver(false);
    origin_->resetLog();
    std::string text =
        "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXTINF:2.0,\n/hls/v0_seg0.ts\n";
    for (int n = 0; n < 12; ++n) text += c.entry;
    const std::string path = "/failing/no-media-" + std::to_string(index++) + ".m3u8";
    sessiontest::writeFixture(path.substr(1), text + "#EXT-X-ENDLIST\n");
    const uint32_t start = clock_.now(false);
    session_->setUrl(origin_->url(path));
    waitFor([&] { return !sink_.codes().empty() || state() == "SeekableIdleState"; }, 50);
    const uint32_t reportedAt = clock_.now(false);
    ASSERT_EQ(sink_.codes(), std::vector<int32_t>{kBadMediaCode}) << state();
    // Within the budget's session time: each of the eight at most three tries 500 ms apart
    // and the waits that grow from the second one on.
    int32_t waits = 0;
    for (int32_t n = 0; n < kPassOverBudget; ++n) waits += passOverDelayMs(n);
    EXPECT_LE(reportedAt - start, static_cast<uint32_t>(kPassOverBudget * 3 * 500 + waits + 2000));
    const size_t asks = served(c.asked).size();
    EXPECT_LE(asks, c.maxAsks);
    if (c.maxAsks > 0) EXPECT_GE(asks, static_cast<size_t>(kPassOverBudget));
    // Nothing more however long the session runs on.
    const size_t startedAsks = requests_.started(c.asked);
    runFor(20000, 100);
    EXPECT_EQ(requests_.started(c.asked), startedAsks);
    EXPECT_EQ(served(c.asked).size(), asks);
    EXPECT_EQ(sink_.codes().size(), 1u);
    EXPECT_EQ(served("/hls/v0_seg0.ts").size(), 1u);
    sink_.clear();
  }
}

TEST_F(HlsSessionTest, AForbiddenVodSegmentIsReportedAs21AndTheRefusalStopsTheStream) {
  session_->setUrl(origin_->url(writeFailingPlaylist(403)));
  ASSERT_TRUE(waitFor([&] { return !sink_.codes().empty(); }, 50));
  runFor(1000, 50);  // a second's worth of clock: nothing more is asked for
  EXPECT_EQ(requests_.started("/hls/v0_seg2.ts"), 0u);
  EXPECT_EQ(sink_.codes(), std::vector<int32_t>{21});
  EXPECT_EQ(served("/status/403/hls/v0_seg1.ts").size(), 1u);
  EXPECT_TRUE(served("/hls/v0_seg2.ts").empty());
  EXPECT_EQ(state(), "StreamingState");
}

TEST_F(HlsSessionTest, AFailedPlaylistWhilePositioningIsReportedByTheDocumentMapping) {
  struct Case {
    int status;
    int32_t code;
  } cases[] = {{404, 11}, {403, 19}, {401, 19}, {407, 18}, {500, 4}, {504, 2}, {415, 5}};
  bool firstCase = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    if (!firstCase) {
      TearDown();
      SetUp();
    }
    firstCase = false;
    sink_.clear();
    // The master is there; its variant's playlist answers with the status.
    const std::string master = "failing/playlist" + std::to_string(c.status) + ".m3u8";
    sessiontest::writeFixture(master, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\n/status/" +
                             std::to_string(c.status) + "/hls/v0.m3u8\n");
    session_->setUrl(origin_->url("/" + master));
    ASSERT_TRUE(waitFor([&] { return !sink_.codes().empty(); }));
    ASSERT_TRUE(waitForState("IdleState"));
    EXPECT_EQ(sink_.codes(), std::vector<int32_t>{c.code});
    // The refusal ended the positioning; no second request.
    EXPECT_EQ(served("/status/" + std::to_string(c.status) + "/hls/v0.m3u8").size(), 1u);
    EXPECT_NE(state(), "StreamingState");
  }
}

TEST_F(HlsSessionTest, AFailedPlaylistWhileStreamingIsReportedAndAskedForAgainOnlyOnAnswer1) {
  // The German subtitles' playlist is missing; the element turns to them while streaming.
  sessiontest::writeFixture("failing/subtitles404.m3u8",
               "#EXTM3U\n"
               "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"English\",LANGUAGE=\"en\","
               "DEFAULT=YES,URI=\"/subs/v0/index_vtt.m3u8\"\n"
               "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"Deutsch\",LANGUAGE=\"de\","
               "URI=\"/status/404/subs/v0/index_vtt.m3u8\"\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=300000,SUBTITLES=\"s\"\n"
               "/throttle/150000/hls/v0.m3u8\n");
  const std::string missing = "/status/404/subs/v0/index_vtt.m3u8";
  for (int32_t answer : {0, 1}) {
    SCOPED_TRACE(answer);
    if (answer == 1) {
      TearDown();
      SetUp();
    }
    sink_.clear();
    sink_.answer = answer;
    element_.turnOff("", "");
    origin_->resetLog();
    session_->setUrl(origin_->url("/failing/subtitles404.m3u8"));
    const std::string first = "/throttle/150000/hls/v0_seg0.ts";
    ASSERT_TRUE(waitFor([&] { return !served(first).empty(); }));
    ASSERT_EQ(state(), "StreamingState");
    element_.turnOff("", "en");
    session_->refreshStreams();
    ASSERT_TRUE(waitFor([&] { return !sink_.codes().empty(); }));
    // 404 of a document: 11.
    EXPECT_EQ(sink_.codes(), std::vector<int32_t>{11});
    ASSERT_EQ(served(missing).size(), 1u);
    // Asked for again 500 ms after the failed request on the session's clock, only when the
    // element answered 1: the stream scheduled it as it took the answer (on the worker).
    onWorker([](CountingSession&) {});
    const std::vector<int32_t> scheduled = session_->scheduledDocuments(missing);
    ASSERT_EQ(scheduled.size(), answer == 1 ? 2u : 1u);
    if (answer == 1) EXPECT_EQ(scheduled[1] - scheduled[0], 500);
    const size_t startedBefore = requests_.started(missing);
    advanceAndSettle(450);
    EXPECT_EQ(requests_.started(missing), startedBefore);
    EXPECT_EQ(served(missing).size(), 1u);
    advanceAndSettle(100);
    // The retry (when one was scheduled) has gone out; it is awaited at the origin.
    EXPECT_EQ(requests_.started(missing), startedBefore + (answer == 1 ? 1 : 0));
    if (answer == 1) EXPECT_TRUE(waitFor([&] { return served(missing).size() >= 2; }));
    EXPECT_EQ(served(missing).size(), answer == 1 ? 2u : 1u);
    // Shut down (the video download is still running) before the session goes.
    session_->shutdown(nullptr);
    EXPECT_EQ(state(), "ShutdownState");
  }
  sink_.answer = 0;
}

TEST_F(HlsSessionTest, ASeekWhileAThrottledSegmentIsInFlightCancelsItAndPlaysOnFromTheTarget) {
  // About 0.6 s of the origin's time per video segment.
  session_->setUrl(origin_->url("/throttle/150000/hls/master.m3u8"));
  const std::string first = "/throttle/150000/hls/v0_seg0.ts";
  ASSERT_TRUE(waitFor([&] { return !served(first).empty(); }));
  ASSERT_EQ(served(first).size(), 1u);
  ASSERT_EQ(state(), "StreamingState");
  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 2500;  // inside the second segment
  session_->handleEvent(seek);
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  // The segment in flight was cancelled (never consumed); playing went on from the second one.
  std::vector<std::string> video;
  for (const Seen& s : consumer_.seen())
    if (s.kind == 1) video.push_back(s.uri.substr(s.uri.find('/', 8)));
  EXPECT_EQ(video, (std::vector<std::string>{"/throttle/150000/hls/v0_seg1.ts",
                                             "/throttle/150000/hls/v0_seg2.ts"}));
  EXPECT_EQ(served(first).size(), 1u);
  // Cancelling checked the slots (the cancelled video download ended there).
  EXPECT_GE(session_->count("ECheckCancelCompletion"), 1);
  EXPECT_EQ(session_->count("ETuneComplete"), 2);
  EXPECT_EQ(session_->count("EPositionComplete"), 2);
  EXPECT_EQ(session_->count("EEndOfStream"), 1);
  EXPECT_TRUE(sink_.codes().empty());
}

TEST_F(HlsSessionTest, AStopWhileSegmentsDownloadEndsInTheStateItsFlagsSelect) {
  struct Case {
    bool shutdown;
    bool toIdle;
    const char* state;
  } cases[] = {{false, true, "IdleState"},
               {false, false, "SeekableIdleState"},
               {true, true, "ShutdownState"}};
  bool firstCase = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    if (!firstCase) {
      // A fresh session (and message client) for each case.
      startOver(false);
    }
    firstCase = false;
    origin_->resetLog();
    session_->setUrl(origin_->url("/throttle/150000/hls/master.m3u8"));
    const std::string first = "/throttle/150000/hls/v0_seg0.ts";
    ASSERT_TRUE(waitFor([&] { return !served(first).empty(); }));
    ASSERT_EQ(state(), "StreamingState");
    // The stop's reply is awaited; it comes once the download in flight has been cancelled.
    StopReplies replies;
    if (c.shutdown) {
      session_->shutdown(nullptr);
    } else {
      Ticket ticket;
      ticket.setNotify();
      session_->stop(&replies, true, c.toIdle, false, ticket);
    }
    EXPECT_EQ(session_->waitTimeouts(), 0u);
    EXPECT_EQ(state(), c.state);
    // The stop's reply came exactly once (the shutdown's is the wait above).
    if (!c.shutdown) EXPECT_EQ(replies.count.load(), 1);
    EXPECT_EQ(session_->count("EEndOfStream"), 0);
  }
}

TEST_F(HlsSessionTest, ALivePlaylistIsFollowedAsItsWindowSlidesUntilItsEnd) {
  // The joined playlist with a target duration of 0 (its segments named from the root), and a
  // master whose variant is reached through a redirect at every reload.
  std::string zero = enginetest::readText(enginetest::fixturePath("joined/index.m3u8"));
  const size_t target = zero.find("#EXT-X-TARGETDURATION:");
  ASSERT_NE(target, std::string::npos);
  zero.replace(target, zero.find('\n', target) - target, "#EXT-X-TARGETDURATION:0");
  std::string named;
  for (size_t at = 0; at < zero.size();) {
    size_t end = zero.find('\n', at);
    if (end == std::string::npos) end = zero.size();
    const std::string line = zero.substr(at, end - at);
    named += (!line.empty() && line[0] != '#' ? "/joined/" : "") + line + "\n";
    at = end + 1;
  }
  zero = named;
  sessiontest::writeFixture("zerotarget/index.m3u8", zero);
  sessiontest::writeFixture("livemaster/redirected.m3u8",
               "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\n"
               "/redirect/302/abs/live/joined/index.m3u8\n");
  struct Case {
    const char* url;
    const char* playlist;  // where the video's playlist is served from
    const char* segments;  // the prefix of the segment paths the stream asks for
    const char* asked;     // the path its first request asks for (a redirect)
  } cases[] = {
      {"/live/joined/index.m3u8", "/live/joined/index.m3u8", "/live/joined/", nullptr},
      {"/livemaster/redirected.m3u8", "/live/joined/index.m3u8",
       "/redirect/302/abs/live/joined/", "/redirect/302/abs/live/joined/index.m3u8"},
      {"/live/zerotarget/index.m3u8", "/live/zerotarget/index.m3u8", "/joined/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The origin's clock (and so its live window) starts again at 0.
    startOver(true);
    consumer_.clear();
    origin_->resetLog();
    // The origin's clock at 0 is the session's at this time.
    const int32_t originZero = static_cast<int32_t>(clock_.now(false));
    session_->setUrl(origin_->url(c.url));
    // The session's clock and the origin's move together, 50 ms at a time, the origin's
    // first: a request the session sends reaches the origin at the session time it went out
    // at or later, never earlier. The session's clock moves on its worker, between its
    // tasks: the times a task reads and the ones it schedules from them agree.
    bool ended = false;
    testclock::waitUntil(
        [&] {
          origin_->advanceClock(50);
          onWorker([&](CountingSession& s) {
            ended = s.stateMachine().current().name() == std::string("SeekableIdleState");
            if (!ended) clock_.advance(50);
          });
          return ended;
        },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(1));
    ASSERT_TRUE(ended);
    std::vector<std::string> consumed;
    for (const Seen& s : consumer_.seen()) consumed.push_back(s.uri.substr(s.uri.find('/', 8)));
    std::vector<std::string> expected;
    for (const char* name : {"a0.ts", "a1.ts", "a2.ts", "b0.ts", "b1.ts", "b2.ts"})
      expected.push_back(std::string(c.segments) + name);
    EXPECT_EQ(consumed, expected);
    // The stream's requests of the playlist (after the tune's fetch) were scheduled never
    // closer than 500 ms on the session's clock.
    const std::vector<int32_t> scheduled =
        session_->scheduledDocuments(c.asked != nullptr ? c.asked : c.playlist);
    ASSERT_GE(scheduled.size(), 3u);
    for (size_t i = 1; i < scheduled.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(scheduled[i] - scheduled[i - 1], 500);
    }
    // Each of them reached the origin once (after the tune's fetch when the tune asked for the
    // playlist itself), none before its time: the origin stamps a request when it arrives, at
    // the time it was scheduled or later (how much later depends on the machine's load).
    std::vector<int64_t> arrivals;
    for (const auto& e : origin_->requestLog())
      if (e.path == c.playlist) arrivals.push_back(e.clockMs);
    const size_t tuneFetches = std::string(c.url) == c.playlist ? 1 : 0;
    ASSERT_EQ(arrivals.size(), scheduled.size() + tuneFetches);
    for (size_t i = 0; i < scheduled.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(arrivals[tuneFetches + i] + originZero, scheduled[i]);
    }
    if (c.asked != nullptr) EXPECT_FALSE(served(c.asked).empty());
    EXPECT_EQ(session_->count("EEndOfStream"), 1);
    EXPECT_EQ(session_->count("ExSeekRequest"), 0);
    EXPECT_TRUE(sink_.codes().empty());
  }
}

TEST_F(HlsSessionTest, AnUnchangedLivePlaylistIsReloadedByTheBufferAndTheHorizon) {
  // The origin's clock stands still, so every reload after the walk reached the window's end
  // finds the playlist unchanged (target duration 2 s, half of it 1 s).
  struct Case {
    int32_t level;
    int32_t horizon;
    int32_t afterNow;  // the reload's wait, or 0 for the grid of 1000 ms counted from the tune
  } cases[] = {// half the target duration below both: the grid
               {5000, 5000, 0}, {5000, 3000, 0},
               // a horizon of 1000 ms or less: 1000 ms from now
               {5000, 800, 1000}, {5000, 1000, 1000}, {500, 1000, 1000},
               // the buffer at or below half the target duration: after the horizon
               {500, 3000, 3000}, {1000, 5000, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.horizon));
    // The origin's clock at 0 (the window at its start) and a fresh session for each case.
    startOver(true);
    consumer_.clear();
    ScriptedLevels levels;
    levels.level = c.level;
    levels.horizon = c.horizon;
    factory_.setBufferLevels(&levels);
    const int32_t tune = static_cast<int32_t>(clock_.now(false));
    session_->setUrl(origin_->url("/live/joined/index.m3u8"));
    ASSERT_TRUE(waitFor([&] { return consumer_.seen().size() >= 3; }));
    ASSERT_EQ(consumer_.seen().size(), 3u);
    // Whole seconds at a time: a step between the stream's reading of the clock and the
    // recording of its request moves the recorded due by a whole grid step at most.
    waitFor([&] { return session_->dues("EStartDocumentTransfer").size() >= 5; }, 1000);
    const std::vector<int32_t> dues = session_->dues("EStartDocumentTransfer");
    const std::vector<int32_t> delays = session_->delays("EStartDocumentTransfer");
    ASSERT_GE(dues.size(), 5u);
    // From the third delayed reload on the playlist had been seen unchanged.
    for (size_t i = 2; i < dues.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.afterNow == 0) {
        EXPECT_EQ((dues[i] - tune) % 1000, 0);
      } else {
        EXPECT_EQ(delays[i], c.afterNow);
      }
    }
    EXPECT_EQ(consumer_.seen().size(), 3u);  // nothing new appeared
    session_->shutdown(nullptr);
    factory_.setBufferLevels(nullptr);
  }
}

TEST_F(HlsSessionTest, ALivePlaylistReloadSlowerThanTwoSecondsCompletes) {
  // A live playlist (no end) served at the rate the test sets: the tune's fetch at full speed,
  // then each of two reloads held at 4 bytes a second while the session's clock moves on by
  // 2500 ms (past the 2000 ms of the first time-out check, within the 15 s deadline), and let
  // go at full speed after that. The reload's length on the session's clock does not depend
  // on the machine's speed.
  sessiontest::writeFixture("slowlive/index.m3u8",
               "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
               "#EXTINF:2.0,\n/hls/v0_seg0.ts\n#EXTINF:2.0,\n/hls/v0_seg1.ts\n"
               "#EXTINF:2.0,\n/hls/v0_seg2.ts\n");
  struct FullSpeedAfter {
    enginetest::OriginServer* origin;
    ~FullSpeedAfter() { origin->setThrottle(0); }
  } fullSpeed{origin_};
  origin_->setThrottle(0);
  const std::string path = "/tthrottle/slowlive/index.m3u8";
  session_->setUrl(origin_->url(path));
  ASSERT_TRUE(waitFor([&] { return consumer_.seen().size() >= 3; }));
  ASSERT_EQ(consumer_.seen().size(), 3u);
  const size_t before = served(path).size();
  const int completedBefore = session_->count("EDocumentTransferComplete");
  for (size_t reload = 1; reload <= 2; ++reload) {
    SCOPED_TRACE(reload);
    origin_->setThrottle(4);
    const int completed = session_->count("EDocumentTransferComplete");
    // The session's clock on until the reload is due and has reached the origin.
    ASSERT_TRUE(waitFor([&] { return served(path).size() == before + reload; }, 50));
    // 2500 ms more while its body trickles in: it is still in flight.
    runFor(2500, 50);
    EXPECT_EQ(session_->count("EDocumentTransferComplete"), completed);
    origin_->setThrottle(0);
    ASSERT_TRUE(waitFor([&] { return session_->count("EDocumentTransferComplete") > completed; }));
  }
  EXPECT_EQ(session_->count("EDocumentTransferComplete"), completedBefore + 2);
  EXPECT_EQ(served(path).size(), before + 2);
  EXPECT_EQ(session_->count("EDocumentTransferFailed"), 0);
  // The last reload went out when it was due and was through more than 2000 ms later (past
  // the first time-out check).
  const std::vector<int32_t> due = session_->dues("EStartDocumentTransfer");
  const std::vector<int32_t> done = session_->times("EDocumentTransferComplete");
  ASSERT_FALSE(done.empty());
  int32_t started = INT32_MIN;
  for (int32_t d : due)
    if (d < done.back()) started = std::max(started, d);
  ASSERT_NE(started, INT32_MIN);
  EXPECT_GT(done.back() - started, 2000);
  EXPECT_FALSE(session_->delays("ETimeoutCheck").empty());
  EXPECT_TRUE(sink_.codes().empty());
  EXPECT_EQ(state(), "StreamingState");
  session_->shutdown(nullptr);
}

TEST_F(HlsSessionTest, ANumberThatFellOutOfTheLiveWindowAsksForAPositionWithMode3) {
  // Ten 2 s segments slid as a window of three; the downloads pause (a full buffer) after the
  // first one for 12 s, so the walk comes back with numbers the window has left behind.
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  const char* names[] = {"a0", "a1", "a2", "b0", "b1", "b2", "a0", "a1", "a2", "b0"};
  for (const char* name : names) text += std::string("#EXTINF:2.0,\n/joined/") + name + ".ts\n";
  text += "#EXT-X-ENDLIST\n";
  sessiontest::writeFixture("longlive/index.m3u8", text);
  startOver(true);
  ScriptedLevels levels;
  levels.level = 30000;
  factory_.setBufferLevels(&levels);
  session_->setUrl(origin_->url("/live/longlive/index.m3u8"));
  ASSERT_TRUE(waitFor([&] { return !session_->delays("ENetworkOffPeriod").empty(); }));
  runFor(12000, 50, true);  // 12 s on both clocks, the buffer full
  EXPECT_EQ(session_->count("ExSeekRequest"), 0);
  // The buffer empty, with a horizon of 1000 ms: a reload that finds the window unchanged
  // (one that lands just before the origin's next segment) is followed by another 1000 ms
  // later. (With no horizon at all the next reload would be due a horizon of 2^31 - 1 ms
  // later, and the walk would wait for it.)
  levels.horizon = 1000;
  levels.level = 0;
  const bool ended = waitFor([&] {
    if (state() == "SeekableIdleState") return true;
    clock_.advance(50);
    origin_->advanceClock(50);
    return false;
  });
  ASSERT_TRUE(ended);
  // Number 3 was below the reloaded window: one request to position again, after which the
  // walk went on from the window to the end.
  EXPECT_EQ(session_->seekModes(), std::vector<int32_t>{-3});
  EXPECT_GE(session_->count("EPositionComplete"), 2);
  EXPECT_EQ(session_->count("EEndOfStream"), 1);
  std::vector<std::string> consumed;
  for (const Seen& s : consumer_.seen()) consumed.push_back(s.uri.substr(s.uri.find('/', 8)));
  ASSERT_GE(consumed.size(), 4u);
  EXPECT_EQ(consumed.front(), "/joined/a0.ts");
  EXPECT_EQ(consumed.back(), "/joined/b0.ts");  // the last of the ten
  EXPECT_TRUE(sink_.codes().empty());
  factory_.setBufferLevels(nullptr);
}

TEST_F(HlsSessionTest, TheBufferAboveItsThresholdPausesTheVideoDownloadsForTheOffPeriod) {
  // Maximum 30 s, target duration 2 s: the threshold is 28 s; 300 ms above it pauses 800 ms.
  ScriptedLevels levels;
  levels.level = 28300;
  factory_.setBufferLevels(&levels);
  session_->setUrl(origin_->url("/hls/v0.m3u8"));
  ASSERT_TRUE(waitFor([&] { return !session_->delays("ENetworkOffPeriod").empty(); }));
  EXPECT_EQ(session_->delays("ENetworkOffPeriod"), std::vector<int32_t>{800});
  EXPECT_EQ(served("/hls/v0_seg1.ts").size(), 0u);  // paused after the first segment
  // Still full when the pause ends: asked again after 1000 ms.
  levels.level = 30000;
  clock_.advance(800);
  ASSERT_TRUE(waitFor([&] { return session_->delays("ENetworkOffPeriod").size() >= 2; }));
  EXPECT_EQ(session_->delays("ENetworkOffPeriod"), (std::vector<int32_t>{800, 1000}));
  // Drained: the downloads go on (each later segment pauses again while above the threshold).
  levels.level = 1000;
  clock_.advance(1000);
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(served("/hls/v0_seg1.ts").size(), 1u);
  EXPECT_EQ(served("/hls/v0_seg2.ts").size(), 1u);
  factory_.setBufferLevels(nullptr);
}

// Two video variants of one 12 s source (six 2 s segments each, cut at the same times), made
// by ffmpeg below the origin's root, with their segments under the origin's controlled
// throttle, and a master naming them.

TEST_F(HlsSessionTest, SlowVideoSegmentsSwitchToALowerVariantAndFastOnesBackUp) {
  const std::string master = sessiontest::writeTwoVariantMaster();
  // The first segment of the first (higher) variant crawls; 4 s of session time pass while
  // it is in flight, so it measures about 60 % of the variant's declared rate.
  origin_->setThrottle(1);
  session_->setUrl(origin_->url(master));
  const std::string first = "/tthrottle/adaptive/v0_0.ts";
  ASSERT_TRUE(waitFor([&] { return !served(first).empty(); }));
  clock_.advance(4000);
  origin_->setThrottle(0);
  // The rest comes at once (no session time passes): the estimate rises step by step.
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  std::vector<std::string> video;
  for (const Seen& s : consumer_.seen())
    if (s.kind == 1) video.push_back(pathOf(s.uri));
  // Each segment number once, in order; down after the slow one, up again later.
  ASSERT_EQ(video.size(), 6u);
  for (size_t n = 0; n < video.size(); ++n) {
    SCOPED_TRACE(video[n]);
    EXPECT_TRUE(video[n] == "/tthrottle/adaptive/v0_" + std::to_string(n) + ".ts" ||
                video[n] == "/tthrottle/adaptive/v1_" + std::to_string(n) + ".ts");
  }
  EXPECT_EQ(video[0], first);
  EXPECT_EQ(video[1], "/tthrottle/adaptive/v1_1.ts");
  EXPECT_EQ(video.back(), "/tthrottle/adaptive/v0_5.ts");
  // The lower variant's playlist was fetched once, the higher one's twice (start, back up).
  EXPECT_EQ(served("/adaptive/v1.m3u8").size(), 1u);
  EXPECT_EQ(served("/adaptive/v0.m3u8").size(), 2u);
  // The video operations reached the delivery side in the same order.
  std::vector<std::string> delivered;
  for (const Delivered& d : delivery_.ops())
    if (d.media && d.kind == 1) delivered.push_back(pathOf(d.uri));
  EXPECT_EQ(delivered, video);
  EXPECT_TRUE(sink_.codes().empty());
}

}  // namespace
