// The rate controller fed by real transfers: HttpRequest fetches of the test master's
// variants from the local origin, throttled to 250 kbit/s and 2 Mbit/s, timed by a small
// harness that turns the arrivals into throughput samples (windows of at least 200 ms and 32
// units, as a transfer monitor would) and hands the progress to the abandon tests. The
// controller's own clock is a manual one that the harness moves with the transfer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OriginSessionTest.h"
#include "session/HttpRequest.h"
#include "session/PcrClock.h"
#include "session/RateController.h"
#include "session/TransferSlots.h"

namespace {

using namespace orbel::abr;
using SteadyClock = std::chrono::steady_clock;

struct Variant {
  int64_t bandwidth = 0;
  std::string uri;
};

// The STREAM-INF variants of the fixture's master playlist.
std::vector<Variant> masterVariants() {
  const std::string text = enginetest::readText(enginetest::fixturePath("hls/master.m3u8"));
  std::vector<Variant> variants;
  size_t at = 0;
  while ((at = text.find("#EXT-X-STREAM-INF:", at)) != std::string::npos) {
    const size_t bw = text.find("BANDWIDTH=", at);
    const size_t eol = text.find('\n', at);
    Variant v;
    v.bandwidth = std::stoll(text.substr(bw + 10));
    const size_t uriEnd = text.find('\n', eol + 1);
    v.uri = text.substr(eol + 1, uriEnd - eol - 1);
    variants.push_back(v);
    at = eol;
  }
  return variants;
}

std::string nameOf(int64_t bandwidth) { return "Bitrate/" + std::to_string(bandwidth); }

// One timed fetch: samples go to the controller as they are measured; `progress` is asked at
// every arrival whether to abandon (then the transfer is cancelled).
// The size of a segment the origin serves, as this build's fixture step made it (the encoder's
// output is not the same length from one run of the step to the next).
uint32_t segmentBytes(const std::string& name) {
  return static_cast<uint32_t>(enginetest::readFile(enginetest::fixturePath("hls/" + name)).size());
}

class TimedFetch : public TransferListener {
 public:
  using Progress = std::function<bool(uint32_t received, int32_t elapsedMs)>;

  TimedFetch(MessageClientTransport& transport, enginetest::EngineManualClock& clock,
             RateController& rate, Progress progress = {})
      : transport_(transport), clock_(clock), rate_(rate), progress_(std::move(progress)) {}

  // 0 done, -1 cancelled (abandoned), -2 failed.
  int32_t run(const std::string& url) {
    HttpRequest* request = transport_.createRequest(0, 0, 0);
    start_ = SteadyClock::now();
    TransferStart start{this, url, 0, 0, 0};
    EXPECT_EQ(transport_.startRequest(request, true, start), 0);
    std::unique_lock lock(mutex_);
    // Guards against a hang, never a measure.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done_ || abandoned_; });
    if (abandoned_ && !done_) {
      lock.unlock();
      transport_.cancelRequest(request);
      lock.lock();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; });
    }
    const int32_t code = code_;
    lock.unlock();
    transport_.destroyRequest(request);
    return code;
  }

  bool abandoned() {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }
  uint32_t received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  size_t samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

  void onTransferData(HttpRequest*, const TransferPiece* piece, int32_t, int32_t) override {
    if (piece == nullptr) return;
    std::lock_guard lock(mutex_);
    const int32_t now = follow();
    received_ += piece->length;
    if (windowStart_ < 0) {  // the bytes of the first arrival open the window
      windowStart_ = now;
    } else {
      windowBytes_ += piece->length;
      const int32_t span = now - windowStart_;
      if (span >= kWindowMs && windowBytes_ >= kWindowBytes) {
        sample(windowBytes_, span);
        windowStart_ = now;
        windowBytes_ = 0;
      }
    }
    if (progress_ && !abandoned_ && progress_(received_, now)) {
      abandoned_ = true;
      changed_.notify_all();
    }
  }
  int32_t onTransferHeaders(HttpRequest*, int32_t status, int32_t) override {
    std::lock_guard lock(mutex_);
    latencyMs_ = follow();
    return status == 200 ? 1 : 0;
  }
  void onTransferComplete(HttpRequest*, int32_t code, int32_t) override {
    std::lock_guard lock(mutex_);
    const int32_t now = follow();
    // A transfer too quick for a window gives one sample over its whole time.
    if (code == 0 && samples_ == 0) sample(received_, std::max(1, now - latencyMs_));
    code_ = code;
    done_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr int32_t kWindowMs = 200;
  static constexpr uint32_t kWindowBytes = 32 * kPieceUnit;

  // Moves the manual clock along with the transfer; returns the elapsed milliseconds.
  int32_t follow() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start_);
    const auto elapsed = static_cast<int32_t>(ms.count());
    if (elapsed > followed_) {
      clock_.advance(static_cast<uint32_t>(elapsed - followed_));
      followed_ = elapsed;
    }
    return followed_;
  }
  void sample(uint64_t bytes, int32_t spanMs) {
    rate_.recordThroughput(static_cast<int64_t>(bytes * 8000 / static_cast<uint64_t>(spanMs)),
                           spanMs, nullptr, samples_ == 0 ? latencyMs_ : -1);
    ++samples_;
  }

  MessageClientTransport& transport_;
  enginetest::EngineManualClock& clock_;
  RateController& rate_;
  Progress progress_;
  SteadyClock::time_point start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t followed_ = 0;
  int32_t latencyMs_ = 0;
  int32_t windowStart_ = -1;
  uint64_t windowBytes_ = 0;
  uint32_t received_ = 0;
  size_t samples_ = 0;
  bool abandoned_ = false;
  bool done_ = false;
  int32_t code_ = -2;
};

