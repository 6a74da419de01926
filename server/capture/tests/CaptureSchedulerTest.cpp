// The capture scheduler on a clock the test moves, with a stand-in owner and window work.
#include "ManualClock.h"
#include "common/Exceptions.h"
#include "platform/FakeWindowSystem.h"
#include "server/capture/BrowserWindowCapture.h"
#include "server/capture/CaptureScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using orbel::mox::util::MoxStatusExceptionWrapper;

namespace {

class RecordingOwner : public CaptureListener {
 public:
  void prepareCapture() override { ++captures; }
  void prepareConfirm() override { ++confirms; }
  void placementChanged(std::shared_ptr<Placement>) override { ++placements; }
  void targetWindowFound(sentrava::platform::WindowHandle) override { ++targets; }
  std::atomic<int> captures{0}, confirms{0}, placements{0}, targets{0};
};

RegionRecord geometry(Rect full, Rect visible, int borders = 0) {
  RegionRecord g;
  g.value = 1;
  g.first = full;
  g.second = visible;
  for (int i = 0; i < 4; ++i) g.bytes[i] = static_cast<uint8_t>(borders);
  return g;
}

// The scheduler with scripted window work: analyses that find `found` (taking `analysisTime`
// of the clock), and a target that is there, shown and unchanged unless told otherwise.
class ScriptedScheduler : public CaptureScheduler {
 public:
  ScriptedScheduler(std::weak_ptr<CaptureListener> listener, testclock::ManualClock& clock)
      : CaptureScheduler(std::move(listener)), clock_(clock) {}
  ~ScriptedScheduler() override { CaptureScheduler::stop(false); }

  void synchronize(bool on) { synchronized_ = on; }
  void restartMoveTimer() { moveTimer_.restart(); }
  void addTime(double ms) { addCaptureTime(ms); }
  void onDisplayChange(int32_t) override {}
  void runLocked(const std::function<void()>& f) override { f(); }

  std::shared_ptr<RegionRecord> found;  // what an analysis finds (null: nothing)
  std::chrono::milliseconds analysisTime{0};
  bool usable = true;
  std::atomic<bool> targetThere{true};
  std::atomic<int> analyses{0}, queries{0}, searches{0};

 protected:
  void waitForTarget() override {}
  void newPlacement() override { current_ = std::make_shared<Placement>(); }
  void raisePriority() override {}
  bool analyse() override {
    ++analyses;
    if (analysisTime.count() > 0) clock_.advance(analysisTime);
    setFoundGeometry(found ? std::make_shared<RegionRecord>(*found) : nullptr);
    return found != nullptr;
  }
  void rememberTarget() override {}
  void findTarget() override { ++searches; }
  bool targetChanged() override { return false; }
  void monitorPlacement() override {}
  bool queryTarget(bool& exists, bool& visible, bool& matches, Rect& window) override {
    ++queries;
    exists = visible = matches = targetThere.load();
    window = Rect(0, 0, 800, 600);
    return exists;
  }
  void hidePlacement() override {}
  void updatePlacement(const RegionRecord&, const Rect&) override {}
  void endRun() override {}
  bool placementChanged() override { return false; }
  bool restackNeeded() override { return false; }
  bool capturedAreaUsable() override { return usable; }

 private:
  testclock::ManualClock& clock_;
};

class CaptureSchedulerTest : public testing::Test {
 protected:
  testclock::ManualClock clock_;
  testclock::ProcessClockScope scope_{clock_};
  std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
  ScriptedScheduler scheduler_{owner_, clock_};
};

}  // namespace

