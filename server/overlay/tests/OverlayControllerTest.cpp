// The overlay controller over in-memory windows and the in-memory window system, its window
// thread, timer and watcher driven by hand: the shared repaint countdown, the three modes,
// fullscreen reports, the exit keys and swallowed messages, the page's messages, painting,
// and the placement of the chain (regions before and after the move, the placement flags).

#include "OverlayFakes.h"

#include "common/MoxStatus.h"
#include "server/overlay/IconFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

using namespace overlaytest;

struct Controller {
  explicit Controller(ro::OverlayControllerOptions options = {}) {
    companion->windows = windows;
    ro::OverlayControllerOptions o = handDriven(windows, companion);
    if (options.layers.backends) o.layers = options.layers;
    if (!options.programFolder.empty()) o.programFolder = options.programFolder;
    overlay = ro::createOverlayController(owner, o);
    run();
    owner->log.take();
    companion->log.take();
  }
  void run() { overlay->windowThread().runPending(); }
  sp::OwnWindow& window() { return *overlay->window(); }

  std::shared_ptr<sp::FakeWindowSystem> windows = std::make_shared<sp::FakeWindowSystem>();
  std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>();
  std::shared_ptr<FakeCompanion> companion = std::make_shared<FakeCompanion>();
  std::shared_ptr<ro::WinRenderer> overlay;
};

// A layer whose drawing fails with every back end: paint answers true every time.
struct FailingLayer : ro::OverlayLayer {
  explicit FailingLayer(int32_t id) : OverlayLayer(id, 0, 0, 50, 50, false, false) {}
  bool submitFrame(std::shared_ptr<ro::LayerFrame>) override { return false; }
  bool paint(const Rect&, const Rect&, double, sp::DrawTarget*, bool) override {
    ++paints;
    return true;
  }
  void clearFrames() override { ++clears; }
  void dropPendingFrames() override {}
  void resetBackends() override {}
  std::string backendName() override { return "GDI"; }
  std::recursive_mutex& drawingLock() override { return lock; }
  std::recursive_mutex lock;
  int paints = 0, clears = 0;
};

struct FailingLayers : ro::WinRenderer {
  using WinRenderer::WinRenderer;
  std::shared_ptr<ro::OverlayLayer> makeLayer(int32_t id, int32_t, int32_t, int32_t, int32_t,
                                              bool) override {
    made = std::make_shared<FailingLayer>(id);
    return made;
  }
  std::shared_ptr<FailingLayer> made;
};

TEST(OverlayController, TwoControllersShareOneCountdownAndAnIdleOverlayRepaintsEvery101stTick) {
  Controller a, b;
  ro::WinRenderer::setRepaintCountdown(100);
  a.overlay->tick();  // dirty after construction: painted at once
  b.overlay->tick();
  EXPECT_EQ(1, a.overlay->paintCount());
  EXPECT_EQ(1, b.overlay->paintCount());
  // Idle: 100 ticks count down, the 101st paints.
  for (int i = 0; i < 100; ++i) a.overlay->tick();
  EXPECT_EQ(1, a.overlay->paintCount());
  a.overlay->tick();
  EXPECT_EQ(2, a.overlay->paintCount());
  // Half way down, a dirty paint of the other controller restarts the count for both.
  for (int i = 0; i < 50; ++i) a.overlay->tick();
  b.overlay->removeLayer(42);  // marks b dirty
  b.overlay->tick();
  EXPECT_EQ(2, b.overlay->paintCount());
  for (int i = 0; i < 100; ++i) a.overlay->tick();
  EXPECT_EQ(2, a.overlay->paintCount());
  a.overlay->tick();
  EXPECT_EQ(3, a.overlay->paintCount());
}

TEST(OverlayController, WithoutLayersTheWholeClientAreaIsBlackAfterTheNextTick) {
  Controller c;
  c.overlay->detach();
  c.run();
  c.overlay->tick();
  c.run();  // presents
  int width = 0, height = 0;
  std::vector<uint32_t> pixels = c.overlay->lastPicture(width, height);
  ASSERT_EQ(700, width);
  ASSERT_EQ(350, height);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0xFF000000u; }));
  ASSERT_FALSE(c.window().picture().empty());
  EXPECT_EQ(0xFF000000u, c.window().picture().pixels[350 * 700 / 2]);
}

