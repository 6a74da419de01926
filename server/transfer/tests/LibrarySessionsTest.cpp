// The sessions on the streaming library itself, against a simulated set-top box: the engine
// tests' origin on 127.0.0.1 serving an HLS transport stream that ffmpeg makes here. What the
// sessions publish must decode (ffmpeg -f framemd5) exactly like the box's own stream, and the
// box's request log names only 127.0.0.1 as the peer.
#include "SessionTestSupport.h"

#include "common/MoxConfig.h"
#include "csm/DownloadEngine.h"
#include "csm/csm.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "server/api/RequestUrl.h"
#include "../../catalogue/tests/CatalogueTestSupport.h"
#include "ManualClock.h"
#include "rpc/FlagFile.h"
#include "rpc/MarkerNames.h"
#include "server/catalogue/AssetList.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/transfer/IngestMgr.h"
#include "server/transfer/TransferNames.h"
#include "server/transfer/XferManager.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <map>
#include <set>

namespace {

using namespace sessiontest;
using namespace varn;

std::string framemd5(const std::string& url) {
  return enginetest::runProgram(
      {"ffmpeg", "-v", "error", "-i", url, "-map", "0:v", "-f", "framemd5", "-"});
}

// The subtitle cues ffmpeg reads from a master's subtitle rendition, written as WebVTT (its
// reading of HLS subtitle renditions is marked experimental).
std::string subtitleLines(const std::string& url) {
  return enginetest::runProgram({"ffmpeg", "-v", "error", "-strict", "experimental", "-i", url,
                                 "-map", "0:s", "-c:s", "webvtt", "-f", "webvtt", "-"});
}

// The start times of a WebVTT text's cues: what opens each line holding " --> ".
std::vector<std::string> cueStarts(const std::string& text) {
  std::vector<std::string> starts;
  for (size_t arrow = text.find(" --> "); arrow != std::string::npos;
       arrow = text.find(" --> ", arrow + 5)) {
    const size_t line = text.rfind('\n', arrow);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    starts.push_back(text.substr(from, arrow - from));
  }
  return starts;
}

// Each status of `reports`, status word and cause word, one a line (for failure messages).
std::string describe(const std::vector<MoxStatus>& reports) {
  std::string text;
  for (const MoxStatus& s : reports) text += "\n  " + s.toString();
  return text;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool whole = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && whole;
}

// The library's own functions, counting the starts, suspends and resumes of its sessions; a
// resume first calls `beforeResume` (while the session is suspended its generator is gone, so
// the store stands still).
struct CountingLibrary {
  static inline std::atomic<int> starts{0}, suspends{0}, resumes{0};
  static inline std::function<void()> beforeResume;
  static int start(int session) {
    ++starts;
    return CSM_Start(session);
  }
  static int suspend(int session) {
    ++suspends;
    return CSM_Suspend_Session(session);
  }
  static int resume(int session) {
    if (beforeResume) beforeResume();
    ++resumes;
    return CSM_Resume_Session(session);
  }
  static const CsmApi& api() {
    static const CsmApi table = [] {
      CsmApi a = libraryCsmApi();
      a.start = &start;
      a.suspendSession = &suspend;
      a.resumeSession = &resume;
      return a;
    }();
    starts = suspends = resumes = 0;
    beforeResume = nullptr;
    return table;
  }
};

class LibrarySessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    box_ = folder_.path() + "/box";
    enginetest::runProgram({"mkdir", "-p", folder_.path() + "/store"});
    makeProgramme("", "testsrc");
    makeProgramme("/second", "testsrc2");
    origin_ = std::make_unique<enginetest::OriginServer>(box_);
    ASSERT_TRUE(origin_->running());
    direct_ = framemd5(origin_->url("/127.0.0.1/127.0.0.1.m3u8"));
    ASSERT_NE(direct_.find("0,"), std::string::npos) << direct_;
    secondDirect_ = framemd5(origin_->url("/second/127.0.0.1/127.0.0.1.m3u8"));
    ASSERT_NE(secondDirect_, direct_);
    origin_->resetLog();  // from here on, only what the library asks of the box
  }
  // The box serves a programme below its address: <source>/<host>/<host>.m3u8, three
  // segments of one second made by ffmpeg from the lavfi `source`.
  void makeProgramme(const std::string& below, const std::string& source) {
    const std::string programme = box_ + below + "/127.0.0.1";
    enginetest::runProgram({"mkdir", "-p", programme});
    enginetest::runProgram(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", source + "=duration=3:size=64x64:rate=10",
         "-c:v", "libx264", "-g", "10", "-hls_time", "1", "-hls_playlist_type", "vod",
         "-hls_segment_filename", programme + "/seg%d.ts", programme + "/127.0.0.1.m3u8"});
  }
  void TearDown() override {
    // The box listens on the loopback address only, and the library fetched the programme.
    ASSERT_TRUE(origin_);
    EXPECT_EQ(origin_->url("/").rfind("http://127.0.0.1:", 0), 0u);
    bool segments = false;
    for (const auto& entry : origin_->requestLog()) {
      segments = segments || entry.path.find(fetched_) != std::string::npos;
      EXPECT_EQ(entry.peer, "127.0.0.1") << entry.path;  // only the loopback peer reached it
    }
    EXPECT_TRUE(segments);
  }

  // A download without retries run to its end on `recorder`: the library stores a download
  // only with option 30 set, which the session sets for a download without retries.
  void downloadWithoutRetries(XferManager& manager, Asset& asset, Recorder& recorder) {
    XferSession download;
    ASSERT_EQ(manager.createSession(asset, download, "", false), xferSuccess());
    download.disableRetries();
    ASSERT_EQ(download.start(recorder.callbacks()), xferSuccess());
    ASSERT_TRUE(waitFor(recorder, xferStatus(1, 133)));
    ASSERT_EQ(recorder.reports().back(), xferStatus(1, 133));
    EXPECT_EQ(download.close(), xferSuccess());
  }

  bool waitFor(const Recorder& recorder, const MoxStatus& status) {
    return testclock::waitUntil([&] {
      for (const MoxStatus& s : recorder.reports())
        if (s == status || s.first.getSeverity() == 3) return true;
      return false;
    });
  }
  // Which of the programme's three segments the store at `location` holds whole: those its
  // playlist lists (merged into the media file) and those whose whole body waits in their
  // temporary file. `listed` gets the count of the first kind.
  std::vector<bool> keptSegments(const std::string& location, size_t* listed = nullptr) const {
    const std::string stored = enginetest::runProgram({"cat", location + "/playlist_v00.m3u8"});
    size_t merged = 0;
    for (size_t at = stored.find("#EXTINF"); at != std::string::npos;
         at = stored.find("#EXTINF", at + 1))
      ++merged;
    std::vector<bool> kept;
    for (size_t k = 0; k < 3; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "/%08zu.tmp", k);
      std::error_code error;
      const auto fetched = std::filesystem::file_size(location + name, error);
      const auto whole =
          std::filesystem::file_size(box_ + "/127.0.0.1/seg" + std::to_string(k) + ".ts");
      kept.push_back(k < merged || (!error && fetched == whole));
    }
    if (listed) *listed = merged;
    return kept;
  }
  std::string request(const std::string& extra = "", const std::string& below = "/") const {
    return "orbelstream://127.0.0.1?uri=" + quorvinapi::escapeUrlValue(origin_->url(below)) +
           extra;
  }

  enginetest::TempFolder folder_{"transfer"};
  std::string box_;
  std::unique_ptr<enginetest::OriginServer> origin_;
  std::string direct_, secondDirect_;
  std::string fetched_ = "/127.0.0.1/seg";  // what the library must have asked the box for
};

