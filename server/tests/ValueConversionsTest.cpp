#include "server/api/ValueConversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace quorvinapi;

TEST(ValueConversions, Tables) {
  const struct {
    const char* name;
    int (*convert)(int);
    std::vector<std::pair<int, int>> pairs;
  } tables[] = {
      {"sourceEvent",
       convertSourceEvent,
       {{1, 2},
        {2, 0},
        {3, 4},
        {4, 3},
        {5, 1},
        {6, 5},
        {7, 6},
        {0, -1},
        {8, -1},
        {-1, -1},
        {INT_MIN, -1}}},
      {"sourceState",
       convertSourceState,
       {{0, 6},
        {1, -1},
        {2, 0},
        {3, 1},
        {4, 2},
        {5, 3},
        {6, 4},
        {7, 6},
        {8, 5},
        {9, 6},
        {10, 5},
        {11, -1},
        {-1, -1}}},
      {"triState", convertTriState, {{-1, -1}, {0, 0}, {1, 1}, {2, -1}, {-2, -1}}},
      {"zeroToSix", convertZeroToSix, {{0, 0}, {3, 3}, {6, 6}, {7, -1}, {-1, -1}}},
      {"oneToThree", convertOneToThree, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {6, 0}, {-1, 0}}},
      {"oneToFour", convertOneToFour, {{0, 0}, {1, 1}, {4, 4}, {5, 0}, {INT_MAX, 0}}},
      {"isOne", convertIsOne, {{1, 1}, {0, 0}, {2, 0}, {-1, 0}}},
      {"sessionMode", convertSessionMode, {{0, 0}, {1, 1}, {2, 3}, {3, 0}, {-1, 0}}},
  };
  for (const auto& table : tables)
    for (auto [in, out] : table.pairs)
      EXPECT_EQ(out, table.convert(in)) << table.name << "(" << in << ")";

  std::set<std::string> texts;
  for (int kind : {0, 1, 2, 3}) texts.insert(sessionKindText(kind));
  EXPECT_EQ(4u, texts.size());
  EXPECT_STREQ(sessionKindText(0), sessionKindText(4));
  EXPECT_STREQ(sessionKindText(0), sessionKindText(-1));
}
