// The overlay service over recording components: what each of its operations forwards to
// the overlay controller, the caption renderer and the window capture; every forward with
// its component missing; the owner and listener events; attach with its capture restarts;
// and, over the real caption window, a caption copied in from a caption model laid out as
// its characters.

#include "OverlayFakes.h"

#include "captions/CaptionWindowRecord.h"
#include "common/Exceptions.h"
#include "common/MoxStatus.h"
#include "platform/Text.h"
#include "server/captions/CaptionRuns.h"
#include "server/overlay/OverlayService.h"

#include <gtest/gtest.h>

namespace {

using namespace overlaytest;
using Calls = std::vector<std::string>;

std::string n(int64_t v) { return std::to_string(v); }

struct FakeOverlay : ro::OverlayInterface {
  explicit FakeOverlay(CallLog& log) : log(log) {}
  void note(std::string s) { log.note("overlay " + s); }
  void init() override { note("init"); }
  bool acquireRpcChannel() override { note("acquireRpcChannel"); return true; }
  void releaseRpcChannel() override { note("releaseRpcChannel"); }
  void closeRpcChannel() override { note("closeRpcChannel"); }
  void createLayer(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) override {
    note("createLayer " + n(id) + " " + n(x) + " " + n(y) + " " + n(w) + " " + n(h));
  }
  void createPercentLayer(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) override {
    note("createPercentLayer " + n(id) + " " + n(x) + " " + n(y) + " " + n(w) + " " + n(h));
  }
  void raiseLayer(int32_t id) override { note("raiseLayer " + n(id)); }
  void lowerLayer(int32_t id) override { note("lowerLayer " + n(id)); }
  void removeLayer(int32_t id) override { note("removeLayer " + n(id)); }
  void setFullscreen(int32_t id, bool on) override { note("setFullscreen " + n(id) + " " + n(on)); }
  bool isFullscreenLayer(int32_t id) override { note("isFullscreenLayer " + n(id)); return true; }
  void dropLayerPendingFrames(int32_t id) override { note("dropLayerPendingFrames " + n(id)); }
  void clearLayers() override { note("clearLayers"); }
  void setBlackOnHide(bool on) override { note("setBlackOnHide " + n(on)); }
  void resetLayerBackends(int32_t id) override { note("resetLayerBackends " + n(id)); }
  void presentFrame(int32_t id, const ro::PictureBuffer& b, const ro::PictureDescription& d) override {
    note("presentFrame " + n(id) + " " + n(b.byteCount) + " " + n(d.width) + "x" + n(d.height) +
         " " + n(d.pictureValue) + " " + n(d.flag));
  }
  int32_t layerDroppedCount(int32_t id) override { note("layerDroppedCount " + n(id)); return 7; }
  int32_t layerTag(int32_t) override { return 0; }
  bool setLayerTag(int32_t id, int32_t tag) override {
    note("setLayerTag " + n(id) + " " + n(tag));
    return true;
  }
  bool resetLayerFrameRate(int32_t id) override { note("resetLayerFrameRate " + n(id)); return true; }
  bool resetLayerDroppedCount(int32_t id) override {
    note("resetLayerDroppedCount " + n(id));
    return true;
  }
  int32_t layerFrameRate(int32_t id) override { note("layerFrameRate " + n(id)); return 25; }
  void callScript(std::string s) override { note("callScript " + s); }
  int32_t reservedQuery1() override { note("reservedQuery1"); return 0; }
  int32_t reservedQuery2() override { note("reservedQuery2"); return 0; }
  void setUrl(std::string url) override { note("setUrl " + url); }
  bool attach() override { note("attach"); return true; }
  bool hide(bool keep) override { note("hide " + n(keep)); return true; }
  bool detach() override { note("detach"); return true; }
  void setMessageSink(std::weak_ptr<ro::OverlayMessageSink> s) override {
    sink = s;
    note("setMessageSink");
  }
  void setOpacity(double v) override { note("setOpacity " + std::to_string(v)); }
  void setTopmost(bool on) override { note("setTopmost " + n(on)); }
  void setResizable(bool on) override { note("setResizable " + n(on)); }
  void applyWindowOptions() override { note("applyWindowOptions"); }
  void focusHtml() override { note("focusHtml"); }
  ro::WindowHandle overlayWindow() override { note("overlayWindow"); return 0x42; }
  void setPlacement(std::shared_ptr<::Placement>) override { note("setPlacement"); }
  void setBrowserWindow(ro::WindowHandle w) override { note("setBrowserWindow " + n(w)); }
  void reservedAfterBrowserWindow() override { note("reservedAfterBrowserWindow"); }
  void ownWindows(std::vector<ro::WindowHandle>& list) override {
    note("ownWindows");
    list.insert(list.end(), {0x42, partner, 0x44});
  }
  void setPartnerWindow(ro::WindowHandle w) override {
    partner = w;
    note("setPartnerWindow " + n(w));
  }
  bool isFullscreen() override { return false; }
  bool addLayerDropped(int32_t, int32_t) override { return true; }
  void setHtmlAttached() override {}
  void applyAttachedStyles() override {}
  void* userData() override { return this; }
  void onFullscreenChanged() override {}
  std::shared_ptr<ro::OverlayLayer> makeLayer(int32_t, int32_t, int32_t, int32_t, int32_t,
                                              bool) override {
    return nullptr;
  }
  void deliverFrame(int32_t, std::shared_ptr<ro::LayerFrame>) override {}