TEST(OverlayController, ALayerThatFailsWithEveryBackendIsPaintedOncePerTick) {
  auto owner = std::make_shared<FakeOwner>();
  auto companion = std::make_shared<FakeCompanion>();
  auto windows = std::make_shared<sp::FakeWindowSystem>();
  auto overlay = std::make_shared<FailingLayers>(owner, handDriven(windows, companion));
  overlay->init();
  overlay->createLayer(1, 0, 0, 50, 50);
  for (int i = 0; i < 3; ++i) {
    overlay->clearLayers();  // dirty
    overlay->tick();
  }
  EXPECT_EQ(3, overlay->made->paints);
}

TEST(OverlayController, DetachAttachAndHide) {
  Controller c;
  // Detached for the first time: a managed window at 100, 200, 700 x 350, not kept on top.
  EXPECT_TRUE(c.overlay->detach());
  c.run();
  EXPECT_EQ((sp::WindowRect{100, 200, 800, 550}), c.window().bounds());
  EXPECT_TRUE(c.window().isVisible());
  EXPECT_TRUE(c.window().isManaged());
  EXPECT_FALSE(c.window().isTopmost());
  EXPECT_TRUE(c.overlay->watcherRunning());
  EXPECT_EQ(ro::winstyle::kCaption, c.overlay->style() & ro::winstyle::kCaption);
  EXPECT_TRUE(c.overlay->exStyle() & ro::winstyle::kExAppWindow);
  // With the topmost option the window stays on top.
  Controller top;
  top.overlay->setTopmost(true);
  top.overlay->detach();
  top.run();
  EXPECT_TRUE(top.window().isTopmost());

  // Attached: the watcher ends, the window is a tool popup without frame.
  EXPECT_TRUE(c.overlay->attach());
  c.run();
  EXPECT_TRUE(c.overlay->isAttached());
  EXPECT_FALSE(c.overlay->watcherRunning());
  EXPECT_FALSE(c.window().isManaged());
  EXPECT_EQ(0u, c.overlay->style() & ro::winstyle::kCaption);
  EXPECT_TRUE(c.overlay->style() & ro::winstyle::kPopup);
  EXPECT_TRUE(c.overlay->exStyle() & ro::winstyle::kExLayered);
  EXPECT_TRUE(c.overlay->exStyle() & ro::winstyle::kExToolWindow);
  EXPECT_FALSE(c.overlay->exStyle() & ro::winstyle::kExAppWindow);
  std::vector<std::string> calls = c.companion->log.take();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "attachedMode"));

  // Hide keeping the page, then without: the empty page is loaded.
  c.overlay->hide(true);
  c.run();
  EXPECT_FALSE(c.window().isVisible());
  EXPECT_FALSE(c.overlay->isAttached());
  calls = c.companion->log.take();
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "setUrl about:blank"));
  c.overlay->hide(false);
  calls = c.companion->log.take();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "setUrl about:blank"));
}

TEST(OverlayController, AttachOnAnAttachedOverlayHidesItKeepingThePageAndClearsThePictures) {
  auto owner = std::make_shared<FakeOwner>();
  auto companion = std::make_shared<FakeCompanion>();
  auto windows = std::make_shared<sp::FakeWindowSystem>();
  auto overlay = std::make_shared<FailingLayers>(owner, handDriven(windows, companion));
  overlay->init();
  overlay->createLayer(1, 0, 0, 50, 50);
  overlay->attach();
  overlay->windowThread().runPending();
  EXPECT_TRUE(overlay->window()->isVisible());  // the style change shows it
  EXPECT_EQ(0, overlay->made->clears);
  companion->log.take();
  overlay->attach();
  EXPECT_EQ(1, overlay->made->clears);
  std::vector<std::string> calls = companion->log.take();
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "setUrl about:blank"));
  EXPECT_TRUE(overlay->isAttached());
}

