// The player link on its own: the life of a connect (no player, refused, cut short by a
// disconnect, a sender that finds no reader), the picture slot against a fake player's
// pictures (sizes, reuse, empty pictures, forged headers, the largest picture), and the
// notifications.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "RendererPlugin.h"
#include "RendererTestSupport.h"
#include "WaitUntil.h"
#include "ipc/IPCSender.h"
#include "ipc/IpcQueue.h"
#include "renderer/RendererChannel.h"

namespace renderertest {
namespace {

using renderer::RendererPlugin;

// The completions a connect gave, with the threads they ran on.
struct Completions {
  std::mutex lock;
  std::vector<bool> results;
  std::vector<std::thread::id> threads;
  RendererPlugin::Completion callback() {
    return [this](bool ok) {
      std::lock_guard<std::mutex> hold(lock);
      results.push_back(ok);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<bool> taken() {
    std::lock_guard<std::mutex> hold(lock);
    return results;
  }
  size_t count() { return taken().size(); }
};

std::shared_ptr<RendererPlugin> makeLink() { return std::make_shared<RendererPlugin>(kBrand); }

TEST(LinkLife, AConnectWithNoPlayerCompletesOnceWithFalseAfterItsTimeOut) {
  auto link = makeLink();
  Completions done;
  link->connect(31, 200, done.callback());
  EXPECT_TRUE(testclock::waitUntil([&] { return done.count() == 1; }));
  link->disconnect();  // the connect thread has ended: nothing more can come
  EXPECT_EQ(std::vector<bool>{false}, done.taken());
}

TEST(LinkLife, ASecondConnectIsRefusedAtOnceOnTheCallersThread) {
  auto link = makeLink();
  Completions first, second;
  link->connect(32, 20000, first.callback());
  link->connect(32, 20000, second.callback());
  ASSERT_EQ(std::vector<bool>{false}, second.taken());  // before connect returned
  EXPECT_EQ(std::this_thread::get_id(), second.threads[0]);
  EXPECT_EQ(0u, first.count());
  link->disconnect();
  EXPECT_EQ(std::vector<bool>{false}, first.taken());
}

TEST(LinkLife, ADisconnectDuringAConnectWaitsForItAndCutsItsWaitsShort) {
  auto link = makeLink();
  Completions done;
  link->connect(33, 600000, done.callback());  // far longer than any test may wait
  link->disconnect();
  EXPECT_EQ(std::vector<bool>{false}, done.taken());  // ran before disconnect returned
  // After the disconnect a new connect is taken.
  Completions again;
  link->connect(33, 100, again.callback());
  link->disconnect();
  EXPECT_EQ(std::vector<bool>{false}, again.taken());
}

TEST(LinkLife, ASenderThatFindsNoReaderFailsTheConnectOnce) {
  // The player's frame channel is there, its link channel's reader is not.
  namespace rc = rendererchannel;
  ipc::IPCSender frames(rc::channelName(rc::kFrameChannelBase, 34), nullptr, 4096, 2);
  std::thread player([&] { frames.connect(20000); });
  auto link = makeLink();
  Completions done;
  link->connect(34, 300, done.callback());
  EXPECT_TRUE(testclock::waitUntil([&] { return done.count() == 1; }));
  link->disconnect();
  frames.stop();
  player.join();
  EXPECT_EQ(std::vector<bool>{false}, done.taken());
}

TEST(LinkLife, NotificationsWithoutAPlayerSendNothing) {
  auto link = makeLink();
  link->a(true);
  link->frameDropped();
  link->renderedFrameRateChanged(25);
  const RendererPlugin::Sent sent = link->sent();
  EXPECT_EQ(0u, sent.framesDropped + sent.rates + sent.playbackNotices);
}

// A link bound to a fake player, recording what its callbacks saw.
class BoundLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(player.started());
    link->setFrameCallback([this](const uint8_t*, int32_t w, int32_t h, int32_t, bool) {
      ++frames;
      lastSize = static_cast<int64_t>(w) * h;
    });
    link->setEmptyFrameCallback([this] { ++empties; });
    link->connect(kLinkPlayer, 20000, done.callback());
    ASSERT_TRUE(testclock::waitUntil([&] { return done.count() == 1; }));
    ASSERT_EQ(std::vector<bool>{true}, done.taken());
    ASSERT_TRUE(player.waitFor("bound"));
  }
  void TearDown() override { link->disconnect(); }

