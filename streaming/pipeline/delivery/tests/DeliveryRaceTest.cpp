// The deliverers on their own threads while other threads race them: mode changes (with the
// wait for the take-over), seeks (control items that flush), fragments, statistics reads and
// the host's position, pacing and PID calls. Run under ThreadSanitizer; every wait here is
// bounded, and a stop during a wait ends the deliverer's thread (its waits are sliced at
// 100 ms, so a stop never waits out a long wait; no wall-clock bound is asserted). The racing
// threads pace themselves with short sleeps so that their calls spread over the deliverer's
// work; nothing waits for a condition by sleeping.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DeliveryTestSupport.h"
#include "WaitUntil.h"
#include "delivery/SampleDeliverer.h"
#include "delivery/TrackDeliverer.h"
#include "delivery/TsDeliverer.h"
#include "session/ControlOperation.h"

namespace {

using namespace orbel::abr;
using deliverytest::Bytes;

Bytes racePackets(int count, int64_t firstMs) {
  Bytes bytes;
  for (int k = 0; k < count; ++k) {
    const Bytes p = pipelinetest::tsPacket(0x100, (firstMs + k * 40) * 90, k % 5 == 0 ? (firstMs + k * 40) * 90 + 9000 : -1);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  return bytes;
}

// The session's item queue, telling which thread waits in it and whether one does now.
class WatchedQueue : public ItemQueue {
 public:
  bool wait(uint32_t ms, WaitGuard* guard) override {
    waiter = gettid();
    ++inWait;
    const bool woken = ItemQueue::wait(ms, guard);
    --inWait;
    return woken;
  }
  // Whether the deliverer is asleep in a wait for items.
  bool deliverWaiting() { return inWait.load() > 0 && testclock::threadIsAsleep(waiter.load()); }

  std::atomic<pid_t> waiter{0};
  std::atomic<int> inWait{0};
};

struct RaceBench {
  RaceBench() { notifier.setOffset(200); }
  DelivererContext context() {
    return deliverytest::delivererContext(systemMillisecondClock(), *this);
  }
  PcrClock streamClock{systemMillisecondClock()};
  WatchedQueue notifier;
  DeliveryStatistics receiver;
  RateController rate{systemMillisecondClock(), &streamClock};
  DeliveryModeRegistry modes{2};
  deliverytest::RecordingHost host;
};

// Feeds fragments and seeks, changes modes and reads statistics for a while, then stops the
// deliverer once it waits for items.
template <class Deliverer, class Extra>
void race(RaceBench& bench, Deliverer& d, Extra&& extra) {
  d.start();
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int i = 0; i < 120; ++i) {
      bench.notifier.push(deliverytest::tsOperation(racePackets(12, i * 480), 480, -1, i % 40 == 0, i % 10 == 9));
      if (i % 25 == 24)
        bench.notifier.push(std::make_shared<ControlOperation>(nullptr, StreamOperationKind::kControl,
                                                               Ticket{}, 1000, 0));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread modes([&] {
    const int32_t sequence[] = {1, 2, 3, 2, 0, 2};
    for (int i = 0; i < 30; ++i) {
      bench.modes.setMode(sequence[i % 6], true);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bench.modes.setMode(2, true);
  });
  std::thread other([&] {
    while (!done.load()) {
      extra();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  feeder.join();
  modes.join();
  done = true;
  other.join();
  // The stop comes while the deliverer is asleep in a wait for items.
  ASSERT_TRUE(testclock::waitUntil([&] { return bench.notifier.deliverWaiting(); }));
  d.stop();
  EXPECT_EQ(d.droppedItems(), 0u);
}

TEST(DeliveryRace, TransportStreamDelivererWithModesSeeksAndStatistics) {
  RaceBench bench;
  TsDeliverer d(bench.context(), 100, 0, 1500);
  race(bench, d, [&] { (void)d.statisticsFields(); });
}

TEST(DeliveryRace, SampleDelivererWithModesSeeksAndStatistics) {
  RaceBench bench;
  SampleDeliverer d(bench.context(), false);
  d.planner().setStreamPids(0, 0x100);
  race(bench, d, [&] { (void)d.statisticsFields(); });
}

class RacePosition : public PositionSource {
 public:
  bool position(int32_t (&pair)[2]) override {
    pair[0] = value.fetch_add(7);
    pair[1] = 0;
    return true;
  }
  std::atomic<int32_t> value{0};
};

TEST(DeliveryRace, TrackDelivererWithHostCalls) {
  RaceBench bench;
  RacePosition position;
  HostCallbackTable table;
  table.pidFilter = true;
  SessionParameters parameters;
  parameters.rawChunkParameter = 3008;
  TrackDeliverer d(bench.context(), table, parameters, &position);
  int n = 0;
  race(bench, d, [&] {
    switch (n++ % 4) {
      case 0:
        d.updatePosition(n);
        break;
      case 1: {
        uint64_t entry = PidEntry{uint32_t(0x100 + n % 3), 0}.toWord();
        d.addPids(&entry, 1);
        break;
      }
      case 2:
        d.restartPacing();
        break;
      default:
        (void)d.currentEntry();
        break;
    }
  });
}

}  // namespace
