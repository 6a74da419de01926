// The drawing layer with scripted back ends on a clock the test moves: its picture slots, the
// placement rule, the choice of back end and the ban schedule.

#include "server/overlay/DrawingLayer.h"
#include "server/overlay/DrawingBackends.h"

#include "ManualClock.h"
#include "common/MoxConfig.h"
#include "platform/Direct2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace ro = renderer;
namespace sp = sentrava::platform;
using namespace std::chrono_literals;

namespace {

// A back end that answers as scripted (0 unless told otherwise) and takes `drawTime` on the
// test's clock for each draw.
struct ScriptedBackend : ro::DrawingBackend {
  ScriptedBackend(sp::MonotonicClock& clock, std::string name, testclock::ManualClock* time)
      : DrawingBackend(clock), name_(std::move(name)), time_(time) {}
  int draw(sp::DrawTarget*, const Rect&, const Rect&, const ro::DrawRect&, const ro::DrawRect&,
           const ro::LayerFrame&) override {
    ++draws;
    timingValid_ = true;
    if (time_) time_->advance(drawTime);
    const int result = results.empty() ? 0 : results.front();
    if (!results.empty()) results.pop_front();
    return result;
  }
  std::string name() const override { return name_; }
  bool paintsWholeTarget() const override { return true; }

  std::string name_;
  testclock::ManualClock* time_;
  std::deque<int> results;
  std::chrono::nanoseconds drawTime{0};
  int draws = 0;
};

struct LayerFixture : ::testing::Test {
  testclock::ManualClock clock;
  std::vector<ScriptedBackend*> backends;  // owned by the layer
  sp::Canvas window{64, 48};
  const Rect windowRect{0, 0, 64, 48};
  const Rect target{8, 8, 40, 32};