class RateOrigin : public sessiontest::OriginTransportTest {
 protected:
  RateOrigin() : OriginTransportTest(100000) {}
  void SetUp() override {
    OriginTransportTest::SetUp();
    if (HasFatalFailure()) return;
    variants_ = masterVariants();
    ASSERT_EQ(variants_.size(), 3u);
    std::vector<StreamDescription> descriptions;
    for (const Variant& v : variants_) descriptions.push_back({1, nameOf(v.bandwidth)});
    rate_.setVariants(descriptions, false);
    stream_.start(ClockTime::fromMilliseconds(0), ClockTime::invalid());  // no start-up reserve
    for (int i = 0; i < 3; ++i) rate_.onFragmentDone();                   // steady playback
  }

  // The throttled address of a variant's segment.
  std::string throttled(int64_t bitsPerSecond, const std::string& path) {
    return origin_->url("/throttle/" + std::to_string(bitsPerSecond / 8) + "/hls/" + path);
  }
  std::string segment(size_t variant, int index) {
    std::string uri = variants_[variant].uri;  // "v0.m3u8" -> "v0_seg0.ts"
    return uri.substr(0, uri.find('.')) + "_seg" + std::to_string(index) + ".ts";
  }
  size_t indexOf(int64_t bandwidth) {
    for (size_t i = 0; i < variants_.size(); ++i) {
      if (variants_[i].bandwidth == bandwidth) return i;
    }
    return 0;
  }
  // The variant the walk's rules give for a budget: the highest whose fetch of a fragment
  // fits, the lowest when none does (markers off, the lowest current).
  int64_t predicted(RateController& rate, int32_t budget) {
    const int64_t avg = rate.averageThroughput();
    std::vector<int64_t> rates;
    for (const Variant& v : variants_) rates.push_back(v.bandwidth);
    std::sort(rates.begin(), rates.end());
    const auto fetch = [&](int64_t bw) { return rate.latencyOverhead() + 2000 * bw / avg; };
    for (size_t i = rates.size(); i-- > 1;) {
      if (fetch(rates[i]) <= budget && 2000 - fetch(rates[i]) + budget >= fetch(rates[0]))
        return rates[i];
    }
    return rates[0];
  }

  PcrClock stream_{clock_};
  RateSettings settings_{0, 2, 0, 0, 0};  // the built-in walk
  RateController rate_{clock_, &stream_, settings_};
  std::vector<Variant> variants_;
};

TEST_F(RateOrigin, TheAverageOfThrottledFetchesLandsWithinTenPercentAndPicksThePredictedVariant) {
  struct Case {
    int64_t throttle;
    std::vector<std::string> segments;
    int32_t level;
  } cases[] = {
      {250000, {"v1_seg0.ts"}, 4500},                 // budget 2500: v1 takes 1.6 s, v0 3.2 s
      {2000000, {"v0_seg0.ts", "v0_seg1.ts"}, 3000},  // budget 1000: v0 takes 0.4 s
  };
  for (const Case& c : cases) {
    RateController rate(clock_, &stream_, settings_);
    std::vector<StreamDescription> descriptions;
    for (const Variant& v : variants_) descriptions.push_back({1, nameOf(v.bandwidth)});
    rate.setVariants(descriptions, false);
    for (int i = 0; i < 3; ++i) rate.onFragmentDone();
    for (const std::string& s : c.segments) {
      TimedFetch fetch(transport_, clock_, rate);
      ASSERT_EQ(fetch.run(throttled(c.throttle, s)), 0) << s;
    }
    const int64_t average = rate.averageThroughput();
    EXPECT_NEAR(static_cast<double>(average), static_cast<double>(c.throttle), 0.1 * c.throttle)
        << c.throttle;
    rate.setPipelineLevel(c.level, 0);
    // The same rules, computed here from the measured average.
    const int64_t expected = predicted(rate, c.level - 2000);
    EXPECT_EQ(rate.nextVariant(false, 0, nullptr).declaredBitrate(), expected) << c.throttle;
    EXPECT_EQ(expected, c.throttle == 250000 ? 202400 : 400400);
  }
}