TEST_F(CaptureSchedulerTest, TheSixStatesWithTheirWaitsAndOutOfStateAnswers) {
  scheduler_.synchronize(true);
  const RegionRecord page = geometry({0, 0, 400, 225}, {0, 0, 400, 225});
  scheduler_.found = std::make_shared<RegionRecord>(geometry({100, 50, 500, 275}, {100, 50, 500, 275}, 1));

  // 0: a request once the idle time passes 200 ms.
  scheduler_.step(true);
  EXPECT_EQ(0, scheduler_.state());
  clock_.advance(201ms);
  scheduler_.step(true);
  EXPECT_EQ(1, scheduler_.state());
  EXPECT_EQ(1, owner_->captures.load());

  // 1: no answer within 1000 ms gives 0; a late answer is out of state and stores nothing.
  clock_.advance(1001ms);
  scheduler_.step(true);
  EXPECT_EQ(0, scheduler_.state());
  scheduler_.captureGeometryReady(page, 0, 0);
  EXPECT_EQ(0, scheduler_.state());
  EXPECT_EQ(nullptr, scheduler_.pageGeometry());

  // Around again: 0 -> 1 -> 2 -> 3 -> 4 -> 5.
  clock_.advance(201ms);
  scheduler_.step(true);
  ASSERT_EQ(1, scheduler_.state());
  scheduler_.captureGeometryReady(page, 0, 0);
  EXPECT_EQ(2, scheduler_.state());
  ASSERT_NE(nullptr, scheduler_.pageGeometryAtCapture());
  scheduler_.step(true);
  EXPECT_EQ(1, scheduler_.analyses.load());
  EXPECT_EQ(3, scheduler_.state());
  EXPECT_EQ(1, owner_->confirms.load());
  scheduler_.confirmCapture(true);
  EXPECT_EQ(4, scheduler_.state());
  std::shared_ptr<RegionRecord> result = scheduler_.step(true);
  EXPECT_EQ(5, scheduler_.state());
  ASSERT_NE(nullptr, scheduler_.pageMapping());
  EXPECT_FLOAT_EQ(1.0f, scheduler_.pageMapping()->zoom);
  EXPECT_EQ(Rect(100, 50, 500, 275), result->second) << "the page's geometry mapped onto the window";

  // 5: new page geometry keeps tracking; a capture is due after the waits.
  scheduler_.updatePageGeometry(page, 0, 40);
  EXPECT_EQ(5, scheduler_.state());
  scheduler_.step(true);
  EXPECT_EQ(5, scheduler_.state()) << "the scroll just changed";
  clock_.advance(201ms);
  scheduler_.step(true);
  EXPECT_EQ(1, scheduler_.state());

  // 3 abandoned by new page geometry, 3 refused, 3 timed out.
  scheduler_.captureGeometryReady(page, 0, 40);
  scheduler_.step(true);
  ASSERT_EQ(3, scheduler_.state());
  scheduler_.updatePageGeometry(page, 0, 40);
  EXPECT_EQ(0, scheduler_.state());
  scheduler_.setState(3);
  scheduler_.confirmCapture(false);
  EXPECT_EQ(0, scheduler_.state());
  scheduler_.setState(3);
  clock_.advance(1001ms);
  scheduler_.step(true);
  EXPECT_EQ(0, scheduler_.state());

  // 2 with nothing found goes back to 0; a confirmation out of state too.
  scheduler_.found.reset();
  scheduler_.setState(2);
  scheduler_.step(true);
  EXPECT_EQ(0, scheduler_.state());
  scheduler_.confirmCapture(true);
  EXPECT_EQ(0, scheduler_.state());
}

TEST_F(CaptureSchedulerTest, StateFourNeedsAUsableAreaOrAnEarlierMapping) {
  scheduler_.synchronize(true);
  const RegionRecord page = geometry({0, 0, 400, 225}, {0, 0, 400, 225});
  scheduler_.found = std::make_shared<RegionRecord>(geometry({0, 0, 400, 225}, {0, 0, 400, 225}, 1));
  auto toFour = [&] {
    scheduler_.setState(1);
    scheduler_.captureGeometryReady(page, 0, 0);
    scheduler_.step(true);
    scheduler_.confirmCapture(true);
    ASSERT_EQ(4, scheduler_.state());
  };
  scheduler_.usable = false;
  toFour();
  scheduler_.step(true);
  EXPECT_EQ(0, scheduler_.state()) << "not usable and no mapping yet";
  scheduler_.usable = true;
  toFour();
  scheduler_.step(true);
  EXPECT_EQ(5, scheduler_.state());
  scheduler_.usable = false;
  toFour();
  scheduler_.step(true);
  EXPECT_EQ(5, scheduler_.state()) << "not usable, the earlier mapping stays";
}

TEST_F(CaptureSchedulerTest, APageOfNoHeightOrAFoundAreaOfNoHeightGivesNoMapping) {
  RegionRecord found = geometry({0, 0, 100, 60}, {0, 0, 100, 60});
  EXPECT_EQ(0.0f, scheduler_.computeMapping(found, geometry({0, 0, 100, 0}, {0, 10, 100, 10})).zoom)
      << "a page of height 0 would give an infinite zoom";
  EXPECT_EQ(0.0f, scheduler_.computeMapping(found, geometry({0, 0, 100, 0}, {0, 10, 100, 5})).zoom);
  EXPECT_EQ(0.0f, scheduler_.computeMapping(geometry({}, {0, 5, 100, 5}), found).zoom);

  // In the cycle: state 4 with such a page goes back to 0.
  scheduler_.synchronize(true);
  scheduler_.found = std::make_shared<RegionRecord>(found);
  scheduler_.setState(1);
  scheduler_.captureGeometryReady(geometry({0, 0, 0, 0}, {0, 0, 100, 0}), 0, 0);
  scheduler_.step(true);
  scheduler_.confirmCapture(true);
  ASSERT_EQ(4, scheduler_.state());
  scheduler_.step(true);
  EXPECT_EQ(0, scheduler_.state());
  EXPECT_EQ(nullptr, scheduler_.pageMapping());
}

