// The video frame path: messages on the frame channel checked by the renderer's test process,
// and deliveries to the server's listener and an attached frame sink.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "ChildProcess.h"
#include "PlayerTestSupport.h"
#include "ipc/IpcQueue.h"
#include "renderer/RendererChannel.h"

namespace playertest {
namespace {

namespace rc = rendererchannel;

uint64_t fnv64(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The message of picture `index` of the test element: key, payload (40 zero bytes of
// head-room, then the picture), width, 1, height, 1, display width, 1, isRgb.
std::vector<uint8_t> frameMessage(int index, size_t size, int32_t width, int32_t height,
                                  int32_t displayWidth, bool rgb) {
  const std::string key = rc::frameMethodKey();
  std::vector<uint8_t> m;
  putU32(m, static_cast<uint32_t>(key.size()));
  m.insert(m.end(), key.begin(), key.end());
  putU32(m, static_cast<uint32_t>(size + 40));
  m.insert(m.end(), 40, 0);
  for (size_t i = 0; i < size; ++i) m.push_back(static_cast<uint8_t>(i * 7 + index));
  putU32(m, static_cast<uint32_t>(width));
  m.push_back(1);
  putU32(m, static_cast<uint32_t>(height));
  m.push_back(1);
  putU32(m, static_cast<uint32_t>(displayWidth));
  m.push_back(1);
  m.push_back(rgb ? 1 : 0);
  return m;
}

std::string hashText(const std::vector<uint8_t>& m) {
  char text[64];
  std::snprintf(text, sizeof text, "msg %zu %016llx", m.size(),
                static_cast<unsigned long long>(fnv64(m)));
  return text;
}

// Starts the renderer's frame receiver on the rig's channel and waits until both ends meet.
void startReceiver(sentrava::platform::ChildProcess& peer, PlayerRig& rig) {
  const char* program = std::getenv("PLAYER_RENDERER_PEER");
  ASSERT_NE(nullptr, program);
  ASSERT_TRUE(peer.start({program, "frames", rig.callbacks->frameChannel()}));
  ASSERT_EQ("ready", peer.readLine(20000));
  ASSERT_TRUE(Reports::waitFor([&] { return rig.callbacks->frameChannelConnected(); }));
}

// The peer's lines up to "end".
std::vector<std::string> readUntilEnd(sentrava::platform::ChildProcess& peer) {
  std::vector<std::string> lines;
  for (;;) {
    std::string line = peer.readLine(20000);
    if (line.empty() || line == "end") break;
    lines.push_back(line);
  }
  return lines;
}

std::string markerHex() {
  const std::string key = rc::frameMethodKey();
  std::vector<uint8_t> m;
  putU32(m, static_cast<uint32_t>(key.size()));
  m.insert(m.end(), key.begin(), key.end());
  putU32(m, 41);
  m.insert(m.end(), 40, 0);
  m.push_back('0');
  for (int i = 0; i < 3; ++i) {
    putU32(m, 0);
    m.push_back(1);
  }
  m.push_back(0);
  std::string hex;
  char two[3];
  for (uint8_t b : m) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return "hex " + hex;
}

void checkMessages(bool headroom) {
  TestElementDefaults defaults(std::string("test-frames=3 test-width=16 test-height=4") +
                               (headroom ? "" : " test-no-headroom=true"));
  PlayerRig rig(true);
  sentrava::platform::ChildProcess peer;
  startReceiver(peer, rig);
  ASSERT_TRUE(rig.startPlaying("test://frames"));
  std::vector<std::string> lines = readUntilEnd(peer);
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i)
    expected.push_back(hashText(frameMessage(i, 16 * 4 * 4, 16, 4, 16, true)));
  // Every message is one of the pictures (the first may come twice: preroll, then playing),
  // each picture comes, and the last message is the end-of-video marker.
  int seen[3] = {0, 0, 0};
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i].rfind("hex", 0) == 0) continue;
    bool known = false;
    for (int k = 0; k < 3; ++k)
      if (lines[i] == expected[k]) {
        ++seen[k];
        known = true;
      }
    EXPECT_TRUE(known) << lines[i];
  }
  EXPECT_GE(seen[0], 1);
  EXPECT_EQ(1, seen[1]);
  EXPECT_EQ(1, seen[2]);
  EXPECT_EQ(markerHex(), lines.back());
  EXPECT_EQ(0, peer.wait(20000));
}