TEST(OverlayController, SetFullscreenAlwaysReportsItsCode) {
  Controller c;
  struct Step {
    int32_t id;
    bool on;
    std::vector<std::string> calls;
  } steps[] = {
      {3, true, {"fullscreenLayer 3 -1", "layerEvent 3 1 1507330"}},
      {3, true, {"layerEvent 3 1 1507330"}},  // unchanged: the code alone
      {5, true, {"layerEvent 5 1 1507330"}},
      {3, false, {"fullscreenLayer -1 3", "layerEvent 3 1 1507331"}},
      {3, false, {"layerEvent 3 1 1507331"}},
  };
  for (const Step& step : steps) {
    c.overlay->setFullscreen(step.id, step.on);
    EXPECT_EQ(step.calls, c.owner->log.take()) << step.id << " " << step.on;
  }
  c.overlay->setFullscreen(7, true);
  EXPECT_TRUE(c.overlay->isFullscreenLayer(7));
  EXPECT_FALSE(c.overlay->isFullscreenLayer(3));
  c.overlay->setFullscreen(7, false);
  EXPECT_FALSE(c.overlay->isFullscreenLayer(7));
}

TEST(OverlayController, FullscreenCoversTheMonitorAndLeavingItRestoresTheWindow) {
  Controller c;
  c.windows->setMonitors({{0, 0, 1920, 1080}, {1920, 0, 3840, 1200}});
  c.overlay->detach();
  c.run();
  c.overlay->setFullscreen(1, true);
  c.run();
  EXPECT_EQ((sp::WindowRect{0, 0, 1920, 1080}), c.window().bounds());
  EXPECT_TRUE(c.window().isTopmost());
  EXPECT_TRUE(c.window().isFullscreenState());
  EXPECT_FALSE(c.window().isManaged());
  c.overlay->setFullscreen(1, false);
  c.run();
  EXPECT_EQ((sp::WindowRect{100, 200, 800, 550}), c.window().bounds());
  EXPECT_FALSE(c.window().isFullscreenState());
  EXPECT_TRUE(c.window().isManaged());
}

TEST(OverlayController, ExitKeysLeaveFullscreenAndTellTheOwner) {
  struct Key {
    uint32_t code;
    bool system, alt;
    bool acts;
  } keys[] = {
      {0x1B, false, false, true},  // Escape
      {0x5B, false, false, true},  // left Windows key
      {0x5C, false, false, true},  // right Windows key
      {'A', false, false, false},
      {'A', true, false, false},
      {'A', false, true, false},
      {'A', true, true, true},     // any key with Alt as a system key
      {0x0D, true, true, true},
  };
  Controller c;
  for (const Key& key : keys) {
    c.overlay->onKeyDownEvent(key.code, key.system, false, false, key.alt);
    std::vector<std::string> calls = c.owner->log.take();
    if (key.acts)
      EXPECT_EQ((std::vector<std::string>{"layerEvent 0 1 1507331", "windowEvent 1"}), calls)
          << key.code;
    else
      EXPECT_TRUE(calls.empty()) << key.code;
  }
}

TEST(OverlayController, CloseAndRightButtonMessagesAreSwallowed) {
  Controller c;
  c.overlay->detach();
  c.run();
  for (uint32_t message : {sp::wm::kClose, sp::wm::kRButtonDown, sp::wm::kRButtonUp,
                           sp::wm::kRButtonDoubleClick, sp::wm::kEraseBackground,
                           sp::wm::kStyleChanging, sp::wm::kStyleChanged, sp::wm::kHotKey})
    EXPECT_EQ(0, c.window().inject(sp::WindowEvent{message})) << message;
  c.run();
  EXPECT_TRUE(c.window().isVisible());
  EXPECT_NE(nullptr, sp::findOwnWindow(c.overlay->overlayWindow()));
  c.owner->log.take();
  // A screen change reaches the owner as event 0.
  c.window().inject(sp::WindowEvent{sp::wm::kDisplayChange});
  std::vector<std::string> calls = c.owner->log.take();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "windowEvent 0"));
}

TEST(OverlayController, PageMessagesNeedALivingSink) {
  struct Sink : ro::OverlayMessageSink {
    void onPageMessage(const std::string& message) override { got.push_back(message); }
    std::vector<std::string> got;
  };
  Controller c;
  try {
    c.overlay->sendMessageCallback("{}");
    FAIL() << "no sink";
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    EXPECT_EQ(orbel::mox::util::MoxStatusVal(3, 16, 1049076).value(),
              error.getStatus().first.value());
  }
  auto sink = std::make_shared<Sink>();
  c.overlay->setMessageSink(sink);
  c.overlay->sendMessageCallback("{\"a\":1}");
  EXPECT_EQ((std::vector<std::string>{"{\"a\":1}"}), sink->got);
}