TEST_F(CaptureSchedulerTest, MappingAndComposition) {
  PageMapping mapping = scheduler_.computeMapping(geometry({}, {100, 200, 500, 425}),
                                                  geometry({}, {0, 0, 400, 150}));
  EXPECT_FLOAT_EQ(1.5f, mapping.zoom);
  EXPECT_EQ(Rect(100, 200, -100, 200), mapping.offset);
  auto page = std::make_shared<RegionRecord>(geometry({0, 0, 400, 150}, {0, 0, 400, 150}));
  auto composed = scheduler_.composeResult(nullptr, page, std::make_shared<PageMapping>(mapping));
  EXPECT_EQ(1, composed->value);
  EXPECT_EQ(Rect(100, 200, 700, 425), composed->first) << "right takes the left offset";
  EXPECT_EQ(Rect(100, 200, 500, 425), composed->second);
  auto found = std::make_shared<RegionRecord>(geometry({1, 2, 3, 4}, {1, 2, 3, 4}));
  EXPECT_EQ(found, scheduler_.composeResult(found, nullptr, nullptr)) << "the same object";
  EXPECT_EQ(0, scheduler_.composeResult(nullptr, nullptr, nullptr)->value);
  auto emptyPage = std::make_shared<RegionRecord>(geometry({0, 0, 400, 150}, {0, 0, 0, 150}));
  EXPECT_EQ(0, scheduler_.composeResult(nullptr, emptyPage, std::make_shared<PageMapping>(mapping))->value);
}

TEST_F(CaptureSchedulerTest, CandidatesAreTakenLargestFirstWithTheFivePercentShapeRule) {
  scheduler_.synchronize(true);
  scheduler_.setState(1);
  scheduler_.captureGeometryReady(geometry({0, 0, 160, 90}, {0, 0, 160, 90}), 0, 0);  // 16:9
  RegionRecord near = geometry({}, {0, 0, 167, 90});     // 4.4 % wider: accepted
  RegionRecord off = geometry({}, {0, 0, 169, 90});      // 5.6 % wider: refused
  RegionRecord bordered = geometry({}, {0, 0, 50, 90}, 1);  // any shape with a border
  EXPECT_TRUE(scheduler_.isAcceptable(near));
  EXPECT_FALSE(scheduler_.isAcceptable(off));
  EXPECT_TRUE(scheduler_.isAcceptable(bordered));
  RegionRecord huge = geometry({}, {0, 0, 1000, 200});  // largest, refused
  ASSERT_TRUE(scheduler_.pickVideoRect({bordered, huge, near}));
  EXPECT_EQ(Rect(0, 0, 167, 90), scheduler_.foundGeometry()->second) << "the largest accepted";
  EXPECT_FALSE(scheduler_.pickVideoRect({off, huge}));
  EXPECT_EQ(nullptr, scheduler_.foundGeometry());

  // Unsynchronized, only a page of no visible size refuses.
  scheduler_.synchronize(false);
  EXPECT_TRUE(scheduler_.isAcceptable(off));
  scheduler_.updatePageGeometry(geometry({0, 0, 10, 10}, {0, 0, 0, 10}), 0, 0);
  EXPECT_FALSE(scheduler_.isAcceptable(off));
}

TEST_F(CaptureSchedulerTest, ACaptureIsDueAfterTheCappedAverageAndTheSettleWaits) {
  EXPECT_FALSE(scheduler_.captureDue()) << "no timer has passed its wait yet";
  clock_.advance(201ms);
  EXPECT_TRUE(scheduler_.captureDue()) << "an empty history: limit 0";
  scheduler_.markCaptured();
  scheduler_.restartMoveTimer();
  clock_.advance(200ms);
  EXPECT_FALSE(scheduler_.captureDue()) << "200 ms after a move";
  clock_.advance(1ms);
  EXPECT_TRUE(scheduler_.captureDue());

  for (int i = 0; i < 4; ++i) scheduler_.addTime(400);  // average 400, factor 3: capped at 1000
  scheduler_.markCaptured();
  clock_.advance(1000ms);
  EXPECT_FALSE(scheduler_.captureDue()) << "1000 ms, not 1200";
  clock_.advance(1ms);
  EXPECT_TRUE(scheduler_.captureDue());

  // The analysis's own duration enters the history; one of 1000 ms or more does not.
  scheduler_.synchronize(true);
  scheduler_.found = std::make_shared<RegionRecord>(geometry({0, 0, 10, 10}, {0, 0, 10, 10}, 1));
  scheduler_.analysisTime = 250ms;
  scheduler_.setState(2);
  scheduler_.step(true);
  EXPECT_DOUBLE_EQ(250, scheduler_.captureTimes().back());
  size_t before = scheduler_.captureTimes().size();
  scheduler_.analysisTime = 1000ms;
  scheduler_.setState(2);
  scheduler_.step(true);
  EXPECT_EQ(before, scheduler_.captureTimes().size());
}

