// The sessions on the streaming library itself, against a simulated set-top box: the engine
// tests' origin on 127.0.0.1 serving an HLS transport stream that ffmpeg makes here. What the
// sessions publish must decode (ffmpeg -f framemd5) exactly like the box's own stream, and the
// box's request log names only 127.0.0.1 as the peer.
#include "SessionTestSupport.h"

#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "server/api/RequestUrl.h"
#include "server/transfer/XferManager.h"

#include <cstdio>
#include <filesystem>
#include <set>

namespace {

using namespace sessiontest;
using namespace varn;

std::string framemd5(const std::string& url) {
  return enginetest::runProgram(
      {"ffmpeg", "-v", "error", "-i", url, "-map", "0:v", "-f", "framemd5", "-"});
}

class LibrarySessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // The box serves a programme below its address: <source>/<host>/<host>.m3u8.
    box_ = folder_.path() + "/box";
    const std::string programme = box_ + "/127.0.0.1";
    enginetest::runProgram({"mkdir", "-p", programme, folder_.path() + "/store"});
    enginetest::runProgram(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=64x64:rate=10",
         "-c:v", "libx264", "-g", "10", "-hls_time", "1", "-hls_playlist_type", "vod",
         "-hls_segment_filename", programme + "/seg%d.ts", programme + "/127.0.0.1.m3u8"});
    origin_ = std::make_unique<enginetest::OriginServer>(box_);
    ASSERT_TRUE(origin_->running());
    direct_ = framemd5(origin_->url("/127.0.0.1/127.0.0.1.m3u8"));
    ASSERT_NE(direct_.find("0,"), std::string::npos) << direct_;
    origin_->resetLog();  // from here on, only what the library asks of the box
  }
  void TearDown() override {
    // The box listens on the loopback address only, and the library fetched the programme.
    ASSERT_TRUE(origin_);
    EXPECT_EQ(origin_->url("/").rfind("http://127.0.0.1:", 0), 0u);
    bool segments = false;
    for (const auto& entry : origin_->requestLog()) {
      segments = segments || entry.path.find("/127.0.0.1/seg") == 0;
      EXPECT_EQ(entry.peer, "127.0.0.1") << entry.path;  // only the loopback peer reached it
    }
    EXPECT_TRUE(segments);
  }
  bool waitFor(const Recorder& recorder, const MoxStatus& status) {
    return testclock::waitUntil([&] {
      for (const MoxStatus& s : recorder.reports())
        if (s == status || s.first.getSeverity() == 3) return true;
      return false;
    });
  }
  std::string request(const std::string& extra = "") const {
    return "orbelstream://127.0.0.1?uri=" +
           quorvinapi::escapeUrlValue(origin_->url("/")) + extra;
  }

  enginetest::TempFolder folder_{"transfer"};
  std::string box_;
  std::unique_ptr<enginetest::OriginServer> origin_;
  std::string direct_;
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
  XferSession download;
  ASSERT_EQ(manager.createSession(asset, download, "", false), xferSuccess());
  // The library stores a download only with option 30 set, which the session sets for a
  // download without retries.
  download.disableRetries();
  ASSERT_EQ(download.start(recorder.callbacks()), xferSuccess());
  ASSERT_TRUE(waitFor(recorder, xferStatus(1, 133)));
  ASSERT_EQ(recorder.reports().back(), xferStatus(1, 133));
  EXPECT_EQ(download.close(), xferSuccess());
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
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, xferStatus(3, 131).first);

  // What the first run kept: the segments its playlist lists (merged into the media file) and
  // those whose whole body waits in their temporary file.
  const std::string location = folder_.path() + "/store/download_content/42";
  const std::string stored = enginetest::runProgram({"cat", location + "/playlist_v00.m3u8"});
  size_t listed = 0;
  for (size_t at = stored.find("#EXTINF"); at != std::string::npos;
       at = stored.find("#EXTINF", at + 1))
    ++listed;
  std::vector<bool> kept;
  for (size_t k = 0; k < 3; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "/%08zu.tmp", k);
    std::error_code error;
    const auto fetched = std::filesystem::file_size(location + name, error);
    const auto whole = std::filesystem::file_size(
        box_ + "/127.0.0.1/seg" + std::to_string(k) + ".ts");
    kept.push_back(k < listed || (!error && fetched == whole));
  }
  ASSERT_FALSE(kept[2]);  // the cut one
  const size_t firstRun = origin_->requestLog().size();

  Recorder second, playing;
  XferSession download;
  ASSERT_EQ(manager.createSession(asset, download, "", false), xferSuccess());
  download.disableRetries();
  ASSERT_EQ(download.start(second.callbacks()), xferSuccess());
  ASSERT_TRUE(waitFor(second, xferStatus(1, 133)));
  ASSERT_EQ(second.reports().back(), xferStatus(1, 133));
  EXPECT_EQ(download.close(), xferSuccess());

  const auto log = origin_->requestLog();
  std::set<std::string> asked;
  for (size_t i = firstRun; i < log.size(); ++i) {
    EXPECT_EQ(log[i].range, "-") << log[i].path;  // whole segments, never a part of one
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

}  // namespace