TEST(FramePath, EveryPictureIsOneByteExactMessageAndTheVideoEndsWithTheMarker) {
  checkMessages(true);
}

TEST(FramePath, APictureWithoutHeadRoomIsCopiedOnceIntoABlockWithIt) { checkMessages(false); }

TEST(FramePath, TheLargestPictureOfTheSinkCrossesTheChannel) {
  TestElementDefaults defaults("test-frames=1 test-width=2048 test-height=2048");
  PlayerRig rig(true);
  sentrava::platform::ChildProcess peer;
  startReceiver(peer, rig);
  rig.player->start("test://large", true);
  std::vector<std::string> lines = readUntilEnd(peer);
  const std::string expected =
      hashText(frameMessage(0, 2048u * 2048u * 4u, 2048, 2048, 2048, true));
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(expected, lines[0]);
  EXPECT_GE(rc::kFrameMessageCapacity, static_cast<int32_t>(2048 * 2048 * 4 + 200));
}

TEST(FramePath, WebGLOutputSendsNoMessage) {
  struct Sink : WebGLVideoSink {
    std::atomic<int> frames{0};
    std::atomic<int> tag{-1};
    std::atomic<int> format{-1};
    bool onVideoFrame(const WebGLFrame& f) override {
      tag = f.tag;
      format = static_cast<int>(f.format);
      ++frames;
      return true;
    }
    bool onCaptionData(const WebGLCaptionData&) override { return true; }
    int32_t droppedFrames() override { return 0; }
    int32_t reportedDrops() override { return 0; }
    int32_t sentFrameRate() override { return 0; }
    int32_t resetStatistics() override { return 0; }
    void onClientReport(const ClientReport&) override {}
    void setReportCallback(std::function<void()>) override {}
  };
  TestElementDefaults defaults("test-frames=3 test-width=16 test-height=4 test-format=YUY2");
  PlayerRig rig(true, 0);
  auto sink = std::make_shared<Sink>();
  rig.player->attachWebGLVideo(sink);
  EXPECT_EQ(sink, rig.player->getWebGLVideo());
  sentrava::platform::ChildProcess peer;
  startReceiver(peer, rig);
  rig.player->start("test://webgl", true);
  std::vector<std::string> lines = readUntilEnd(peer);
  ASSERT_EQ(2u, lines.size());  // the marker only
  EXPECT_EQ(markerHex(), lines[1]);
  EXPECT_GE(sink->frames.load(), 3);
  EXPECT_EQ(1, sink->tag.load());
  EXPECT_EQ(static_cast<int>(FramePixelFormat::yuv), sink->format.load());
}