TEST_F(CaptureSchedulerTest, UnsynchronizedEveryStepAnalysesAndNothingIsAsked) {
  scheduler_.found = std::make_shared<RegionRecord>(geometry({0, 0, 10, 10}, {0, 0, 10, 10}, 1));
  clock_.advance(5000ms);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, scheduler_.step(true)->value);
  EXPECT_EQ(3, scheduler_.analyses.load());
  EXPECT_EQ(0, owner_->captures.load());
  EXPECT_EQ(0, scheduler_.state());
}

TEST_F(CaptureSchedulerTest, ARequestWithTheOwnerGoneChangesNothing) {
  scheduler_.synchronize(true);
  owner_.reset();
  clock_.advance(201ms);
  scheduler_.step(true);
  EXPECT_EQ(0, scheduler_.state());
}

TEST_F(CaptureSchedulerTest, AStartWhileDisabledThrowsItsStatus) {
  CaptureSettings settings;
  try {
    scheduler_.start(settings, {});
    ADD_FAILURE() << "no exception";
  } catch (const MoxStatusExceptionWrapper& error) {
    EXPECT_EQ(1u, error.getStatus().first.getSeverity());
    EXPECT_EQ(23u, error.getStatus().first.getComponent());
    EXPECT_EQ(0xF70012u & 0x1FFFFF, error.getStatus().first.getCode());
  }
  EXPECT_FALSE(scheduler_.isRunning());
}

TEST_F(CaptureSchedulerTest, TheWorkerSleepsAfterTwentyFiveUnchangedStepsAndSearchesAgainAfterFifty) {
  CaptureSettings settings;
  settings.enabled = true;
  scheduler_.start(settings, {});
  // 26 unchanged steps, then a sleep of 10 ms before each further step.
  ASSERT_TRUE(clock_.awaitBlocked(1));
  EXPECT_EQ(26, scheduler_.queries.load());
  int begun = clock_.begun();
  clock_.advance(9ms);
  ASSERT_TRUE(clock_.awaitBlocked(begun + 1));  // woken by the advance, asleep again
  EXPECT_EQ(26, scheduler_.queries.load()) << "asleep until the 10 ms have passed";
  begun = clock_.begun();
  clock_.advance(1ms);
  ASSERT_TRUE(clock_.awaitBlocked(begun + 1));
  EXPECT_EQ(27, scheduler_.queries.load());

  // The target goes: a search at once, then steps that only count (each after a sleep), and
  // the next search once the count has passed 50.
  scheduler_.targetThere = false;
  const int searchesBefore = scheduler_.searches.load();
  int steps = 0;
  while (scheduler_.searches.load() < searchesBefore + 2 && steps < 100) {
    begun = clock_.begun();
    clock_.advance(10ms);
    ASSERT_TRUE(clock_.awaitBlocked(begun + 1));
    ++steps;
    if (steps == 1) EXPECT_EQ(searchesBefore + 1, scheduler_.searches.load());
  }
  EXPECT_EQ(searchesBefore + 2, scheduler_.searches.load());
  EXPECT_EQ(1 + 51 + 1, steps) << "the search, 51 counted steps, the search again";
  scheduler_.stop(false);
  EXPECT_FALSE(scheduler_.isRunning());
}

TEST(BrowserWindowCaptureStart, ReturnsAtOnceWithNoBrowserWindowAndStopEndsTheWait) {
  testclock::ManualClock clock;
  testclock::ProcessClockScope scope(clock);
  auto owner = std::make_shared<RecordingOwner>();
  auto windows = std::make_shared<sentrava::platform::FakeWindowSystem>();
  auto capture = createWindowCapture(owner, {{"Chromium", "Evening"}}, windows);
  CaptureSettings settings;
  settings.enabled = true;
  capture->start(settings, {});
  EXPECT_TRUE(capture->isRunning()) << "start has returned";
  ASSERT_TRUE(clock.awaitBlocked(1)) << "the worker waits for the window";
  EXPECT_GE(owner->targets.load(), 1);
  EXPECT_EQ(0u, capture->target());
  clock.advance(std::chrono::milliseconds(capturenames::kSearchPauseMs));
  ASSERT_TRUE(clock.awaitBlocked(2, 1));
  EXPECT_GE(owner->targets.load(), 2) << "searched again after 500 ms";
  capture->stop(true);
  EXPECT_FALSE(capture->isRunning());
}