  CallLog& log;
  ro::WindowHandle partner = 0;
  std::weak_ptr<ro::OverlayMessageSink> sink;
};

struct FakeRenderer : captions::CaptionRenderer {
  explicit FakeRenderer(CallLog& log) : log(log) {}
  void note(std::string s) { log.note("renderer " + s); }
  sp::WindowHandle createWindow() override { note("createWindow"); return 0x43; }
  void show() override { note("show"); }
  void hide() override { note("hide"); }
  void refresh(bool force) override { note("refresh " + n(force)); }
  void setGridMode(bool) override {}
  void setMargins(int32_t, int32_t) override {}
  void setPlainMode(bool) override {}
  int32_t verticalLayout() override { return 0; }
  void setVerticalLayout(int32_t v) override { note("setVerticalLayout " + n(v)); }
  int32_t verticalOffset() override { return 0; }
  void setVerticalOffset(int32_t v) override { note("setVerticalOffset " + n(v)); }
  std::string textColor() override { return {}; }
  void setTextColor(std::string t) override { note("setTextColor " + t); }
  float textOpacity() override { return 0; }
  void setTextOpacity(float v) override { note("setTextOpacity " + std::to_string(v)); }
  std::string backgroundColor() override { return {}; }
  void setBackgroundColor(std::string t) override { note("setBackgroundColor " + t); }
  float backgroundOpacity() override { return 0; }
  void setBackgroundOpacity(float v) override { note("setBackgroundOpacity " + std::to_string(v)); }
  std::string windowColor() override { return {}; }
  void setWindowColor(std::string t) override { note("setWindowColor " + t); }
  float windowOpacity() override { return 0; }
  void setWindowOpacity(float v) override { note("setWindowOpacity " + std::to_string(v)); }
  int32_t edge() override { return 0; }
  void setEdge(int32_t v) override { note("setEdge " + n(v)); }
  std::vector<std::string> fontList() override { note("fontList"); return {"A", "B"}; }
  std::string fontName() override { return {}; }
  void setFontName(std::string t) override { note("setFontName " + t); }
  std::string styleFontName(uint32_t) override { return {}; }
  void setStyleFontName(uint32_t i, std::string t) override {
    note("setStyleFontName " + n(i) + " " + t);
  }
  int32_t fontSize() override { return 0; }
  void setFontSize(int32_t v) override { note("setFontSize " + n(v)); }
  void setSubtitleText(std::string t) override { note("setSubtitleText " + t); }
  void setWindowRect(int32_t l, int32_t t, int32_t r, int32_t b) override {
    note("setWindowRect " + n(l) + " " + n(t) + " " + n(r) + " " + n(b));
  }
  captions::CaptionWindowSet& windowSet() override { return set; }

