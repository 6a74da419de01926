// Bands in the process-wide decoder pool: a band the pool refuses runs on the converting
// thread, and bands from many converters at once are never lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "ConvertEntryFixture.h"
#include "host/TspOs.h"

namespace colconv_test {
namespace {

// Runs `convert` on a thread of its own and gives back that thread; stops the test program
// when the conversion does not return within a minute (a band nobody runs).
template <class Convert>
std::thread::id convertOrStop(Convert convert) {
  auto result = std::async(std::launch::async, [&] {
    EXPECT_EQ(convert(), 1);
    return std::this_thread::get_id();
  });
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a banded conversion never returned";
    std::_Exit(1);
  }
  return result.get();
}

// Holds every thread of the decoder pool in a job of its own until it is opened. A job that
// the host runs on the posting thread (because it could not queue it) returns at once.
struct PoolGate {
  static constexpr int kDecoderWorkers = 5;  // the decoder pool's threads

  std::thread::id poster = std::this_thread::get_id();
  std::atomic<int> held{0};
  std::atomic<bool> open{false};
  bool ranOnPoster = false;
  std::vector<TspHandle> handles;

  static int body(void* record) {
    auto* gate = static_cast<PoolGate*>(record);
    if (std::this_thread::get_id() == gate->poster) {
      gate->ranOnPoster = true;
      return 0;
    }
    gate->held.fetch_add(1);
    gate->open.wait(false);
    return 0;
  }

  bool post() {
    TspHandle handle = kTspNoHandle;
    if (TspOs::startJob(body, this, &handle) != 0) return false;
    handles.push_back(handle);
    return true;
  }

  // Occupies every worker, then queues jobs until the host refuses one.
  bool fillPool() {
    for (int i = 0; i < kDecoderWorkers; ++i)
      if (!post()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held.load() < kDecoderWorkers) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    for (int i = 0; i < 100000 && !ranOnPoster; ++i)
      if (!post()) return false;
    return ranOnPoster;
  }

  ~PoolGate() {
    open.store(true);
    open.notify_all();
    for (TspHandle h : handles) {
      TspOs::waitInfinite(h);
      TspOs::closeHandle(h);
    }
  }
};

// A band the host cannot queue runs at once on the converting thread: nothing is lost and the
// entry's wait ends.
TEST_F(ConvertEntry, BandsThePoolRefusesRunOnTheConvertingThread) {
  Picture src = planar("YV12", 1920, 1080, true, 1);
  randomise(src, 3);
  Picture whole = packed("BGR4", 1920, 1080, 4), banded = packed("BGR4", 1920, 1080, 4);
  ColourConverter* context = makeContext(4);
  ASSERT_EQ(colconv_convert(context_, &whole.desc, &src.desc, 0), 1);
  takeCalls();
  PoolGate gate;
  ASSERT_TRUE(gate.fillPool()) << "the decoder pool never refused a job";
  const std::thread::id converter =
      convertOrStop([&] { return colconv_convert(context, &banded.desc, &src.desc, 0); });
  const std::vector<KernelCall> calls = takeCalls();
  EXPECT_EQ(calls.size(), 4u + 1);  // four bands and the remainder
  for (const KernelCall& call : calls) EXPECT_EQ(call.thread, converter);
  EXPECT_EQ(rowsOf(banded, 4), rowsOf(whole, 4));
  for (const ConvertWorkerSlot& slot : context->slots) EXPECT_EQ(slot.completion, kTspNoHandle);
}

// Eight converters of 64 bands each share the process-wide pool at once: every band runs
// exactly once, and every picture comes out whole.
TEST_F(ConvertEntry, BandsFromManyThreadsAreNeverLost) {
  constexpr int kThreads = 8, kRounds = 4;
  Picture src = planar("YV12", 640, 520, true, 1);
  randomise(src, 4);
  Picture whole = packed("BGR4", 640, 520, 4);
  ASSERT_EQ(colconv_convert(context_, &whole.desc, &src.desc, 0), 1);
  takeCalls();
  std::vector<ColourConverter*> contexts;
  std::vector<Picture> outputs;
  for (int t = 0; t < kThreads; ++t) {
    contexts.push_back(makeContext(64));
    outputs.push_back(packed("BGR4", 640, 520, 4));
  }
  convertOrStop([&] {
    std::vector<std::future<int32_t>> results;
    for (int t = 0; t < kThreads; ++t) {
      results.push_back(std::async(std::launch::async, [&, t] {
        int32_t ok = 1;
        for (int r = 0; r < kRounds; ++r)
          ok &= colconv_convert(contexts[t], &outputs[t].desc, &src.desc, 0);
        return ok;
      }));
    }
    int32_t ok = 1;
    for (auto& result : results) ok &= result.get();
    return ok;
  });
  // Each conversion: 64 bands of 8 rows and the remainder.
  EXPECT_EQ(takeCalls().size(), size_t(kThreads) * kRounds * (64 + 1));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(rowsOf(outputs[t], 4), rowsOf(whole, 4)) << "thread " << t;
    for (const ConvertWorkerSlot& slot : contexts[t]->slots)
      EXPECT_EQ(slot.completion, kTspNoHandle);
  }
}

}  // namespace
}  // namespace colconv_test
