#include "server/api/AssetInfoRecord.h"
#include "server/api/ResultStatus.h"

#include <gtest/gtest.h>

#include <list>

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;
using namespace quorvinapi;

TEST(RecordHelpers, StatusObjectsCompareBothWholeWords) {
  const MoxStatus a(MoxStatusVal(3, 16, 5), MoxStatusVal(3, 0, 1));
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a != a);
  EXPECT_TRUE(a == MoxStatus(MoxStatusVal(3, 16, 5), MoxStatusVal(3, 0, 1)));
  for (const MoxStatus& other : {MoxStatus(MoxStatusVal(3, 16, 5), MoxStatusVal(3, 0, 2)),
                                 MoxStatus(MoxStatusVal(2, 16, 5), MoxStatusVal(3, 0, 1)),
                                 MoxStatus(MoxStatusVal(3, 17, 5), MoxStatusVal(3, 0, 1))}) {
    EXPECT_FALSE(a == other);
    EXPECT_TRUE(a != other);
  }
  // The raw word 3 is not the success word 0 although both have severity 0.
  EXPECT_TRUE(MoxStatus(MoxStatusVal(3u)) != MoxStatus());
}

TEST(RecordHelpers, ResultStatusHeadersCompareEveryMember) {
  ResultStatusRecord base;
  fillResultStatus(base, MoxStatus(MoxStatusVal(3, 16, 1049084), MoxStatusVal(3, 0, 4)));
  EXPECT_TRUE(resultStatusEquals(base, base));

  using Change = void (*)(ResultStatusRecord&);
  const Change changes[] = {
      [](ResultStatusRecord& r) { r.severity = 2; },
      [](ResultStatusRecord& r) { r.number1 = 0; },
      [](ResultStatusRecord& r) { r.number2 = 1; },
      [](ResultStatusRecord& r) { r.text1 = ""; },  // present but empty differs from absent
      [](ResultStatusRecord& r) { r.statusWord ^= 1; },
      [](ResultStatusRecord& r) { r.causeWord ^= 1; },
      [](ResultStatusRecord& r) { r.text2 = "x"; },
      [](ResultStatusRecord& r) { r.text3 = ""; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    ResultStatusRecord changed = base;
    changes[i](changed);
    EXPECT_FALSE(resultStatusEquals(base, changed)) << i;
    EXPECT_FALSE(resultStatusEquals(changed, base)) << i;
    ResultStatusRecord same = changed;
    EXPECT_TRUE(resultStatusEquals(same, changed)) << i;
  }
}

TEST(RecordHelpers, AssetRecordAssignmentFollowsPresence) {
  AssetInfoRecord target;
  target.firstText = "old";
  target.sizeKiB = 12;
  target.lastText = "kept?";
  AssetInfoRecord source;
  source.number1 = 4;
  source.lastText = "new";
  target = source;
  EXPECT_FALSE(target.sizeKiB.has_value());
  EXPECT_FALSE(target.firstText.has_value());
  EXPECT_EQ(4, target.number1);
  EXPECT_EQ("new", target.lastText);

  target.reset();
  EXPECT_EQ(AssetInfoRecord{}, target);

  std::optional<std::string> text;
  assignOptionalText(text, "");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ("", *text);
}

TEST(RecordHelpers, AssetListConvertsInRangeOrder) {
  const std::list<int> ids = {7, 3, 9};
  std::vector<int> seen;
  auto list = toAssetInfoList(ids.begin(), ids.end(), [&](int id) {
    seen.push_back(id);
    AssetInfoRecord record;
    record.firstText = std::to_string(id);
    return record;
  });
  EXPECT_EQ((std::vector<int>{7, 3, 9}), seen);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("7", list[0].firstText);
  EXPECT_EQ("9", list[2].firstText);
  EXPECT_TRUE(toAssetInfoList(ids.end(), ids.end(), [](int) { return AssetInfoRecord{}; }).empty());
}
