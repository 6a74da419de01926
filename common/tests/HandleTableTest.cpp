#include "common/HandleTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace {

using sentrava::HandleTable;

constexpr uint32_t kCat = 1;
constexpr uint32_t kDog = 2;

TEST(HandleTable, ValuesCountUpAndAreNeverGivenOutTwice) {
  HandleTable table;
  int objects[4] = {};
  const HandleTable::Value a = table.insert(kCat, &objects[0]);
  const HandleTable::Value b = table.insert(kCat, &objects[1]);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(table.remove(b, kCat), &objects[1]);
  table.clear([](uint32_t, void*) {});
  EXPECT_EQ(table.size(), 0u);
  // Neither a removal nor a clear lets a value come back.
  EXPECT_EQ(table.insert(kDog, &objects[2]), 3);
  EXPECT_EQ(table.find(a, kCat), nullptr);
  EXPECT_EQ(table.find(b, kCat), nullptr);
}

TEST(HandleTable, FindsOnlyLiveHandlesOfTheirType) {
  HandleTable table;
  int cat = 0, dog = 0;
  const HandleTable::Value c = table.insert(kCat, &cat);
  const HandleTable::Value d = table.insert(kDog, &dog);
  EXPECT_EQ(table.find(c, kCat), &cat);
  EXPECT_EQ(table.find(c, kDog), nullptr);
  EXPECT_EQ(table.find(d, HandleTable::kAnyType), &dog);
  for (HandleTable::Value v : {HandleTable::Value{0}, HandleTable::Value{-1}, d + 1, c - 100})
    EXPECT_EQ(table.find(v, HandleTable::kAnyType), nullptr) << v;
  // A removal of another type leaves the handle; a second removal finds nothing.
  EXPECT_EQ(table.remove(c, kDog), nullptr);
  EXPECT_EQ(table.remove(c, HandleTable::kAnyType), &cat);
  EXPECT_EQ(table.remove(c, HandleTable::kAnyType), nullptr);
  // Null objects and the wildcard type are not named.
  EXPECT_EQ(table.insert(kCat, nullptr), HandleTable::kNone);
  EXPECT_EQ(table.insert(HandleTable::kAnyType, &cat), HandleTable::kNone);
}

TEST(HandleTable, UsesAnObjectWithTheTableLockedAndClearsThroughTheOwner) {
  HandleTable table;
  int counts[3] = {};
  std::vector<HandleTable::Value> values;
  for (int& c : counts) values.push_back(table.insert(kCat, &c));
  EXPECT_TRUE(table.withLocked(values[1], kCat, [](void* o) { ++*static_cast<int*>(o); }));
  EXPECT_FALSE(table.withLocked(values[1], kDog, [](void* o) { ++*static_cast<int*>(o); }));
  EXPECT_FALSE(table.withLocked(0, kCat, [](void* o) { ++*static_cast<int*>(o); }));
  EXPECT_EQ(counts[1], 1);
  std::vector<void*> released;
  table.clear([&](uint32_t type, void* o) {
    EXPECT_EQ(type, kCat);
    released.push_back(o);
  });
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<void*>{&counts[0], &counts[1], &counts[2]}));
}

TEST(HandleTable, ThreadsGetDistinctValues) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  HandleTable table;
  int object = 0;
  std::vector<std::vector<HandleTable::Value>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const HandleTable::Value v = table.insert(kCat, &object);
        got[t].push_back(v);
        if (i % 2) table.remove(v, kCat);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<HandleTable::Value> all;
  for (const auto& values : got) all.insert(values.begin(), values.end());
  EXPECT_EQ(all.size(), size_t{kThreads} * kEach);
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);
  EXPECT_EQ(table.size(), size_t{kThreads} * kEach / 2);
}

}  // namespace
