// The sessions on the streaming library itself, against a simulated set-top box: the engine
// tests' origin on 127.0.0.1 serving an HLS transport stream that ffmpeg makes here. What the
// sessions publish must decode (ffmpeg -f framemd5) exactly like the box's own stream.
#include "SessionTestSupport.h"

#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "server/api/RequestUrl.h"
#include "server/transfer/XferManager.h"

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
    for (const auto& entry : origin_->requestLog())
      segments = segments || entry.path.find("/127.0.0.1/seg") == 0;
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

}  // namespace
