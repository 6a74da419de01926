#include "tsp/NotificationCodeMap.h"

#include <gtest/gtest.h>

#include "common/MoxStatus.h"
#include "tsptest/RecordingSink.h"

namespace {

using orbel::mox::util::MoxStatusVal;

// Every row, rebuilt from its parts: severity, the marker, component 1 and the mapped code. The
// design's twenty-nine and ours: unsupported audio media, a warning of the same mapped code.
TEST(NotificationCodeMap, HoldsItsRowsAsComponentOneStatusWords) {
  struct Row {
    int32_t category, code;
    uint32_t severity;
    int32_t mapped;
  };
  const Row rows[] = {
      {1, 51221, 3, 2162788}, {1, 59414, 3, 101}, {1, 51229, 3, 2162790}, {1, 58640, 3, 103},
      {1, 50462, 3, 2162792}, {1, 59430, 3, 105}, {1, 50976, 3, 108},     {1, 50977, 3, 109},
      {1, 50978, 3, 110},     {1, 50979, 3, 111}, {1, 50980, 3, 112},     {1, 59431, 3, 113},
      {1, 59432, 3, 124},     {1, 59433, 3, 125}, {1, 59441, 2, 120},     {1, 59442, 0, 120},
      {1, 59443, 1, 122},     {1, 59444, 1, 123}, {6, 318, 3, 118},       {8, 1, 3, 2162788},
      {8, 100, 3, 2162790},   {6, 1, 3, 2162788}, {6, 319, 3, 115},       {6, 312, 3, 109},
      {6, 313, 3, 110},       {6, 315, 3, 116},   {6, 317, 3, 117},       {6, 341, 3, 114},
      {6, 401, 3, 119},       {1, 50463, 1, 2162792}};
  NotificationCodeMap map;
  EXPECT_EQ(map.size(), 30u);
  for (const Row& row : rows) {
    const MoxStatusVal expected(row.severity, 1, static_cast<uint32_t>(row.mapped) & 0x1FFFFF);
    EXPECT_EQ(map.statusWord(row.category, row.code), expected.value())
        << row.category << "/" << row.code;
  }
  EXPECT_EQ(map.statusWord(1, 51221), 0xFC210064u);
  EXPECT_EQ(map.statusWord(1, 59442), 0x3C200078u);
  EXPECT_EQ(map.statusWord(6, 152), 0u);
}

struct NotifyCase {
  int32_t code, category, payload;
  bool posts;
  uint32_t status, postedPayload;
};

TEST(NotificationCodeMap, SessionNotificationsAreTranslatedAsTheTableSays) {
  const NotifyCase cases[] = {
      {313, 6, 7, true, 0xFC20006E, 7},
      {152, 6, 0, false, 0, 0},                     // falls back to 51221: no category-6 row
      {50462, 1, 0, true, 0xFC210068, 0xFC210068},  // an unsupported stream type
      {50463, 1, 0, true, 0x7C210068, 0x7C210068},  // unsupported audio media: a warning
      {12345, 1, 9, true, 0xFC210064, 0xFC210064},  // unknown category-1 code: 51221
  };
  for (const NotifyCase& c : cases) {
    tsptest::RecordingSink sink;
    TspSession session(TspSessionOwner{0, &sink});
    session.notify(c.code, c.category, c.payload, 0);
    const auto posted = sink.translated();
    if (!c.posts) {
      EXPECT_TRUE(posted.empty()) << c.code;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << c.code;
    EXPECT_EQ(static_cast<uint32_t>(posted[0].status), c.status) << c.code;
    EXPECT_EQ(static_cast<uint32_t>(posted[0].payload), c.postedPayload) << c.code;
  }
}

TEST(NotificationCodeMap, WithoutAMapBothWordsAreAllOnesForCategoryOne) {
  tsptest::RecordingSink sink;
  sink.setWithMap(false);
  TspSession session(TspSessionOwner{0, &sink});
  session.notify(51221, 1, 5, 0);
  const auto posted = sink.translated();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].status, -1);
  EXPECT_EQ(posted[0].payload, -1);
}

}  // namespace
