// Progress throttling on the test's clock: the one-second and ten-second rules, the step,
// final reports (clamped, by bytes or by units) and totals-only updates in the first second.
#include "server/transfer/ProgressThrottle.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using varn::ProgressReport;

// Fields in memory that count the database writes.
class RecordedFields : public varn::ProgressFields {
 public:
  uint64_t doneBytes() const override { return memory.doneBytes; }
  uint32_t doneUnits() const override { return memory.doneUnits; }
  uint64_t totalBytes() const override { return memory.totalBytes; }
  uint32_t totalUnits() const override { return memory.totalUnits; }
  void setTotals(uint64_t bytes, uint32_t units) override {
    memory.totalBytes = bytes;
    memory.totalUnits = units;
  }
  void setDone(uint64_t bytes, uint32_t units) override {
    memory.doneBytes = bytes;
    memory.doneUnits = units;
  }
  void storeDone(uint64_t bytes, uint32_t units) override {
    setDone(bytes, units);
    stored.push_back({bytes, 0, units, 0});
  }
  ProgressReport memory;
  std::vector<ProgressReport> stored;
};

struct Step {
  std::chrono::milliseconds at;  // since the download was queued
  ProgressReport report;
  bool notified;
  bool stored;
  ProgressReport reported;  // when notified
  uint64_t memoryDone;      // done bytes in memory afterwards
};

struct Case {
  const char* name;
  uint8_t step;
  std::vector<Step> steps;
};

const Case kCases[] = {
    {"first second: totals only",
     0,
     {{500ms, {10, 100, 0, 0}, false, false, {}, 0}, {1000ms, {20, 100, 0, 0}, true, false, {20, 100, 0, 0}, 20}}},
    {"at most one callback a second",
     0,
     {{1000ms, {10, 100, 0, 0}, true, false, {10, 100, 0, 0}, 10},
      {1500ms, {20, 100, 0, 0}, false, false, {}, 10},
      {1999ms, {30, 100, 0, 0}, false, false, {}, 10},
      {2000ms, {40, 100, 0, 0}, true, false, {40, 100, 0, 0}, 40}}},
    {"step of 5: 10 to 14 is not reported, 15 is",
     5,
     {{1000ms, {10, 100, 0, 0}, true, false, {10, 100, 0, 0}, 10},
      {2000ms, {14, 100, 0, 0}, false, false, {}, 10},
      {3000ms, {15, 100, 0, 0}, true, false, {15, 100, 0, 0}, 15}}},
    {"database every 10 s",
     100,
     {{9999ms, {10, 1000, 0, 0}, false, false, {}, 0},
      {10000ms, {11, 1000, 0, 0}, false, true, {}, 11},
      {19000ms, {12, 1000, 0, 0}, false, false, {}, 11},
      {20000ms, {13, 1000, 0, 0}, false, true, {}, 13}}},
    {"final by bytes is clamped",
     0,
     {{100ms, {150, 100, 3, 0}, true, true, {100, 100, 3, 0}, 100}}},
    {"final by units, bytes as received",
     0,
     {{100ms, {77, 0, 8, 8}, true, true, {77, 0, 8, 8}, 77}}},
    {"final units clamped",
     0,
     {{100ms, {77, 0, 9, 8}, true, true, {77, 0, 8, 8}, 77}}},
    {"no totals: only with step 0, once a second",
     0,
     {{1000ms, {5, 0, 0, 0}, true, false, {5, 0, 0, 0}, 5}, {1500ms, {6, 0, 0, 0}, false, false, {}, 5}}},
    {"no totals with a step: never",
     1,
     {{1000ms, {5, 0, 0, 0}, false, false, {}, 0}, {5000ms, {6, 0, 0, 0}, false, false, {}, 0}}},
    {"percent by units",
     10,
     {{1000ms, {0, 0, 1, 20}, false, false, {}, 0}, {2000ms, {0, 0, 2, 20}, true, false, {0, 0, 2, 20}, 0}}},
};

TEST(ProgressThrottle, TableOnTheTestClock) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testclock::ManualClock clock;
    const auto queued = clock.now();
    varn::ProgressStamps stamps = varn::ProgressStamps::startingAt(queued);
    RecordedFields fields;
    size_t stores = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      clock.advance(queued + step.at - clock.now());
      const auto outcome = varn::applyProgress(step.report, stamps, fields, c.step, clock.now());
      EXPECT_EQ(step.notified, outcome.notify);
      EXPECT_EQ(step.stored, outcome.stored);
      if (step.notified) EXPECT_EQ(step.reported, outcome.reported);
      EXPECT_EQ(step.memoryDone, fields.memory.doneBytes);
      EXPECT_EQ(step.report.totalBytes, fields.memory.totalBytes);  // totals always follow
      stores += step.stored;
      EXPECT_EQ(stores, fields.stored.size());
    }
  }
}

TEST(ProgressThrottle, FinalRule) {
  EXPECT_TRUE(varn::isFinalProgress({100, 100, 0, 0}));
  EXPECT_FALSE(varn::isFinalProgress({99, 100, 0, 0}));
  EXPECT_FALSE(varn::isFinalProgress({5, 0, 0, 0}));     // no totals: never final
  EXPECT_TRUE(varn::isFinalProgress({0, 100, 8, 8}));    // units complete, bytes not
  EXPECT_FALSE(varn::isFinalProgress({0, 0, 8, 0}));
  EXPECT_TRUE(varn::isFinalProgress({200, 100, 1, 8}));  // bytes complete, units not
}

TEST(ProgressThrottle, FinalLeavesTheStampsAlone) {
  testclock::ManualClock clock;
  varn::ProgressStamps stamps = varn::ProgressStamps::startingAt(clock.now());
  const varn::ProgressStamps before = stamps;
  RecordedFields fields;
  clock.advance(30s);
  varn::applyProgress({100, 100, 0, 0}, stamps, fields, 0, clock.now());
  EXPECT_EQ(before.lastNotify, stamps.lastNotify);
  EXPECT_EQ(before.lastStore, stamps.lastStore);
}

}  // namespace