  std::unique_ptr<ro::DrawingLayer> layer(std::vector<std::string> names) {
    ro::LayerOptions options;
    options.clock = &clock;
    options.rateMeterThread = false;
    options.backends = [&, names](sp::MonotonicClock& c) {
      std::vector<std::unique_ptr<ro::DrawingBackend>> made;
      for (const std::string& name : names) {
        auto backend = std::make_unique<ScriptedBackend>(c, name, &clock);
        backends.push_back(backend.get());
        made.push_back(std::move(backend));
      }
      return made;
    };
    return std::make_unique<ro::DrawingLayer>(1, 0, 0, 100, 100, true, options);
  }
  std::vector<uint32_t> pixels = std::vector<uint32_t>(16 * 16, 0x00336699u);
  std::shared_ptr<ro::LayerFrame> picture() {
    auto frame = std::make_shared<ro::LayerFrame>();
    frame->pixels = reinterpret_cast<uint8_t*>(pixels.data());
    frame->width = frame->height = frame->stride = 16;
    frame->totalLength = 16 * 16 * 4;
    frame->pictureValue = 40;
    return frame;
  }
  bool paint(ro::DrawingLayer& l, double budget = 40) {
    return l.paint(windowRect, target, budget, &window, false);
  }
};

TEST_F(LayerFixture, AThirdPictureReplacesTheNewestAndCountsOneDrop) {
  auto l = layer({"A"});
  auto first = picture(), second = picture(), third = picture();
  EXPECT_FALSE(l->submitFrame(first));
  EXPECT_FALSE(l->submitFrame(second));
  EXPECT_EQ(0, l->droppedCount());
  EXPECT_TRUE(l->submitFrame(third));
  EXPECT_EQ(1, l->droppedCount());
  EXPECT_EQ(1, second.use_count());  // replaced: the layer let it go
  EXPECT_EQ(40, l->pictureValue());
  // The first draws, then the third (the second was replaced).
  EXPECT_FALSE(paint(*l));
  EXPECT_FALSE(paint(*l));
  EXPECT_EQ(1, first.use_count());  // shown no longer
  EXPECT_EQ(2, third.use_count());  // shown now
  l->sampleFrameRate();
  EXPECT_EQ(2, l->frameRate());
}

TEST_F(LayerFixture, WithoutAPictureTheTargetIsBlackAndTheFirstPictureClearsTheWindow) {
  auto l = layer({"A"});
  EXPECT_FALSE(paint(*l));
  EXPECT_EQ(0, backends[0]->draws);
  EXPECT_EQ(0xFF000000u, window.at(8, 8));
  EXPECT_EQ(0u, window.at(0, 0));  // the window outside the target: untouched
  l->submitFrame(picture());
  EXPECT_FALSE(paint(*l));
  EXPECT_EQ(1, backends[0]->draws);
  EXPECT_EQ(0xFF000000u, window.at(0, 0));
  // A repeat (no new picture) draws again but counts nothing.
  l->sampleFrameRate();
  EXPECT_FALSE(paint(*l));
  EXPECT_EQ(2, backends[0]->draws);
  l->sampleFrameRate();
  EXPECT_EQ(0, l->droppedCount());
  EXPECT_EQ(1, l->frameRate());  // (1 + 0) / 2 rounds to 1
}

TEST(PlacePicture, FitAndFillAsTheExamplesGiveThem) {
  struct Case {
    int32_t tag, tw, th, pw, ph, s;
    ro::DrawRect source, dest;
  } cases[] = {
      {0, 1000, 1000, 1920, 1080, 1920, {0, 0, 1920, 1080}, {0, 219, 1000, 562}},
      {1, 1000, 1000, 1920, 1080, 1920, {420, 0, 1080, 1080}, {0, 0, 1000, 1000}},
      {0, 1280, 720, 640, 480, 640, {0, 0, 640, 480}, {160, 0, 960, 720}},
      {1, 1280, 720, 640, 480, 640, {0, 60, 640, 360}, {0, 0, 1280, 720}},
      {0, 1280, 720, 1280, 720, 1280, {0, 0, 1280, 720}, {0, 0, 1280, 720}},  // same shape
      {5, 1280, 720, 1280, 720, 1280, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
      // The stride stands for the width: 1664 x 1080 from rows of 1920.
      {0, 1000, 1000, 1664, 1080, 1920, {0, 0, 1664, 1080}, {0, 219, 1000, 562}},
      // Degenerate sizes: everything to the whole target.
      {0, 0, 720, 640, 480, 640, {0, 0, 640, 480}, {0, 0, 0, 720}},
      {1, 1280, -5, 640, 480, 640, {0, 0, 640, 480}, {0, 0, 1280, 0}},
      {0, 1280, 720, 640, 0, 640, {0, 0, 640, 0}, {0, 0, 1280, 720}},
      {1, 1280, 720, 640, 480, 0, {0, 0, 640, 480}, {0, 0, 1280, 720}},
  };
  for (const Case& c : cases) {
    const ro::Placement p = ro::placePicture(c.tag, c.tw, c.th, c.pw, c.ph, c.s);
    EXPECT_EQ(c.source, p.source) << c.tag << " " << c.tw << "x" << c.th << " " << c.pw << "x"
                                  << c.ph;
    EXPECT_EQ(c.dest, p.dest) << c.tag << " " << c.tw << "x" << c.th << " " << c.pw << "x" << c.ph;
  }
}

TEST_F(LayerFixture, AFailureBansForFourMinutesThenFourToTheLevelAfterTheFirstSuccess) {
  auto l = layer({"A", "B"});
  ScriptedBackend& a = *backends[0];
  a.results = {1};
  l->submitFrame(picture());
  EXPECT_FALSE(paint(*l));  // A fails, B draws in the same call
  EXPECT_EQ(1, a.draws);
  EXPECT_EQ(1, backends[1]->draws);
  EXPECT_EQ("B", l->backendName());
  EXPECT_EQ(240.0, a.banSeconds());
  EXPECT_EQ(0, l->droppedCount());  // B drew it
  clock.advance(239s);
  l->submitFrame(picture());
  paint(*l);
  EXPECT_EQ(1, a.draws);  // still banned
  clock.advance(1s);
  l->submitFrame(picture());
  paint(*l);
  EXPECT_EQ(2, a.draws);  // 240 s on: A again
  EXPECT_EQ("A", l->backendName());
  EXPECT_TRUE(a.succeededOnce());
  // After its first success every failure raises the level: 16 minutes, then 64.
  for (double minutes : {16.0, 64.0}) {
    a.results = {1};
    l->submitFrame(picture());
    paint(*l);
    EXPECT_EQ(minutes * 60, a.banSeconds());
    clock.advance(std::chrono::seconds(int64_t(minutes * 60)));
  }
  EXPECT_EQ(3u, a.failureLevel());
  EXPECT_EQ(1u, a.failures());
}

TEST_F(LayerFixture, TwoFailuresBeforeTheFirstSuccessRetireABackEnd) {
  auto l = layer({"A", "B"});
  ScriptedBackend& a = *backends[0];
  a.results = {1, 1};
  l->submitFrame(picture());
  paint(*l);
  clock.advance(241s);
  l->submitFrame(picture());
  paint(*l);  // A's second failure: B draws
  EXPECT_EQ(2u, a.failures());
  EXPECT_EQ(1u, a.failureLevel());  // the second failure bans no more
  clock.advance(std::chrono::hours(24));
  for (int i = 0; i < 3; ++i) {
    l->submitFrame(picture());
    paint(*l);
  }
  EXPECT_EQ(2, a.draws);  // never again
  l->resetBackends();     // unless its failures are cleared
  l->submitFrame(picture());
  paint(*l);
  EXPECT_EQ(3, a.draws);
}

TEST_F(LayerFixture, WhenNoneIsUsableTheLastDrawsAndEachIsTriedOncePerPaint) {
  auto l = layer({"A", "B"});
  backends[0]->results = {1};
  backends[1]->results = {1, 1};
  l->submitFrame(picture());
  EXPECT_TRUE(paint(*l));  // both failed: the call ends
  EXPECT_TRUE(l->triedAllBackends());
  EXPECT_EQ(1, backends[0]->draws);
  EXPECT_EQ(1, backends[1]->draws);
  EXPECT_EQ(1, l->droppedCount());  // counted once
  // Both banned: the last in the list is asked, once.
  EXPECT_TRUE(paint(*l));
  EXPECT_EQ(1, backends[0]->draws);
  EXPECT_EQ(2, backends[1]->draws);
  EXPECT_EQ(2, l->droppedCount());  // the picture was still new
  EXPECT_FALSE(paint(*l));          // B's script ran out: it draws
  EXPECT_FALSE(l->triedAllBackends());
  EXPECT_EQ(2, l->droppedCount());
}

TEST_F(LayerFixture, SlowDrawsBanForTwoToTheSlowLevelTimesTheRatioAtMostThree) {
  auto l = layer({"A", "B"});
  ScriptedBackend& a = *backends[0];
  // 24 draws fill the average; the budget is 40 ms, so 80 % is 32 ms.
  a.drawTime = 48ms;  // ratio 1.5
  for (int i = 0; i < 24; ++i) {
    l->submitFrame(picture());
    paint(*l);
    ASSERT_EQ(i < 23 ? 0u : 1u, a.slowLevel()) << i;  // an average of 0 is never slow
  }
  EXPECT_NEAR(std::pow(2.0, 1.5) * 60, a.banSeconds(), 1e-9);
  EXPECT_NEAR(std::pow(2.0, 1.5) * 60, a.lastSlowBan(), 1e-9);
  EXPECT_EQ("A", l->backendName());  // the next paint chooses
  l->submitFrame(picture());
  paint(*l);
  EXPECT_EQ("B", l->backendName());
  // Back after its ban with a window of 6: six draws of 120 ms (ratio 3.75, counted as 3) at
  // slow level 2: 2^(2 x 3) minutes.
  clock.advance(170s);
  a.drawTime = 120ms;
  for (int i = 0; i < 6; ++i) {
    l->submitFrame(picture());
    paint(*l);
  }
  EXPECT_EQ(2u, a.slowLevel());
  EXPECT_EQ(64.0 * 60, a.banSeconds());
  // A failure after a long slow ban bans at least as long: max(last slow ban, 4^level).
  clock.advance(3841s);
  a.drawTime = 0ms;
  a.results = {1};
  l->submitFrame(picture());
  paint(*l);
  EXPECT_EQ("B", l->backendName());
  EXPECT_EQ(1u, a.failureLevel());
  EXPECT_EQ(64.0 * 60, a.banSeconds());  // not 4 minutes
}

TEST_F(LayerFixture, ABudgetOfZeroMakesEveryTimedDrawSlow) {
  auto l = layer({"A", "B"});
  ScriptedBackend& a = *backends[0];
  a.drawTime = 1ms;
  for (int i = 0; i < 24; ++i) {
    l->submitFrame(picture());
    paint(*l, 0.0);
  }
  EXPECT_EQ(1u, a.slowLevel());
  EXPECT_EQ(8.0 * 60, a.banSeconds());  // 2^(1 x min(infinity, 3)) minutes
  // An average of 0 is never slow, whatever the budget.
  auto quick = layer({"C"});
  for (int i = 0; i < 30; ++i) {
    quick->submitFrame(picture());
    quick->paint(windowRect, target, 0.0, &window, false);
  }
  EXPECT_EQ(0u, backends.back()->slowLevel());
}

TEST_F(LayerFixture, TenThousandGoodDrawsLowerTheLevels) {
  auto l = layer({"A"});
  ScriptedBackend& a = *backends[0];
  a.results = {0, 1};
  l->submitFrame(picture());
  paint(*l);
  l->submitFrame(picture());
  paint(*l);  // fails: level 1; the only back end draws again next time
  ASSERT_EQ(1u, a.failureLevel());
  for (int i = 0; i < 10000; ++i) paint(*l);  // repeats count as draws for the record
  EXPECT_EQ(0u, a.failureLevel());
  EXPECT_EQ(0u, a.goodDraws());
}

// What the layer's average is when the GDI+ back end is current: its window is 1.
TEST_F(LayerFixture, WithGdiPlusCurrentTheAverageIsTheLastDrawTime) {
  ro::GdiPlusBackend gdiPlus(clock);
  gdiPlus.setAveragingWindow(24);
  EXPECT_EQ(1u, gdiPlus.averagingWindow());
  gdiPlus.setAveragingWindow(6);
  EXPECT_EQ(1u, gdiPlus.averagingWindow());
  gdiPlus.setAveragingWindow(0);
  EXPECT_EQ(0u, gdiPlus.averagingWindow());

  ro::LayerOptions options;
  options.clock = &clock;
  options.rateMeterThread = false;
  options.backends = [&](sp::MonotonicClock& c) {
    std::vector<std::unique_ptr<ro::DrawingBackend>> made;
    auto failing = std::make_unique<ScriptedBackend>(c, "A", &clock);
    failing->results = {1};
    backends.push_back(failing.get());
    made.push_back(std::move(failing));
    made.push_back(std::make_unique<ro::GdiPlusBackend>(c));
    return made;
  };
  ro::DrawingLayer l(1, 0, 0, 100, 100, true, options);
  l.submitFrame(picture());
  EXPECT_FALSE(l.paint(windowRect, target, 40, &window, false));
  EXPECT_EQ("GDI+", l.backendName());
  EXPECT_EQ(1u, l.drawTimes().window());
  EXPECT_TRUE(l.drawTimes().full());
  // The draw took no time on the test's clock: the average is that last time.
  EXPECT_EQ(0.0, l.drawTimes().average());
}

TEST_F(LayerFixture, ALostDirect2DTargetIsChosenAgainThoughBanned) {
  sp::d2d::testHooks() = {};
  ro::LayerOptions options;
  options.clock = &clock;
  options.rateMeterThread = false;
  options.backends = [&](sp::MonotonicClock& c) {
    std::vector<std::unique_ptr<ro::DrawingBackend>> made;
    made.push_back(std::make_unique<ro::Direct2DBackend>(c));
    made.push_back(std::make_unique<ro::GdiBackend>(c));
    return made;
  };
  ro::DrawingLayer l(1, 0, 0, 100, 100, true, options);
  l.submitFrame(picture());
  EXPECT_FALSE(l.paint(windowRect, target, 40, &window, false));
  EXPECT_EQ("D2D", l.backendName());
  sp::d2d::testHooks().recreateTarget = true;
  l.submitFrame(picture());
  // The draw fails and is rated; the lost target lifts the ban at once, and the call ends
  // with D2D, tried once.
  EXPECT_TRUE(l.paint(windowRect, target, 40, &window, false));
  EXPECT_EQ(1u, l.backend(0).failureLevel());
  EXPECT_EQ("D2D", l.backendName());
  l.submitFrame(picture());
  EXPECT_FALSE(l.paint(windowRect, target, 40, &window, false));
  EXPECT_EQ("D2D", l.backendName());  // banned, yet chosen: the target is made again
  EXPECT_EQ(2, sp::d2d::testHooks().targetsCreated);
}

TEST(CreateBackends, TheSwitchesPickTheBackEnds) {
  testclock::ManualClock clock;
  auto names = [&] {
    std::string out;
    for (const auto& backend : ro::createBackends(clock)) out += backend->name() + " ";
    return out;
  };
  EXPECT_EQ("D2D D3D GDI+ DDraw GDI ", names());
  for (const char* key :
       {ro::kEnableD2d, ro::kEnableD3d, ro::kEnableGdiPlus, ro::kEnableDirectDraw})
    MoxConfig::set(key, 0);
  EXPECT_EQ("GDI ", names());
  MoxConfig::set(ro::kEnableGdiPlus, -3);  // anything but 0 is on
  EXPECT_EQ("GDI+ GDI ", names());
  for (const char* key :
       {ro::kEnableD2d, ro::kEnableD3d, ro::kEnableGdiPlus, ro::kEnableDirectDraw})
    MoxConfig::set(key, 1);
}

TEST_F(LayerFixture, ALayerWithoutBackEndsOrTargetAreaKeepsItsTargetBlack) {
  auto none = layer({});
  none->submitFrame(picture());
  EXPECT_FALSE(paint(*none));
  EXPECT_EQ(1, none->droppedCount());
  EXPECT_EQ(0xFF000000u, window.at(8, 8));
  auto l = layer({"A"});
  l->submitFrame(picture());
  EXPECT_FALSE(l->paint(windowRect, Rect(8, 8, 8, 30), 40, &window, false));
  EXPECT_EQ(0, backends[0]->draws);
  EXPECT_EQ(1, l->droppedCount());
}

}  // namespace
