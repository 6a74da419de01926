#include "host/TspQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Item {
  uint32_t producer;
  uint32_t sequence;
};

TEST(TspQueue, ManyProducersAndConsumersLoseNothingAndKeepEachProducersOrder) {
  constexpr uint32_t kProducers = 8;
  constexpr uint32_t kConsumers = 4;
  constexpr uint32_t kItems = 100000;
  // Fewer nodes than items in flight, so producers also meet a full pool.
  static TspStaticNodePool<Item, 512> nodes;
  TspQueue<Item> queue(nodes);

  std::vector<std::atomic<uint8_t>> seen(kProducers * kItems);
  std::atomic<uint32_t> consumed{0};
  std::atomic<bool> orderBroken{false};
  std::atomic<bool> duplicate{false};

  std::vector<std::thread> threads;
  for (uint32_t p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (uint32_t i = 0; i < kItems; ++i)
        while (!queue.push(Item{p, i})) std::this_thread::yield();
    });
  }
  for (uint32_t c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      // Items of one producer must reach any one consumer in increasing order.
      std::vector<int64_t> last(kProducers, -1);
      while (consumed.load() < kProducers * kItems) {
        Item item;
        if (!queue.pop(item)) {
          std::this_thread::yield();
          continue;
        }
        consumed.fetch_add(1);
        if (int64_t(item.sequence) <= last[item.producer]) orderBroken = true;
        last[item.producer] = item.sequence;
        if (seen[item.producer * kItems + item.sequence].exchange(1)) duplicate = true;
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_FALSE(orderBroken);
  EXPECT_FALSE(duplicate);
  size_t missing = 0;
  for (auto& s : seen) missing += s.load() == 0;
  EXPECT_EQ(missing, 0u);
  Item rest;
  EXPECT_FALSE(queue.pop(rest));
}

TEST(TspQueue, HoldsThePoolMinusOneDummyPerLiveQueue) {
  static TspStaticNodePool<int32_t, 8> nodes;
  TspQueue<int32_t> first(nodes);
  {
    TspQueue<int32_t> second(nodes);
    int pushed = 0;
    while (first.push(pushed)) ++pushed;
    EXPECT_EQ(pushed, 6);  // 8 nodes, two dummies
    EXPECT_FALSE(second.push(99));
    int32_t v;
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(first.pop(v));
      EXPECT_EQ(v, i);
    }
  }
  int pushed = 0;
  while (first.push(pushed)) ++pushed;
  EXPECT_EQ(pushed, 7);  // the second queue gave its dummy back
}

TEST(TspQueue, PopOfEmptyQueueFailsAndAnEmptiedQueueTakesValuesAgain) {
  static TspStaticNodePool<int32_t, 4> nodes;
  TspQueue<int32_t> queue(nodes);
  int32_t v = 7;
  EXPECT_FALSE(queue.pop(v));
  EXPECT_EQ(v, 7);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push(round * 10 + i));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(queue.pop(v));
      EXPECT_EQ(v, round * 10 + i);
    }
    EXPECT_FALSE(queue.pop(v));
  }
}

TEST(TspQueue, WithoutADummyNodeTheQueueRefusesEverything) {
  static TspStaticNodePool<int32_t, 1> nodes;
  TspQueue<int32_t> owner(nodes);
  TspQueue<int32_t> starved(nodes);
  EXPECT_TRUE(owner.valid());
  EXPECT_FALSE(starved.valid());
  EXPECT_FALSE(starved.push(1));
  int32_t v;
  EXPECT_FALSE(starved.pop(v));
}

TEST(TspNodePool, RefusesANodeGivenBackTwiceOrNotFromThePool) {
  static TspStaticNodePool<int32_t, 4> nodes;
  const uint32_t a = nodes.take();
  ASSERT_NE(a, 0u);
  EXPECT_TRUE(nodes.give(a));
  EXPECT_FALSE(nodes.give(a));
  EXPECT_FALSE(nodes.give(0));
  EXPECT_FALSE(nodes.give(4));  // never handed out
  // The node given back once is handed out once.
  EXPECT_EQ(nodes.take(), a);
  EXPECT_NE(nodes.take(), a);
}

TEST(TspNodePool, TwoThreadsRacingForTheLastNodeGetItOnce) {
  static TspStaticNodePool<int32_t, 1> nodes;
  for (int round = 0; round < 300; ++round) {
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    uint32_t got[2] = {0, 0};
    std::thread a([&] {
      while (!go) {}
      got[0] = nodes.take();
    });
    std::thread b([&] {
      while (!go) {}
      got[1] = nodes.take();
    });
    go = true;
    a.join();
    b.join();
    for (uint32_t g : got) {
      if (g) {
        ++winners;
        nodes.give(g);
      }
    }
    ASSERT_EQ(winners.load(), 1);
  }
}

}  // namespace