TEST_F(LibrarySessions, HomeNetworkPlaybackPlaysLikeTheBox) {
  XferManager manager;
  Asset asset = makeAsset(VOD_IMPORT_TYPE::getName(), request("&rq10=0"));
  Recorder recorder;  // outlives the session, whose last callbacks may come while it ends
  XferSession handle;
  ASSERT_EQ(manager.createStreamingSession(asset, "", handle), xferSuccess());
  ASSERT_EQ(handle.start(recorder.callbacks()), xferSuccess());
  const std::string url = asset.getPlaybackUri();
  ASSERT_EQ(url.rfind("http://localhost:", 0), 0u) << url;
  EXPECT_EQ(url.substr(url.size() - 12), "&content=vod");
  EXPECT_EQ(framemd5(url), direct_);
  EXPECT_EQ(handle.close(), xferSuccess());
}

TEST_F(LibrarySessions, ADownloadPlaysBackLikeTheBox) {
  XferManager manager;
  Asset asset = makeAsset(DOWNLOAD_IMPORT_TYPE::getName(), request("&rq10=0"));
  asset.record()->path = folder_.path() + "/store";
  asset.record()->extraText6 = "42";
  asset.record()->extraNumber = 1;
  Recorder recorder, playing;  // outlive the sessions
  ASSERT_NO_FATAL_FAILURE(downloadWithoutRetries(manager, asset, recorder));
  EXPECT_EQ(asset.getExtraText4(), folder_.path() + "/store/download_content/42");

  XferSession playback;
  ASSERT_EQ(manager.createLocalPlaybackSession(asset, "", playback), xferSuccess());
  ASSERT_EQ(playback.start(playing.callbacks()), xferSuccess());
  const std::string url = asset.getPlaybackUri();
  ASSERT_EQ(url.rfind("http://localhost:", 0), 0u) << url;
  EXPECT_EQ(url.find("content="), std::string::npos) << url;  // stored content: no suffix
  EXPECT_EQ(framemd5(url), direct_);
  EXPECT_EQ(playback.close(), xferSuccess());
}