TEST_F(RateOrigin, TheSlowTransferTestAbandonsAThrottledFetchAndLeavesAFullSpeedOne) {
  const uint32_t total = segmentBytes("v0_seg0.ts");
  // Current: the highest variant; 1 s of media buffered. The throttled fetch's first samples
  // replace the fast history (each is a third of its average or less).
  rate_.setPipelineLevel(20000, 0);
  rate_.recordThroughput(50000000, 100, nullptr, -1);
  ASSERT_EQ(rate_.nextVariant(false, 0, nullptr).declaredBitrate(), 400400);
  rate_.setPipelineLevel(1000, 0);

  TransferSlots slots(0, 2, 0);
  const auto ask = [&](uint32_t received, int32_t elapsed) {
    return rate_.shouldAbandon(received, elapsed, total, 10000, slots);
  };
  TimedFetch slow(transport_, clock_, rate_, ask);
  EXPECT_EQ(slow.run(throttled(250000, "v0_seg0.ts")), -1);
  EXPECT_TRUE(slow.abandoned());
  EXPECT_LT(slow.received(), total);
  EXPECT_EQ(rate_.abortReason(), 1);
  EXPECT_TRUE(rate_.switchRequested());
  // The next choice comes from below the abandoned variant.
  EXPECT_LT(rate_.nextVariant(false, 0, nullptr).declaredBitrate(), 400400);

  // At full speed the same transfer is kept.
  rate_.onFragmentDone();
  rate_.setPipelineLevel(20000, 0);
  for (int i = 0; i < 10; ++i) rate_.recordThroughput(50000000, 100, nullptr, -1);
  ASSERT_EQ(rate_.nextVariant(false, 0, nullptr).declaredBitrate(), 400400);
  rate_.setPipelineLevel(1000, 0);
  uint32_t asked = 0;
  TimedFetch fast(transport_, clock_, rate_, [&](uint32_t received, int32_t elapsed) {
    ++asked;
    return ask(received, elapsed);
  });
  EXPECT_EQ(fast.run(origin_->url("/hls/v0_seg0.ts")), 0);
  EXPECT_FALSE(fast.abandoned());
  EXPECT_EQ(fast.received(), total);
  EXPECT_EQ(rate_.abortReason(), 0);
  EXPECT_GT(asked, 0u);
}

TEST_F(RateOrigin, TheUpswitchTestFiresOnlyWithAtMostOneFreeSlot) {
  // The 2 Mbit/s history of one throttled fetch, then the middle variant with a deep buffer.
  {
    TimedFetch measure(transport_, clock_, rate_);
    ASSERT_EQ(measure.run(throttled(2000000, "v0_seg0.ts")), 0);
  }
  ASSERT_GT(rate_.averageThroughput(), 1000000);
  for (int acquired : {0, 1}) {
    rate_.onFragmentDone();
    rate_.setPipelineLevel(20000, 0);
    ASSERT_EQ(rate_.nextVariant(false, 0, nullptr).declaredBitrate(), 400400);
    ASSERT_EQ(rate_.stepDown().declaredBitrate(), 202400);
    rate_.setPipelineLevel(10000, 0);
    TransferSlots slots(0, 2, 0);
    for (int i = 0; i < acquired; ++i) slots.acquire(0);
    const uint32_t total = segmentBytes("v0_seg0.ts");
    TimedFetch fetch(transport_, clock_, rate_, [&](uint32_t received, int32_t elapsed) {
      return rate_.shouldAbandon(received, elapsed, total, 10000, slots);
    });
    const int32_t code = fetch.run(throttled(2000000, "v0_seg0.ts"));
    EXPECT_EQ(fetch.abandoned(), acquired == 1) << acquired;
    EXPECT_EQ(code, acquired == 1 ? -1 : 0);
    EXPECT_EQ(rate_.abortReason(), acquired == 1 ? 2 : 0);
  }
}

}  // namespace