  // Waits until the link has taken or refused `n` pictures in all.
  bool handled(uint64_t n) {
    return testclock::waitUntil(
        [&] { return link->picturesReceived() + link->picturesRefused() >= n; });
  }

  static constexpr int32_t kLinkPlayer = 35;
  FakePlayer player{kLinkPlayer};
  std::shared_ptr<RendererPlugin> link = makeLink();
  Completions done;
  std::atomic<int> frames{0};
  std::atomic<int> empties{0};
  std::atomic<int64_t> lastSize{0};
};

TEST_F(BoundLink, ThePictureSizeSetsTheSlotAndEqualSizesReuseIt) {
  const std::vector<uint8_t> rgb = bgraPattern(1280, 720);
  ASSERT_TRUE(player.picture(1280, 720, 1280, true, rgb));
  ASSERT_TRUE(handled(1));
  const uint8_t* first = nullptr;
  link->withFrameLock([&] {
    EXPECT_EQ(3686400u, link->frameBufferSize());
    first = link->frameBuffer();
    EXPECT_EQ(0, std::memcmp(first, rgb.data(), 3686400));
  });
  // A 4:2:0 picture of the same size needs width x height x 2 bytes, of which it fills 1.5.
  std::vector<uint8_t> yuv(1382400, 0x55);
  ASSERT_TRUE(player.picture(1280, 720, 1280, false, yuv));
  ASSERT_TRUE(handled(2));
  link->withFrameLock([&] {
    EXPECT_EQ(1843200u, link->frameBufferSize());
    EXPECT_FALSE(link->isRGB());
    EXPECT_EQ(0x55, link->frameBuffer()[1382399]);
    EXPECT_EQ(0, link->frameBuffer()[1382400]);  // beyond the payload: as allocated
    first = link->frameBuffer();
  });
  yuv.assign(1382400, 0x66);
  ASSERT_TRUE(player.picture(1280, 720, 1280, false, yuv));
  ASSERT_TRUE(handled(3));
  link->withFrameLock([&] {
    EXPECT_EQ(first, link->frameBuffer());  // the same buffer, refilled
    EXPECT_EQ(0x66, link->frameBuffer()[0]);
  });
  EXPECT_EQ(3, frames.load());
}

TEST_F(BoundLink, AnEmptyPictureCallsTheEmptyCallbackAndKeepsNoPixels) {
  ASSERT_TRUE(player.picture(16, 16, 16, true, bgraPattern(16, 16)));
  ASSERT_TRUE(player.command("empty"));
  ASSERT_TRUE(handled(2));
  EXPECT_EQ(1, frames.load());
  EXPECT_EQ(1, empties.load());
  link->withFrameLock([&] {
    EXPECT_EQ(0, link->width());
    EXPECT_EQ(0u, link->frameBufferSize());
  });
}

TEST_F(BoundLink, ForgedHeadersAreDroppedAndTheLastPictureStays) {
  ASSERT_TRUE(player.picture(64, 32, 80, true, bgraPattern(64, 32)));
  ASSERT_TRUE(handled(1));
  const char* forged[] = {
      "header -5 10 -5 1 64",           // negative width
      "header 10 -1 10 0 64",           // negative height
      "header -1 -1 -1 1 4",            // a product of 1 from two negatives
      "header 65536 65536 65536 1 64",  // 2^34 bytes, 0 in 32 bits
      "header 65536 65536 65536 0 64",
      "header 8193 1 8193 1 64",     // a side above the bound
      "header 8192 8192 8192 1 64",  // within the bound, beyond a frame message
  };
  uint64_t n = 1;
  for (const char* header : forged) {
    ASSERT_TRUE(player.command(header)) << header;
    ASSERT_TRUE(handled(++n)) << header;
  }
  EXPECT_EQ(7u, link->picturesRefused());
  EXPECT_EQ(1, frames.load());
  link->withFrameLock([&] {
    EXPECT_EQ(64, link->width());
    EXPECT_EQ(32, link->height());
    EXPECT_EQ(80, link->displayWidth());
    ASSERT_EQ(64u * 32u * 4u, link->frameBufferSize());
    EXPECT_EQ(0, std::memcmp(link->frameBuffer(), bgraPattern(64, 32).data(), 64 * 32 * 4));
  });
  // A short payload fills what it carries; the rest of the buffer stays as it was.
  ASSERT_TRUE(player.command("header 64 32 64 1 100"));
  ASSERT_TRUE(handled(++n));
  link->withFrameLock([&] {
    EXPECT_EQ(0, link->frameBuffer()[99]);
    EXPECT_EQ(bgraPattern(64, 32)[100], link->frameBuffer()[100]);
  });
}

TEST_F(BoundLink, TheLargestPictureOfThePlayerCrossesTheChannel) {
  const std::vector<uint8_t> picture = bgraPattern(2048, 2048);
  ASSERT_TRUE(player.picture(2048, 2048, 2048, true, picture));
  ASSERT_TRUE(handled(1));
  EXPECT_EQ(0u, link->picturesRefused());
  link->withFrameLock([&] {
    ASSERT_EQ(2048u * 2048u * 4u, link->frameBufferSize());
    EXPECT_EQ(0, std::memcmp(link->frameBuffer(), picture.data(), picture.size()));
  });
  EXPECT_EQ(2048 * 2048, lastSize.load());
}

TEST_F(BoundLink, BothChannelsLieInTheUsersPrivateFolder) {
  namespace rc = rendererchannel;
  const std::string folder = IpcQueue::segmentFolder();
  struct stat info {};
  ASSERT_EQ(0, stat(folder.c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);
  EXPECT_EQ(geteuid(), info.st_uid);
  for (const char* base : {rc::kFrameChannelBase, rc::kLinkChannelBase}) {
    const std::string segment = folder + "/" + rc::channelName(base, kLinkPlayer);
    ASSERT_EQ(0, lstat(segment.c_str(), &info)) << segment;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << segment;
    EXPECT_EQ(0600u, info.st_mode & 0777) << segment;
  }
}

TEST_F(BoundLink, TheThreeNotificationsReachThePlayer) {
  link->a(true);
  link->frameDropped();
  link->renderedFrameRateChanged(24);
  link->a(false);
  EXPECT_TRUE(player.waitFor("a 1"));
  EXPECT_TRUE(player.waitFor("frameDropped"));
  EXPECT_TRUE(player.waitFor("rate 24"));
  EXPECT_TRUE(player.waitFor("a 0"));
  const RendererPlugin::Sent sent = link->sent();
  EXPECT_EQ(1u, sent.framesDropped);
  EXPECT_EQ(1u, sent.rates);
  EXPECT_EQ(2u, sent.playbackNotices);
  link->disconnect();
  link->a(true);  // unbound: nothing goes
  EXPECT_EQ(2u, link->sent().playbackNotices);
}

}  // namespace
}  // namespace renderertest

namespace renderertest {
namespace {

// The player's real picture sender and renderer-link receiver (libLumetta's code) in a process
// of their own, and this link.
class RealPlayer : public ::testing::Test {
 protected:
  struct Picture {
    int32_t width, height, displayWidth;
    bool isRGB;
    std::vector<uint8_t> bytes;
  };