TEST(OverlayController, OwnWindowsAreTheOverlayPartnerAndHtmlWindows) {
  Controller c;
  c.companion->window = 0x777;
  c.overlay->setPartnerWindow(0x555);
  std::vector<ro::WindowHandle> list{1};
  c.overlay->ownWindows(list);
  EXPECT_EQ((std::vector<ro::WindowHandle>{1, c.overlay->overlayWindow(), 0x555, 0x777}), list);
}

// --- placement --------------------------------------------------------------------------------

std::shared_ptr<::Placement> placement(Rect rect, std::vector<Rect> region, int32_t after,
                                       bool visible = true) {
  auto p = std::make_shared<::Placement>();
  p->rectangle = rect;
  if (!region.empty()) p->region = std::make_unique<Region>(region);
  p->insertAfter = after;
  p->visible = visible ? 1 : 0;
  return p;
}

std::vector<sp::WindowRect> shapeRects(const sp::OwnWindow& window) {
  return window.shape() ? *window.shape() : std::vector<sp::WindowRect>{};
}

TEST(OverlayPlacement, AShrinkingRegionIsAppliedBeforeTheMoveAndAgainAfterIt) {
  Controller c;
  c.overlay->attach();
  c.run();
  std::vector<sp::WindowRect> atMove;
  c.owner->beforePlacement = [&] { atMove = shapeRects(c.window()); };

  c.overlay->setPlacement(placement({10, 20, 410, 320}, {{0, 0, 400, 300}}, -1));
  c.run();
  EXPECT_EQ((sp::WindowRect{10, 20, 410, 320}), c.window().bounds());
  EXPECT_EQ((std::vector<sp::WindowRect>{{0, 0, 400, 300}}), shapeRects(c.window()));
  EXPECT_TRUE(atMove.empty());  // growing from the whole 100 x 100 window: after the move

  int before = c.overlay->regionsApplied();
  c.overlay->setPlacement(placement({10, 20, 410, 320}, {{0, 0, 200, 100}}, -1));
  c.run();
  EXPECT_EQ((std::vector<sp::WindowRect>{{0, 0, 200, 100}}), atMove);  // before the move
  EXPECT_EQ(before + 2, c.overlay->regionsApplied());                  // and after it

  before = c.overlay->regionsApplied();
  c.overlay->setPlacement(placement({10, 20, 410, 320}, {{0, 0, 300, 300}}, -1));
  c.run();
  EXPECT_EQ((std::vector<sp::WindowRect>{{0, 0, 200, 100}}), atMove);  // growing: after
  EXPECT_EQ(before + 1, c.overlay->regionsApplied());

  // The same region again sets none, but the window still moves (and shows when hidden).
  before = c.overlay->regionsApplied();
  c.overlay->setPlacement(placement({50, 60, 450, 360}, {{0, 0, 300, 300}}, -1));
  c.run();
  EXPECT_EQ(before, c.overlay->regionsApplied());
  EXPECT_EQ((sp::WindowRect{50, 60, 450, 360}), c.window().bounds());
}

TEST(OverlayPlacement, AnInvisiblePlacementOnlyHidesTheWindow) {
  Controller c;
  c.overlay->attach();
  c.overlay->setPlacement(placement({10, 20, 410, 320}, {}, -1));
  c.run();
  ASSERT_TRUE(c.window().isVisible());
  c.owner->log.take();
  c.overlay->setPlacement(placement({90, 90, 190, 190}, {}, -1, false));
  c.run();
  EXPECT_FALSE(c.window().isVisible());
  EXPECT_EQ((sp::WindowRect{10, 20, 410, 320}), c.window().bounds());
  std::vector<std::string> calls = c.owner->log.take();
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "placement"));
  // Hidden, a visible placement shows it again.
  c.overlay->setPlacement(placement({10, 20, 410, 320}, {}, -1));
  c.run();
  EXPECT_TRUE(c.window().isVisible());
}