// A download without retries (as every download from a box runs: the job turns them off for
// source types 1 and 2) whose segment is cut mid-body reports the failure once and nothing
// else; the next start of the same asset resumes from what the first one stored: the box is
// asked for no segment the stored playlist lists, the cut one is fetched again, and the
// stored content plays like the box.
TEST_F(LibrarySessions, ADownloadCutMidBodyFailsAndTheNextStartResumesFromTheStore) {
  XferManager manager;
  Asset asset = makeAsset(DOWNLOAD_IMPORT_TYPE::getName(), request("&rq10=0"));
  asset.record()->path = folder_.path() + "/store";
  asset.record()->extraText6 = "42";
  asset.record()->extraNumber = 1;
  origin_->cutNext("seg2.ts", 1000);
  Recorder first;
  {
    XferSession download;
    ASSERT_EQ(manager.createSession(asset, download, "", false), xferSuccess());
    download.disableRetries();
    ASSERT_EQ(download.start(first.callbacks()), xferSuccess());
    ASSERT_TRUE(waitFor(first, xferStatus(1, 133)));
    EXPECT_EQ(download.close(), xferSuccess());
  }
  std::vector<MoxStatus> failures;
  for (const MoxStatus& s : first.reports()) {
    EXPECT_NE(s, xferStatus(1, 133));
    if (s.first.getSeverity() == 3) failures.push_back(s);
  }
  ASSERT_EQ(failures.size(), 1u) << describe(first.reports());
  EXPECT_EQ(failures[0].first, xferStatus(3, 131).first) << describe(first.reports());

  // What the first run kept: the segments its playlist lists (merged into the media file) and
  // those whose whole body waits in their temporary file.
  size_t listed = 0;
  const std::vector<bool> kept =
      keptSegments(folder_.path() + "/store/download_content/42", &listed);
  ASSERT_FALSE(kept[2]);  // the cut one
  const size_t firstRun = origin_->requestLog().size();

  Recorder second, playing;
  ASSERT_NO_FATAL_FAILURE(downloadWithoutRetries(manager, asset, second));

  const auto log = origin_->requestLog();
  std::set<std::string> asked;
  for (size_t i = firstRun; i < log.size(); ++i) {
    EXPECT_EQ(log[i].range, "-") << log[i].path;  // whole segments, never a range of one
    asked.insert(log[i].path.substr(0, log[i].path.find('?')));
  }
  for (size_t k = 0; k < 3; ++k)
    EXPECT_EQ(asked.count("/127.0.0.1/seg" + std::to_string(k) + ".ts"), kept[k] ? 0u : 1u)
        << "segment " << k << ", " << listed << " listed";

  XferSession playback;
  ASSERT_EQ(manager.createLocalPlaybackSession(asset, "", playback), xferSuccess());
  ASSERT_EQ(playback.start(playing.callbacks()), xferSuccess());
  EXPECT_EQ(framemd5(asset.getPlaybackUri()), direct_);
  EXPECT_EQ(playback.close(), xferSuccess());
}

