// The stand-in run-time services: allocation, the bounded semaphore table and the worker pool.
#include <gtest/gtest.h>

#include <atomic>

#include "AacServices.h"

namespace sentrava::aac {
namespace {

TEST(TspOsDouble, AllocationAndFill) {
  void* zero = TspOs::alloc(0);
  EXPECT_NE(zero, nullptr);
  TspOs::free(zero);
  TspOs::free(nullptr);
  auto* words = static_cast<std::uint32_t*>(TspOs::calloc(16, 4));
  ASSERT_NE(words, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(words[i], 0u);
  TspOs::fill(words, 0xAB, 4);
  EXPECT_EQ(words[0], 0xABABABABu);
  TspOs::free(words);
  EXPECT_EQ(TspOs::calloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(TspOs::abs(-5), 5);
  EXPECT_FLOAT_EQ(TspOs::powf(2.0f, 10.0f), 1024.0f);
}

TEST(TspOsDouble, SemaphoreTableResults) {
  int slot = -1;
  EXPECT_EQ(TspOs::semaphoreTableInit(2, 1), 0);
  ASSERT_EQ(TspOs::semaphoreOpen(1, &slot), 0);
  EXPECT_EQ(TspOs::semaphorePost(slot), -1);  // at its maximum
  EXPECT_EQ(TspOs::semaphoreWait(slot, 0), 0);
  EXPECT_EQ(TspOs::semaphoreWait(slot, 10), 1);  // time-out
  int other = -1;
  ASSERT_EQ(TspOs::semaphoreOpen(0, &other), 0);
  int none = -1;
  EXPECT_EQ(TspOs::semaphoreOpen(0, &none), -1);  // no free slot
  EXPECT_EQ(TspOs::semaphoreOpen(2, &none), -1);  // would pass the maximum
  EXPECT_EQ(TspOs::semaphoreClose(other), 0);
  EXPECT_EQ(TspOs::semaphoreWait(other, 0), -2);  // not in use
  EXPECT_EQ(TspOs::semaphorePost(other), -2);
  EXPECT_EQ(TspOs::semaphoreClose(5), -2);
  EXPECT_EQ(TspOs::semaphoreClose(slot), 0);
}

TEST(TspOsDouble, WorkerJobsSignalTheirHandle) {
  TspOs::createWorkerPool(2);
  std::atomic<int> ran{0};
  TspOs::Handle handles[4];
  for (auto& h : handles)
    EXPECT_EQ(TspOs::startJob([](void* r) { static_cast<std::atomic<int>*>(r)->fetch_add(1); }, &ran, &h), 0);
  for (auto& h : handles) {
    EXPECT_EQ(TspOs::waitInfinite(h), 0);
    EXPECT_EQ(TspOs::closeHandle(h), 0);
  }
  EXPECT_EQ(ran.load(), 4);
  TspOs::createWorkerPool(0);
}

}  // namespace
}  // namespace sentrava::aac