  CallLog& log;
  captions::CaptionWindowSet set;
};

struct FakeCapture : CaptureScheduler {
  FakeCapture(std::weak_ptr<CaptureListener> listener, CallLog& log)
      : CaptureScheduler(std::move(listener)), log(log) {}
  void note(std::string s) { log.note("capture " + s); }
  void captureGeometryReady(const RegionRecord& page, int32_t x, int32_t y) override {
    note("captureGeometryReady " + n(page.first.left) + " " + n(page.second.bottom) + " " + n(x) +
         " " + n(y));
  }
  void confirmCapture(bool ok) override { note("confirmCapture " + n(ok)); }
  void updatePageGeometry(const RegionRecord& page, int32_t x, int32_t y) override {
    note("updatePageGeometry " + n(page.first.right) + " " + n(x) + " " + n(y));
  }
  void start(const CaptureSettings& settings, const std::vector<WindowHandle>& own) override {
    std::string list;
    for (WindowHandle w : own) list += " " + n(w);
    note("start " + n(settings.enabled) + list);
    if (throwOnStart)
      throw orbel::mox::util::MoxStatusExceptionWrapper(
          orbel::mox::util::MoxStatusVal(1, 23, capturenames::kDisabledCode));
  }
  void stop(bool reset) override { note("stop " + n(reset)); }
  void setMonitorMode(int32_t id, bool on) override { note("setMonitorMode " + n(id) + " " + n(on)); }
  void onDisplayChange(int32_t kind) override { note("onDisplayChange " + n(kind)); }
  void runLocked(const std::function<void()>& f) override {
    note("runLocked");
    f();
  }
  void waitForTarget() override {}
  void newPlacement() override {}
  void raisePriority() override {}
  bool analyse() override { return false; }
  void rememberTarget() override {}
  void findTarget() override {}
  bool targetChanged() override { return false; }
  void monitorPlacement() override {}
  bool queryTarget(bool&, bool&, bool&, Rect&) override { return false; }
  void hidePlacement() override {}
  void updatePlacement(const RegionRecord&, const Rect&) override {}
  void endRun() override {}
  bool placementChanged() override { return false; }
  bool restackNeeded() override { return false; }