// A network download (source type 0) keeps its retries. Its content number names the variant
// the library stores, so it runs without option 30. A segment cut mid-body ends in the
// library's interruption event; the session suspends the library session and resumes it after
// the retry interval (shortened here) instead of failing, and the resumed session asks the box
// only for the segments the store does not hold whole, each whole. Nothing is started twice,
// nothing fails, and the stored content plays like the box.
TEST_F(LibrarySessions, ANetworkDownloadCutMidBodyResumesThroughTheRetryPath) {
  MoxConfig::set(xfernames::kRetryIntervalKey, std::string("20"));
  struct IntervalBack {
    ~IntervalBack() {
      MoxConfig::set(xfernames::kRetryIntervalKey, std::string(xfernames::kRetryIntervalDefault));
    }
  } intervalBack;
  XferManager manager(CountingLibrary::api());
  Asset asset = makeAsset(DOWNLOAD_IMPORT_TYPE::getName(), request("&rq10=0"));
  ASSERT_EQ(asset.getExtraKind(), 0);
  asset.record()->path = folder_.path() + "/store";
  asset.record()->extraText6 = "42";
  asset.record()->extraNumber = 1;
  const std::string location = folder_.path() + "/store/download_content/42";
  std::mutex seenLock;
  std::vector<bool> keptAtResume;
  size_t logAtResume = 0;
  CountingLibrary::beforeResume = [&] {
    std::lock_guard hold(seenLock);
    if (!keptAtResume.empty()) return;  // the first resume
    keptAtResume = keptSegments(location);
    logAtResume = origin_->requestLog().size();
  };
  origin_->cutNext("seg2.ts", 1000);
  Recorder recorder, playing;  // outlive the sessions
  XferSession download;
  ASSERT_EQ(manager.createSession(asset, download, "", false), xferSuccess());
  ASSERT_EQ(download.start(recorder.callbacks()), xferSuccess());
  ASSERT_TRUE(waitFor(recorder, xferStatus(1, 133)));
  ASSERT_EQ(recorder.reports().back(), xferStatus(1, 133));
  EXPECT_EQ(download.close(), xferSuccess());
  CountingLibrary::beforeResume = nullptr;
  for (const MoxStatus& s : recorder.reports()) EXPECT_NE(s.first.getSeverity(), 3u);
  EXPECT_EQ(CountingLibrary::starts.load(), 1);
  EXPECT_EQ(CountingLibrary::suspends.load(), 1);
  EXPECT_EQ(CountingLibrary::resumes.load(), 1);

  std::lock_guard hold(seenLock);
  ASSERT_EQ(keptAtResume.size(), 3u);
  EXPECT_FALSE(keptAtResume[2]);  // the cut one
  const auto log = origin_->requestLog();
  ASSERT_LE(logAtResume, log.size());
  size_t cutBefore = 0;
  for (size_t i = 0; i < logAtResume; ++i)
    cutBefore += log[i].path.find("/127.0.0.1/seg2.ts") != std::string::npos;
  EXPECT_EQ(cutBefore, 1u);  // the cut request came before the resume
  std::map<std::string, size_t> asked;
  for (size_t i = logAtResume; i < log.size(); ++i) {
    EXPECT_EQ(log[i].range, "-") << log[i].path;  // whole segments, never a range of one
    ++asked[log[i].path.substr(0, log[i].path.find('?'))];
  }
  // The box is asked again for no segment the store held, and for the cut one once. A segment
  // whose transfer the stop cut short at the store may come from the library's own copy of
  // the box's answer, without asking the box again.
  for (size_t k = 0; k < 3; ++k) {
    const size_t times = asked["/127.0.0.1/seg" + std::to_string(k) + ".ts"];
    if (keptAtResume[k])
      EXPECT_EQ(times, 0u) << "segment " << k;
    else if (k == 2)
      EXPECT_EQ(times, 1u);
    else
      EXPECT_LE(times, 1u) << "segment " << k;
  }

  XferSession playback;
  ASSERT_EQ(manager.createLocalPlaybackSession(asset, "", playback), xferSuccess());
  ASSERT_EQ(playback.start(playing.callbacks()), xferSuccess());
  EXPECT_EQ(framemd5(asset.getPlaybackUri()), direct_);
  EXPECT_EQ(playback.close(), xferSuccess());
}