TEST(OverlayPlacement, PlacementFlagsSayWhatStays) {
  Controller c;
  const ro::WindowHandle html = c.windows->add(sp::FakeWindow{});
  const ro::WindowHandle cover = c.windows->add(sp::FakeWindow{});  // right above the HTML window
  c.companion->window = html;
  std::vector<ro::WindowHandle> own;
  c.overlay->ownWindows(own);  // takes the HTML window
  c.window().setPosition(sp::kInsertTopmost, 10, 20, 400, 300, 0);
  struct Case {
    Rect rect;
    int32_t after;
    bool changes;
    uint32_t flags;
  } cases[] = {
      {{10, 20, 410, 320}, -1, false, sp::swp::kNoMove | sp::swp::kNoSize | sp::swp::kNoZOrder},
      {{10, 20, 410, 320}, int32_t(cover), false,
       sp::swp::kNoMove | sp::swp::kNoSize | sp::swp::kNoZOrder},
      {{11, 20, 411, 320}, -1, true, sp::swp::kNoSize | sp::swp::kNoZOrder},
      {{10, 20, 420, 320}, -1, true, sp::swp::kNoMove | sp::swp::kNoZOrder},
      {{10, 20, 410, 320}, int32_t(html), true, sp::swp::kNoMove | sp::swp::kNoSize},
      {{0, 0, 5, 5}, int32_t(html), true, 0},
  };
  for (const Case& k : cases) {
    uint32_t flags = 0;
    EXPECT_EQ(k.changes, c.overlay->placementFlags(*placement(k.rect, {}, k.after), flags))
        << k.rect.left << " " << k.after;
    EXPECT_EQ(k.flags, flags) << k.rect.left << " " << k.after;
  }
}

TEST(OverlayPlacement, BelowACoveringWindowTheChainIsHtmlPartnerOverlay) {
  Controller c;
  auto partnerWindow = sp::OwnWindow::create(
      sp::OwnWindowOptions{.inMemory = true},
      [](sp::OwnWindow&, const sp::WindowEvent&) -> int64_t { return 0; });
  c.overlay->setPartnerWindow(partnerWindow->handle());
  c.overlay->attach();
  c.run();
  c.owner->log.take();
  c.companion->log.take();
  c.overlay->setPlacement(placement({10, 20, 410, 320}, {}, 0x321));
  c.run();
  EXPECT_EQ((std::vector<std::string>{"stack 801"}), c.companion->log.take());
  EXPECT_EQ((sp::WindowRect{10, 20, 410, 320}), c.window().bounds());
  // Without a capture the owner drops the placement: the window does not move.
  c.owner->runsPlacements = false;
  c.overlay->setPlacement(placement({30, 30, 130, 130}, {}, 0x321));
  c.run();
  EXPECT_EQ((sp::WindowRect{10, 20, 410, 320}), c.window().bounds());
}

// --- the icon ---------------------------------------------------------------------------------

TEST(OverlayIcon, TheIconComesFromTheProgramFolderOnly) {
  // A 2 x 2 icon of 32 bits: one transparent pixel, three opaque.
  std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
  const uint8_t header[40] = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 32, 0};
  file.insert(file.end(), header, header + 40);
  const uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 0};
  file.insert(file.end(), pixels, pixels + 16);
  file.insert(file.end(), 8, 0);  // the mask
  const uint32_t length = static_cast<uint32_t>(file.size() - 22);
  std::memcpy(&file[14], &length, 4);
  std::optional<ro::IconImage> icon = ro::readIcon(file.data(), file.size(), 32);
  ASSERT_TRUE(icon);
  ASSERT_EQ(2, icon->width);
  // Bottom-up rows: the first row of the file is the picture's last.
  EXPECT_EQ((std::vector<uint32_t>{0xFFFF0000u, 0u, 0xFF0000FFu, 0xFF00FF00u}), icon->pixels);
  // Cut anywhere, it is no icon.
  for (size_t cut = 0; cut < file.size() - 8; ++cut)
    EXPECT_FALSE(ro::readIcon(file.data(), cut, 32)) << cut;

  const std::string folder = ::testing::TempDir() + "/overlay-icon";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/app.ico", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  ro::OverlayControllerOptions withIcon;
  withIcon.programFolder = folder;
  Controller c(withIcon);
  EXPECT_TRUE(c.window().hasIcon());
  Controller none;  // a folder without the file
  EXPECT_FALSE(none.window().hasIcon());
}

}  // namespace