  // Starts the player end and binds the link to it; false when either fails.
  bool start(int32_t id, const std::string& knobs, int pictures) {
    // The first picture may come twice (the sink's preroll, then the playing sink): a picture
    // equal to the one before is not counted again.
    link->setFrameCallback([this](const uint8_t* p, int32_t w, int32_t h, int32_t dw, bool rgb) {
      Picture picture{w, h, dw, rgb, std::vector<uint8_t>(p, p + link->frameBufferSize())};
      std::lock_guard<std::mutex> hold(lock);
      if (received.empty() || received.back().bytes != picture.bytes)
        received.push_back(std::move(picture));
    });
    const std::vector<std::string> env = {
        "LSAN_OPTIONS=" + environmentPath("RENDERER_PLAYER_END_LSAN"),
        "GST_PLUGIN_LOADING_WHITELIST=gstreamer:gst-plugins-base:sentrava-tests"};
    if (!end.start({environmentPath("RENDERER_PLAYER_END"), kBrand, std::to_string(id), knobs,
                    std::to_string(pictures)},
                   env))
      return false;
    if (!line("player-end ready")) return false;
    link->connect(id, 60000, done.callback());
    return testclock::waitUntil([&] { return done.count() == 1; }, std::chrono::seconds(60)) &&
           done.taken()[0] && line("player-end released");
  }