// The box's own sources (types 1 and 2) are home-network sources in the library: the box
// announces its time range and sends its recording chunked from the time asked. A source
// stream session publishes a local URL that plays like the recording, and a remote download
// stores what plays like it too.
TEST_F(LibrarySessions, TheBoxsOwnSourcesPlayAndStoreLikeItsRecording) {
  const std::string recording = box_ + "/127.0.0.1/recording.ts";
  enginetest::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                          "testsrc=duration=3:size=64x64:rate=10", "-c:v", "libx264", "-g", "10",
                          "-f", "mpegts", recording});
  const std::string direct = framemd5(recording);
  ASSERT_NE(direct.find("0,"), std::string::npos) << direct;
  fetched_ = "/127.0.0.1/recording.ts";
  const std::string box =
      "orbelstream://127.0.0.1?uri=" +
      quorvinapi::escapeUrlValue(origin_->url("/dlna/3/127.0.0.1/recording.ts")) +
      "&rq9=0&rq10=0&urlType=1";  // the box's stream itself (playlist form 0)
  XferManager manager;
  for (const int32_t source : {1, 2}) {
    SCOPED_TRACE(source);
    Asset asset = makeAsset(VOD_IMPORT_TYPE::getName(), box, source);
    Recorder recorder;
    XferSession handle;
    ASSERT_EQ(manager.createStreamingSession(asset, "", handle), xferSuccess());
    ASSERT_EQ(handle.start(recorder.callbacks()), xferSuccess());
    const std::string url = asset.getPlaybackUri();
    ASSERT_EQ(url.rfind("http://localhost:", 0), 0u) << url;
    EXPECT_EQ(framemd5(url), direct);
    EXPECT_EQ(handle.close(), xferSuccess());

    // The download of the same recording, without retries as the job runs every download
    // from a box, played back from the store.
    Asset stored = makeAsset(DOWNLOAD_IMPORT_TYPE::getName(), box, source);
    stored.record()->path = folder_.path() + "/store";
    stored.record()->extraText6 = std::to_string(50 + source);
    stored.record()->extraNumber = 1;
    Recorder downloading, playing;  // outlive the sessions
    ASSERT_NO_FATAL_FAILURE(downloadWithoutRetries(manager, stored, downloading));
    XferSession playback;
    ASSERT_EQ(manager.createLocalPlaybackSession(stored, "", playback), xferSuccess());
    ASSERT_EQ(playback.start(playing.callbacks()), xferSuccess());
    EXPECT_EQ(framemd5(stored.getPlaybackUri()), direct);
    EXPECT_EQ(playback.close(), xferSuccess());
  }
}