TEST(FramePath, TheFrameChannelIsPrivateToTheUser) {
  PlayerRig rig(true, 1, 77);
  const std::string channel = rig.callbacks->frameChannel();
  EXPECT_EQ(rc::channelName(rc::kFrameChannelBase, 77), channel);
  EXPECT_EQ(0u, channel.find(std::string(rc::kFrameChannelBase) + rc::userObjectPrefix() + "_"));
  const std::string folder = IpcQueue::segmentFolder();
  struct stat info {};
  ASSERT_EQ(0, stat(folder.c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
  ASSERT_EQ(0, stat((folder + "/" + channel).c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

struct RateCase {
  uint64_t duration;
  int32_t rate;
  int32_t durationMs;
  float encoded;
};

TEST(FramePath, TheFrameRateComesFromTheCapsNumerator) {
  const RateCase cases[] = {{40000000, 25, 40, 25.0f},
                            {33366667, 29, 34, 29.97f},
                            {0, 0, 0, 0.0f},            // no frame rate
                            {2000000000, 0, 0, 0.0f}};  // under one picture a second
  for (const RateCase& c : cases) {
    TestElementDefaults defaults("test-frames=2 test-frame-duration=" + std::to_string(c.duration));
    PlayerRig rig;
    rig.player->start("test://rate", true);
    ASSERT_TRUE(rig.waitForState(5)) << c.duration;  // ended: both pictures went through
    EXPECT_EQ(c.rate, rig.player->getFrameRate()) << c.duration;
    EXPECT_NEAR(c.encoded, rig.player->getEncodedFrameRate(), 0.01) << c.duration;
    std::lock_guard<std::mutex> hold(rig.presentation->lock);
    ASSERT_FALSE(rig.presentation->infos.empty());
    for (const FrameInfo& info : rig.presentation->infos)
      EXPECT_EQ(c.durationMs, info.frameDurationMs) << c.duration;
    EXPECT_EQ(c.rate == 0 ? 0u : 1u, rig.listener->log.count("rate ")) << c.duration;
  }
}

TEST(FramePath, PixelAspectRatioWidensTheDisplayWidth) {
  TestElementDefaults defaults(
      "test-frames=1 test-width=720 test-height=480 test-par-n=4 test-par-d=3 test-format=YUY2");
  PlayerRig rig;
  rig.player->start("test://par", true);
  ASSERT_TRUE(rig.waitForState(5));
  std::lock_guard<std::mutex> hold(rig.presentation->lock);
  ASSERT_FALSE(rig.presentation->infos.empty());
  const FrameInfo& info = rig.presentation->infos.front();
  EXPECT_EQ(720, info.width);
  EXPECT_EQ(480, info.height);
  EXPECT_EQ(960, info.displayWidth);
  EXPECT_FALSE(info.isRgb);
}

TEST(FramePath, AReachedPositionFiresOnceAtItsTime) {
  TestElementDefaults defaults("test-frames=5 test-pts-base=1797000 test-pts-step=1500");
  PlayerRig rig;
  rig.player->setTimeStampBase(0, 900000);
  EXPECT_FALSE(rig.player->requestReachedPositionEvent(10000));
  rig.player->start("test://reached", true);
  ASSERT_TRUE(rig.waitForState(5));
  EXPECT_EQ(1u, rig.listener->log.count("reached "));
  EXPECT_TRUE(rig.listener->log.contains("reached 10000"));
  std::lock_guard<std::mutex> hold(rig.presentation->lock);
  std::vector<uint64_t> pts;
  for (const FrameInfo& info : rig.presentation->infos) pts.push_back(info.pts);
  EXPECT_EQ(1803000u, pts.back());
}

TEST(FramePath, AfterFlushIsSetOnExactlyOnePicture) {
  TestElementDefaults defaults("test-frames=-1 test-gated=true test-release=1");
  PlayerRig rig;
  ASSERT_TRUE(rig.startPlaying("test://flush"));
  ASSERT_TRUE(rig.releaseAndWait(1));
  setOn(rig.demux(), "test-post", "tsp-flushed");
  ASSERT_TRUE(Reports::waitFor([&] { return rig.player->flushPending(); }));
  ASSERT_TRUE(rig.releaseAndWait(3));
  std::lock_guard<std::mutex> hold(rig.presentation->lock);
  std::vector<uint64_t> flagged;
  for (const FrameInfo& info : rig.presentation->infos)
    if (info.afterFlush) flagged.push_back(info.pts);
  EXPECT_EQ(std::vector<uint64_t>{3000}, flagged);  // picture 2, the first after the flush
}

TEST(FramePath, CaptionWindowsGoOutOnceWithTheNextPicture) {
  TestElementDefaults defaults("test-frames=-1 test-gated=true test-release=1");
  PlayerRig rig;
  ASSERT_TRUE(rig.startPlaying("test://captions"));
  ASSERT_TRUE(rig.releaseAndWait(1));
  setOn(rig.captionElement(), "test-letter", 'A');
  setOn(rig.demux(), "test-push-captions", 1);
  ASSERT_TRUE(Reports::waitFor([&] { return rig.player->captionBuffersHandled() == 1; }));
  setOn(rig.captionElement(), "test-letter", 'K');
  setOn(rig.demux(), "test-push-captions", 1);
  ASSERT_TRUE(Reports::waitFor([&] { return rig.player->captionBuffersHandled() == 2; }));
  EXPECT_EQ(0u, rig.presentation->log.count("captionsChanged"));
  ASSERT_TRUE(rig.releaseAndWait(2));
  std::vector<std::string> changes;
  for (const auto& c : rig.presentation->log.calls())
    if (c.rfind("captionsChanged", 0) == 0) changes.push_back(c);
  EXPECT_EQ(std::vector<std::string>{"captionsChanged KLMNOP"}, changes);
}

}  // namespace
}  // namespace playertest