  // Reads the end's output up to `wanted` (GoogleTest's own lines skipped).
  bool line(const std::string& wanted) {
    for (std::string got = end.readLine(120000); !got.empty(); got = end.readLine(120000))
      if (got == wanted) return true;
    return false;
  }

  bool arrived(size_t count) {
    return testclock::waitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(lock);
          return received.size() >= count;
        },
        std::chrono::seconds(60));
  }

  // The stand-in's picture `index`: byte i is i * 7 + index.
  static std::vector<uint8_t> standIn(size_t size, int index) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + index);
    return bytes;
  }

  // Playback withheld, three dropped pictures and a rate of 24, as the player counts them.
  void notificationsReachThePlayer() {
    link->a(true);
    for (int i = 0; i < 3; ++i) link->frameDropped();
    link->renderedFrameRateChanged(24);
    EXPECT_TRUE(line("player-end link 3 24 1"));
  }

  void TearDown() override {
    link->disconnect();
    if (end.wait(60000) < 0) end.kill(9);
  }

  sentrava::platform::ChildProcess end;
  std::shared_ptr<RendererPlugin> link = makeLink();
  Completions done;
  std::mutex lock;
  std::vector<Picture> received;
};

TEST_F(RealPlayer, BgrxPicturesArriveByteForByteAndTheNotificationsReachThePlayer) {
  ASSERT_TRUE(
      start(36, "test-width=16 test-height=4 test-format=BGRx test-par-n=4 test-par-d=3", 3));
  ASSERT_TRUE(arrived(3));
  for (int i = 0; i < 3; ++i) {
    const Picture& p = received[static_cast<size_t>(i)];
    EXPECT_EQ(16, p.width);
    EXPECT_EQ(4, p.height);
    EXPECT_EQ(21, p.displayWidth);  // 16 x 4 / 3, truncated
    EXPECT_TRUE(p.isRGB);
    EXPECT_EQ(standIn(16 * 4 * 4, i), p.bytes) << "picture " << i;
  }
  notificationsReachThePlayer();
}

TEST_F(RealPlayer, I420PicturesArriveWithTheirLayoutAndSize) {
  ASSERT_TRUE(start(37, "test-width=16 test-height=4 test-format=I420", 2));
  ASSERT_TRUE(arrived(2));
  for (int i = 0; i < 2; ++i) {
    const Picture& p = received[static_cast<size_t>(i)];
    EXPECT_EQ(16, p.width);
    EXPECT_EQ(16, p.displayWidth);
    EXPECT_FALSE(p.isRGB);
    ASSERT_EQ(16u * 4u * 2u, p.bytes.size());  // the slot holds width x height x 2
    const std::vector<uint8_t> sent = standIn(16 * 4 * 3 / 2, i);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), p.bytes.begin())) << "picture " << i;
  }
  notificationsReachThePlayer();
}

}  // namespace
}  // namespace renderertest