// A master whose subtitle rendition is WebVTT, played from the box and stored through a
// download from it. Played, the player gets placeholders at the box's cue times. Stored, the
// rendition holds the box's cue files back to back, addressed by byte ranges, and reads
// (ffmpeg on the stored master) like the box's own master; the local playback plays the
// pictures like the box and gives the player placeholders at the box's cue times. A segment
// need not carry a timestamp map: without one its cue times are the presentation's.
TEST_F(LibrarySessions, ADownloadOfAMasterStoresItsWebVttRenditionWholeAndPlaysItBack) {
  struct Case {
    const char* name;
    const char* header;  // the lines after "WEBVTT" in every segment
    const char* number;  // the stored content's number
  };
  for (const Case& c :
       {Case{"plain", "\n\n", "61"},
        Case{"mapped", "\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n", "62"}}) {
    SCOPED_TRACE(c.name);
    const std::string below = std::string("/subtitled-") + c.name;
    const std::string programme = box_ + below + "/127.0.0.1";
    enginetest::runProgram({"mkdir", "-p", programme});
    enginetest::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=duration=3:size=64x64:rate=10", "-c:v", "libx264", "-g", "10",
                            "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                            programme + "/seg%d.ts", programme + "/video.m3u8"});
    std::string cues,
        list =
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (int k = 0; k < 3; ++k) {
      char cue[96];
      std::snprintf(cue, sizeof cue, "00:00:0%d.100 --> 00:00:0%d.900\nLine %d\n", k, k, k);
      const std::string text = std::string("WEBVTT") + c.header + cue;
      ASSERT_TRUE(writeFile(programme + "/sub" + std::to_string(k) + ".vtt", text));
      cues += text;
      list += "#EXTINF:1.0,\nsub" + std::to_string(k) + ".vtt\n";
    }
    ASSERT_TRUE(writeFile(programme + "/subs.m3u8", list + "#EXT-X-ENDLIST\n"));
    // The variant of 1 kbit/s: the one a download without retries stores (option 30 = 1).
    const std::string master =
        "#EXTM3U\n#EXT-X-VERSION:3\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"sub\",NAME=\"English\",LANGUAGE=\"en\","
        "DEFAULT=YES,AUTOSELECT=YES,URI=\"subs.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1000,SUBTITLES=\"sub\"\nvideo.m3u8\n";
    ASSERT_TRUE(writeFile(programme + "/127.0.0.1.m3u8", master));
    const std::string subtitles = subtitleLines(origin_->url(below + "/127.0.0.1/127.0.0.1.m3u8"));
    ASSERT_NE(subtitles.find("Line 2"), std::string::npos) << subtitles;
    origin_->resetLog();  // from here on, only what the library asks of the box

    // Played from the box through the library: the player's placeholders keep the cue times.
    XferManager manager;
    {
      Asset live = makeAsset(VOD_IMPORT_TYPE::getName(), request("&rq10=0", below));
      Recorder watching;
      XferSession handle;
      ASSERT_EQ(manager.createStreamingSession(live, "", handle), xferSuccess());
      ASSERT_EQ(handle.start(watching.callbacks()), xferSuccess());
      const std::string played = subtitleLines(live.getPlaybackUri());
      EXPECT_EQ(cueStarts(played), cueStarts(subtitles)) << played;
      EXPECT_EQ(handle.close(), xferSuccess());
    }
    origin_->resetLog();

    Asset asset = makeAsset(DOWNLOAD_IMPORT_TYPE::getName(), request("&rq10=0", below));
    asset.record()->path = folder_.path() + "/store";
    asset.record()->extraText6 = c.number;
    asset.record()->extraNumber = 1;
    Recorder recorder, playing;  // outlive the sessions
    ASSERT_NO_FATAL_FAILURE(downloadWithoutRetries(manager, asset, recorder));

    // The box was asked once for each cue file, never for a range of one.
    std::map<std::string, int> asked;
    for (const auto& entry : origin_->requestLog()) {
      ++asked[entry.path.substr(0, entry.path.find('?'))];
      EXPECT_EQ(entry.range, "-") << entry.path;
    }
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(asked[below + "/127.0.0.1/sub" + std::to_string(k) + ".vtt"], 1) << k;
    const std::string location = asset.getExtraText4();
    EXPECT_EQ(enginetest::runProgram({"cat", location + "/media_s00.vtt"}), cues);
    const std::string stored = enginetest::runProgram({"cat", location + "/playlist_s00.m3u8"});
    EXPECT_NE(stored.find("#EXT-X-BYTERANGE:" + std::to_string(cues.size() / 3) + "@0\n"),
              std::string::npos)
        << stored;
    EXPECT_NE(stored.find("#EXT-X-ENDLIST"), std::string::npos) << stored;
    // The stored master names the stored rendition, whose cues read like the box's.
    EXPECT_EQ(subtitleLines(location + "/" + CSM_DOWNLOAD_MASTER), subtitles);

    XferSession playback;
    ASSERT_EQ(manager.createLocalPlaybackSession(asset, "", playback), xferSuccess());
    ASSERT_EQ(playback.start(playing.callbacks()), xferSuccess());
    EXPECT_EQ(framemd5(asset.getPlaybackUri()),
              framemd5(origin_->url(below + "/127.0.0.1/video.m3u8")));
    // The player's subtitle track through the local playback: the placeholders that keep its
    // cues' times (the text goes to the session's own renderer).
    const std::string played = subtitleLines(asset.getPlaybackUri());
    EXPECT_EQ(cueStarts(played), cueStarts(subtitles)) << played;
    EXPECT_EQ(cueStarts(played).size(), 3u) << played;
    EXPECT_EQ(playback.close(), xferSuccess());
  }
}