  CallLog& log;
  bool throwOnStart = false;
};

struct FakeListener : quorvinapi::OverlayEventListener {
  std::string getFlagText() override { log.note("getFlagText"); return "true"; }
  void reportOverlayValues(int32_t a, int32_t b) override {
    log.note("reportOverlayValues " + n(a) + " " + n(b));
  }
  void onOverlayEvent1() override { log.note("onOverlayEvent1"); }
  void onOverlayEvent2() override { log.note("onOverlayEvent2"); }
  CallLog log;
};

// A service over the fakes; each component can be left out.
struct Service {
  explicit Service(bool overlay = true, bool renderer = true, bool capture = true) {
    ro::OverlayServiceMakers makers;
    makers.overlay = [this, overlay](std::shared_ptr<ro::OverlayOwner>) {
      return overlay ? std::shared_ptr<ro::OverlayInterface>(
                           fakeOverlay = std::make_shared<FakeOverlay>(log))
                     : nullptr;
    };
    makers.renderer = [this, renderer] {
      return renderer ? std::shared_ptr<captions::CaptionRenderer>(
                            fakeRenderer = std::make_shared<FakeRenderer>(log))
                      : nullptr;
    };
    makers.capture = [this, capture](std::shared_ptr<CaptureListener> listener,
                                    std::list<WindowSearchEntry> search) {
      searchList = std::move(search);
      return capture ? std::shared_ptr<CaptureScheduler>(
                           fakeCapture = std::make_shared<FakeCapture>(listener, log))
                     : nullptr;
    };
    service = ro::createOverlayService(listener, makers);
    log.take();
  }
  CallLog log;
  std::shared_ptr<FakeListener> listener = std::make_shared<FakeListener>();
  std::shared_ptr<FakeOverlay> fakeOverlay;
  std::shared_ptr<FakeRenderer> fakeRenderer;
  std::shared_ptr<FakeCapture> fakeCapture;
  std::list<WindowSearchEntry> searchList;
  std::shared_ptr<ro::OverlayService> service;
};

TEST(OverlayService, InitMakesTheThreeComponentsAndHandsThePopupToTheOverlay) {
  Service s;
  ASSERT_TRUE(s.service->overlay() && s.service->renderer() && s.service->capture());
  EXPECT_EQ(0x43u, s.fakeOverlay->partner);
  // The search list is the setting's (Chromium's windows by default).
  ASSERT_EQ(1u, s.searchList.size());
  EXPECT_EQ("Chromium", s.searchList.front().className);
  EXPECT_EQ(2u, ro::parseSearchList("a|b;;c|").size());
  EXPECT_EQ("b", ro::parseSearchList("a|b").front().title);
}

TEST(OverlayService, EachOperationForwardsToItsComponents) {
  Service s;
  ro::OverlayService& v = *s.service;
  uint8_t pixels[48] = {};
  FrameBuffer buffer{8, pixels + 40};
  FrameInfo info;
  info.width = 2, info.height = 1, info.frameDurationMs = 40, info.isRgb = true;
  struct Row {
    std::function<void()> call;
    Calls expected;
  } table[] = {
      {[&] { v.onPlayerCreating(); }, {"overlay acquireRpcChannel"}},
      {[&] { v.onPlayerDestroying(); }, {"overlay releaseRpcChannel"}},
      {[&] { v.setFirstRectangle(3, 1, 2, 30, 40); }, {"overlay createLayer 3 1 2 30 40"}},
      {[&] { v.setSecondRectangle(3, 0, 0, 100, 100); },
       {"overlay createPercentLayer 3 0 0 100 100"}},
      {[&] { v.detachPlayer(3); }, {"overlay removeLayer 3"}},
      {[&] { v.setSettingsFlagOn(3); }, {"overlay raiseLayer 3"}},
      {[&] { v.setSettingsFlagOff(3); }, {"overlay lowerLayer 3"}},
      {[&] { v.setFullscreen(3, true); },
       {"overlay setFullscreen 3 1", "capture setMonitorMode 3 1", "renderer refresh 1"}},
      {[&] { v.showPlayer(3); },
       {"overlay resetLayerDroppedCount 3", "overlay resetLayerFrameRate 3",
        "overlay resetLayerBackends 3"}},
      {[&] { EXPECT_EQ(7, v.firstQosFigure(3)); }, {"overlay layerDroppedCount 3"}},
      {[&] { v.setMode(3, 1); }, {"overlay setLayerTag 3 1"}},
      {[&] { EXPECT_EQ(25, v.secondQosFigure(3)); }, {"overlay layerFrameRate 3"}},
      {[&] { v.setCaptionSize(2); }, {"renderer setVerticalLayout 2"}},
      {[&] { v.setCaptionNumber2(10); }, {"renderer setVerticalOffset 10"}},
      {[&] { v.setCaptionText2("#ff0000"); }, {"renderer setTextColor #ff0000"}},
      {[&] { v.setCaptionValue2(0.5f); }, {"renderer setTextOpacity 0.500000"}},
      {[&] { v.setCaptionText1("#00ff00"); }, {"renderer setBackgroundColor #00ff00"}},
      {[&] { v.setCaptionValue1(0.25f); }, {"renderer setBackgroundOpacity 0.250000"}},
      {[&] { v.setCaptionText3("#0000ff"); }, {"renderer setWindowColor #0000ff"}},
      {[&] { v.setCaptionValue3(1.0f); }, {"renderer setWindowOpacity 1.000000"}},
      {[&] { v.setCaptionStyle(4); }, {"renderer setEdge 4"}},
      {[&] {
         std::vector<std::string> names;
         v.fontNames(names);
         EXPECT_EQ((std::vector<std::string>{"A", "B"}), names);
       },
       {"renderer fontList"}},
      {[&] { v.setCaptionFont("Arial"); }, {"renderer setFontName Arial"}},
      {[&] { v.setIndexedCaptionFont(2, "Mono"); }, {"renderer setStyleFontName 2 Mono"}},
      {[&] { v.setCaptionNumber1(3); }, {"renderer setFontSize 3"}},
      {[&] { v.clearVideo(3); }, {"overlay clearLayers"}},
      {[&] { v.setRunning(3, true); }, {"overlay setBlackOnHide 1"}},
      {[&] { v.frameReceived(3, &buffer, &info); }, {"overlay presentFrame 3 8 2x1 40 1"}},
      {[&] { EXPECT_TRUE(v.isPresenting(3)); }, {"overlay isFullscreenLayer 3"}},
      {[&] { v.stopPresenting(3, 0); },
       {"overlay setFullscreen 3 0", "capture setMonitorMode 3 0", "renderer refresh 1"}},
      {[&] { v.pipelineClosed(); }, {"renderer refresh 1"}},
      {[&] { v.deliverText("script"); }, {"overlay callScript script"}},
      {[&] { v.overlayPrepare(); }, {"overlay reservedQuery2"}},
      {[&] { v.overlaySetText("https://x/"); }, {"overlay setUrl https://x/"}},
      {[&] { v.overlayModeOne(); }, {"capture stop 0", "overlay detach"}},
      {[&] { EXPECT_EQ(0x42, v.overlayQueryValue()); }, {"overlay overlayWindow"}},
      {[&] { v.overlayStandalone(); }, {"overlay reservedQuery1"}},
      {[&] { v.overlayStopWork(); }, {"capture stop 1", "overlay hide 0"}},
      {[&] { v.overlayShow(); }, {"overlay focusHtml"}},
      {[&] { v.overlaySetOpacity(0.5); }, {"overlay setOpacity 0.500000"}},
      {[&] { v.overlaySetFlagA(1); }, {"overlay setTopmost 1"}},
      {[&] { v.overlaySetFlagB(0); }, {"overlay setResizable 0"}},
      {[&] { v.overlayApply(); }, {"overlay applyWindowOptions"}},
      {[&] { v.overlayInputA({1, 2, 3, 4, 5, 6, 7, 8}, 9, 10); },
       {"capture captureGeometryReady 1 8 9 10"}},
      {[&] { v.overlayInputB({1, 2, 3, 4, 5, 6, 7, 8}, 9, 10); },
       {"capture updatePageGeometry 3 9 10"}},
      {[&] { v.overlayFlag(1); }, {"capture confirmCapture 1"}},
      {[&] { v.overlayRelease(); }, {"overlay closeRpcChannel"}},
      // What the components report.
      {[&] { v.onTopLayerText("GDI"); }, {"renderer setSubtitleText GDI"}},
      {[&] { v.onWindowRect(Rect(1, 2, 3, 4), false); }, {"renderer setWindowRect 1 2 3 4"}},
      {[&] { v.onWindowRect(Rect(1, 2, 3, 4), true); },
       {"renderer setWindowRect 1 2 3 4", "renderer show"}},
      {[&] { v.placementChanged(std::make_shared<::Placement>()); }, {"overlay setPlacement"}},
      {[&] { v.targetWindowFound(0x99); }, {"overlay setBrowserWindow 153"}},
      {[&] { v.reservedCaptureEvent(); }, {"overlay reservedAfterBrowserWindow"}},
  };
  for (const Row& row : table) {
    row.call();
    EXPECT_EQ(row.expected, s.log.take()) << (row.expected.empty() ? "" : row.expected[0]);
  }
  // The listener's side.
  v.onFullscreenLayerChanged(3, -1);
  EXPECT_EQ("true", v.queryValue(0));
  v.prepareCapture();
  v.prepareConfirm();
  v.onLayerEvent(3, 1, 0x170002);  // nothing: the API object has no member for it
  EXPECT_EQ((Calls{"reportOverlayValues 3 -1", "getFlagText", "onOverlayEvent1", "onOverlayEvent2"}),
            s.listener->log.take());
}

TEST(OverlayService, WindowEventsReachTheCaptureAndTheCaptions) {
  Service s;
  const Calls expected[] = {
      {"capture onDisplayChange 0"},
      {"capture onDisplayChange 1", "renderer refresh 1"},
      {"capture onDisplayChange 2", "renderer hide"},
      {"capture onDisplayChange 3"},
  };
  for (int kind = 0; kind < 4; ++kind) {
    s.service->onWindowEvent(kind);
    EXPECT_EQ(expected[kind], s.log.take()) << kind;
  }
}

TEST(OverlayService, AttachRestartsTheCaptureWithTheOwnWindowsEachTime) {
  Service s;
  for (int round = 0; round < 2; ++round) {
    s.service->overlayAttach(quorvinapi::AttachOptionsStruct{});
    EXPECT_EQ((Calls{"capture stop 1", "overlay attach", "overlay ownWindows",
                     "capture start 1 66 67 68"}),
              s.log.take())
        << round;
  }
}

TEST(OverlayService, ACaptureStartThatThrowsLeavesTheOverlayAttached) {
  Service s;
  s.fakeCapture->throwOnStart = true;
  CaptureSettings disabled;
  try {
    s.service->attach(disabled);
    FAIL() << "the start's exception goes to the caller";
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    EXPECT_EQ(orbel::mox::util::MoxStatusVal(1, 23, 0xF70012).value(),
              error.getStatus().first.value());
  }
  EXPECT_EQ((Calls{"capture stop 1", "overlay attach", "overlay ownWindows", "capture start 0 66 67 68"}),
            s.log.take());
}

TEST(OverlayService, WithoutACaptureAttachOnlyAttachesAndPlacementsAreDropped) {
  Service s(true, true, false);
  s.service->attach(CaptureSettings{});
  EXPECT_EQ((Calls{"overlay attach"}), s.log.take());
  bool ran = false;
  s.service->runPlacement([&] { ran = true; });
  EXPECT_FALSE(ran);
  s.service->overlayInputA({}, 0, 0);
  s.service->overlayFlag(1);
  s.service->overlayInputB({}, 0, 0);
  s.service->onWindowEvent(0);
  EXPECT_TRUE(s.log.take().empty());
  // With a capture the placement runs under its lock.
  Service with;
  with.service->runPlacement([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ((Calls{"capture runLocked"}), with.log.take());
}

TEST(OverlayService, EveryForwardWithAMissingComponentAnswersWithoutACrash) {
  for (int missing = 0; missing < 8; ++missing) {
    Service s((missing & 1) == 0, (missing & 2) == 0, (missing & 4) == 0);
    ro::OverlayService& v = *s.service;
    v.onPlayerCreating();
    v.onPlayerDestroying();
    v.setFirstRectangle(1, 0, 0, 1, 1);
    v.setSecondRectangle(1, 0, 0, 1, 1);
    v.detachPlayer(1);
    v.setSettingsFlagOn(1);
    v.setSettingsFlagOff(1);
    v.setFullscreen(1, true);
    v.showPlayer(1);
    const int32_t dropped = v.firstQosFigure(1), rate = v.secondQosFigure(1);
    v.setMode(1, 1);
    v.setCaptionSize(1);
    v.setCaptionNumber2(1);
    v.setCaptionText2("#000000");
    v.setCaptionValue2(1);
    v.setCaptionText1("#000000");
    v.setCaptionValue1(1);
    v.setCaptionText3("#000000");
    v.setCaptionValue3(1);
    v.setCaptionStyle(1);
    std::vector<std::string> names{"stale"};
    v.fontNames(names);
    v.setCaptionFont("x");
    v.setIndexedCaptionFont(1, "x");
    v.setCaptionNumber1(1);
    v.clearVideo(1);
    v.setRunning(1, true);
    uint8_t pixels[48] = {};
    FrameBuffer buffer{8, pixels + 40};
    FrameInfo info;
    v.frameReceived(1, &buffer, &info);
    const bool presenting = v.isPresenting(1);
    v.stopPresenting(1, 0);
    v.captionsChanged(nullptr);
    v.pipelineClosed();
    v.deliverText("x");
    v.overlayPrepare();
    v.overlaySetText("x");
    v.overlayAttach({});
    v.overlayModeOne();
    const int32_t window = v.overlayQueryValue();
    v.overlayStandalone();
    v.overlayStopWork();
    v.overlayShow();
    v.overlaySetOpacity(1);
    v.overlaySetFlagA(1);
    v.overlaySetFlagB(1);
    v.overlayApply();
    v.overlayRelease();
    v.onTopLayerText("x");
    v.onWindowRect(Rect(), true);
    v.onWindowEvent(2);
    v.placementChanged(nullptr);
    v.targetWindowFound(1);
    if (missing & 1) {
      EXPECT_EQ(0, dropped);
      EXPECT_EQ(0, rate);
      EXPECT_FALSE(presenting);
      EXPECT_EQ(0, window);
    }
    if (missing & 2) EXPECT_TRUE(names.empty()) << missing;
  }
}

TEST(OverlayService, QueryValueWithTheListenerGoneIsEmpty) {
  Service s;
  s.listener.reset();
  EXPECT_EQ("", s.service->queryValue(0));
  s.service->prepareCapture();  // nothing to tell
  s.service->onFullscreenLayerChanged(1, -1);
}

TEST(OverlayService, TheOverlayLinksSinkPostsThePagesMessagesToTheBridge) {
  struct Link : OverlayLink {
    bool linkActive() override { return true; }
    void linkSignal() override {}
    void postLinkText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
  } link;
  Service s;
  auto bridge = std::make_shared<OverlayLinkBridge>();
  bridge->attach(s.service, &link);
  std::shared_ptr<ro::OverlayMessageSink> sink = s.fakeOverlay->sink.lock();
  ASSERT_TRUE(sink);
  sink->onPageMessage("{\"method\":\"x\"}");
  EXPECT_EQ((std::vector<std::string>{"{\"method\":\"x\"}"}), link.texts);
  EXPECT_EQ(0, bridge->deliver("reply"));
  EXPECT_EQ((Calls{"overlay setMessageSink", "overlay callScript reply"}), s.log.take());
}

// --- over the real caption window ---------------------------------------------------------------

TEST(OverlayServiceCaptions, ACaptionWithMarkupCharactersIsLaidOutAsThoseCharacters) {
  ASSERT_TRUE(sp::text::pinFontFiles(
      {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"}));
  auto listener = std::make_shared<FakeListener>();
  std::shared_ptr<captions::SubtitleWindow> window;
  ro::OverlayServiceMakers makers;
  makers.overlay = [](std::shared_ptr<ro::OverlayOwner>) { return nullptr; };
  makers.renderer = [&] {
    window = captions::createSubtitleWindow(captions::SubtitleWindowOptions{true});
    return window;
  };
  makers.capture = [](std::shared_ptr<CaptureListener>, std::list<WindowSearchEntry>) {
    return nullptr;
  };
  auto service = ro::createOverlayService(listener, makers);
  ASSERT_TRUE(window);
  std::vector<std::string> fonts;
  service->fontNames(fonts);
  EXPECT_EQ((std::vector<std::string>{"Liberation Sans"}), fonts);
  window->setGridMode(false);
  window->setWindowRect(0, 0, 640, 360);

  // The player's eight caption windows, the first holding a caption.
  std::array<CaptionWindowRecord, kCaptionWindowCount> records;
  CaptionWindow& caption = records[0];
  caption.defined = caption.visible = true;
  caption.rows = 1;
  caption.columns = 12;
  caption.cells = takeCaptionCells(12);
  PenAttributes pen;
  pen.foreground = {255, 255, 255, 255};
  pen.background = {0, 0, 0, 255};
  captions::writeCharacters(caption, 0, 0, u"<b>a & b</b>", pen);
  const int renders = window->renderCount();
  service->captionsChanged(records.data());
  EXPECT_GT(window->renderCount(), renders);
  EXPECT_EQ("<b>a & b</b>", window->laidOutText());
  const CaptionWindow& copied = window->windowSet().windows[0];
  EXPECT_TRUE(copied.defined);
  EXPECT_EQ(12, copied.columns);

  // The pipeline's end resets every window; they let go of their pictures.
  service->pipelineClosed();
  EXPECT_FALSE(window->windowSet().windows[0].defined);
}

}  // namespace