// The base engine on the library: two queued downloads run one after the other, each stored
// content plays like the stream served for it, the monitor's own check sees the downloads
// marker exactly while they are active, the progress callback (on an engine clock that stays
// still, so at most the final report) fires once per download with its final values, and the
// catalogue's rows are written (read with sqlite3). The box's segments are held back by its
// throttle until the test has looked at the running state. The downloads are network
// downloads (source type 0), so their sessions keep their retries.
TEST_F(LibrarySessions, TwoQueuedDownloadsRunOneAfterTheOtherAndPlayLikeTheirStreams) {
  const std::string catalogue = cataloguetest::folder("library-engine");
  varn::AssetLibrary library;
  varn::AssetList list;
  ASSERT_EQ(componentSuccessStatus(),
            library.openList(varn::names::kDefaultList, "file://" + catalogue + "/catalogue",
                             false, list));
  XferManager manager;

  struct Seen {
    std::mutex lock;
    std::vector<std::pair<uint32_t, TransferStatus>> states;
    std::map<uint32_t, std::vector<uint64_t>> progress;
    bool markerWhileRunning = true;
  } seen;
  const FlagFile marker("library-test-brand", markernames::kDownloadsMarker);
  TransferCallbacks callbacks;
  callbacks.onServiceStatus = [](MoxStatus) {};
  callbacks.onTransferStatus = [&](int32_t, uint32_t record, TransferStatus s) {
    std::lock_guard hold(seen.lock);
    seen.states.emplace_back(record, s);
  };
  callbacks.onTransferProgress = [&](int32_t record, uint64_t done, uint64_t, uint32_t,
                                     uint32_t) {
    std::lock_guard hold(seen.lock);
    seen.progress[record].push_back(done);
  };
  callbacks.onQueueStateChanged = [](QuorvinTypes::SourceType, QuorvinTypes::QueueState,
                                     QuorvinTypes::SuspendReason) {};
  testclock::ManualClock clock;
  IngestEngineOptions options;
  options.clock = &clock;
  options.markerFolder = "library-test-brand";
  auto engine = std::make_unique<IngestMgr>(manager, list, callbacks, std::move(options));
  engine->setTransfersAllowed(true);
  engine->setEnabled(true);
  engine->setAccountId(true, "account-1");
  engine->engine()->waitForControl();

  std::vector<Asset> assets;
  for (const int32_t record : {1, 2}) {
    Asset asset;
    ASSERT_EQ(componentSuccessStatus(),
              list.addAsset(record, "asset" + std::to_string(record), "key", "origin", "Title",
                            0, "movie", "", "", 1000, "1500", 0, "{}", 0, asset));
    const std::string below = record == 1 ? "/tthrottle" : "/tthrottle/second";
    asset.record()->sourceUri = request("&rq10=0", below);
    asset.record()->path = folder_.path() + "/store";
    asset.record()->extraText6 = std::to_string(record);
    asset.record()->extraNumber = 1;
    asset.setOwner("account-1");
    ASSERT_EQ(asset.getExtraKind(), 0);  // a network download: its job leaves retries on
    assets.push_back(asset);
  }
  const auto column = [&](const char* name, int32_t record) {
    const std::string out = cataloguetest::sqliteShell(
        catalogue + "/catalogue.db", std::string("PRAGMA busy_timeout = 10000; SELECT ") +
                                         name + " FROM Assets WHERE recordId = " +
                                         std::to_string(record));
    return out.substr(out.find('\n') + 1);
  };
  const auto stateName = [](int state) {
    return std::string(varn::names::kAssetStatusNames[state]) + "\n";
  };

  origin_->setThrottle(50);  // bytes a second: the first download stays active
  EXPECT_FALSE(marker.exists());
  int id = -1;
  engine->queueDownload(assets[0], id);
  engine->queueDownload(assets[1], id);
  ASSERT_TRUE(testclock::waitUntil([&] {
    return assets[0].getStatus() == downloadstate::kTransferring &&
           assets[1].getStatus() == downloadstate::kWaiting;
  }));
  EXPECT_TRUE(marker.exists());
  EXPECT_EQ("0\n", column("ifnull(priority, 0)", 1));
  EXPECT_EQ("1\n", column("ifnull(priority, 0)", 2));
  EXPECT_EQ(stateName(downloadstate::kTransferring), column("status", 1));
  origin_->setThrottle(0);
  ASSERT_TRUE(testclock::waitUntil([&] {
    if (assets[1].getStatus() == downloadstate::kTransferring && !marker.exists()) {
      std::lock_guard hold(seen.lock);
      seen.markerWhileRunning = false;
    }
    return assets[1].getStatus() == downloadstate::kFinished;
  }));
  EXPECT_TRUE(testclock::waitUntil([&] { return !marker.exists(); }));
  EXPECT_TRUE(testclock::waitUntil([&] { return engine->queueLength() == 0; }));
  engine.reset();

  {
    std::lock_guard hold(seen.lock);
    EXPECT_TRUE(seen.markerWhileRunning);
    // One after the other: the first finished before the second began to transfer.
    size_t firstDone = seen.states.size(), secondRuns = seen.states.size();
    for (size_t i = 0; i < seen.states.size(); ++i) {
      const auto& [record, state] = seen.states[i];
      if (record == 1 && state == TransferStatus::Completed)
        firstDone = std::min(firstDone, i);
      if (record == 2 && state == TransferStatus::Started)
        secondRuns = std::min(secondRuns, i);
    }
    ASSERT_LT(firstDone, seen.states.size());
    ASSERT_LT(secondRuns, seen.states.size());
    EXPECT_LT(firstDone, secondRuns);
    for (const int32_t record : {1, 2}) {
      SCOPED_TRACE(record);
      const Asset& asset = assets[record - 1];
      // The clock never moved: no report but the final one reached the page.
      ASSERT_EQ(seen.progress[record].size(), 1u);
      EXPECT_EQ(seen.progress[record][0], asset.getTransferredBytes());
      EXPECT_GT(asset.getTransferredBytes(), 0u);
      EXPECT_EQ(stateName(downloadstate::kFinished), column("status", record));
      EXPECT_EQ(std::to_string(asset.getTransferredBytes()) + "\n",
                column(varn::names::kTransferredBytes, record));
    }
  }

  for (const int32_t record : {1, 2}) {
    SCOPED_TRACE(record);
    Asset& asset = assets[record - 1];
    Recorder playing;
    XferSession playback;
    ASSERT_EQ(manager.createLocalPlaybackSession(asset, "", playback), xferSuccess());
    ASSERT_EQ(playback.start(playing.callbacks()), xferSuccess());
    EXPECT_EQ(framemd5(asset.getPlaybackUri()), record == 1 ? direct_ : secondDirect_);
    EXPECT_EQ(playback.close(), xferSuccess());
  }
}

}  // namespace
