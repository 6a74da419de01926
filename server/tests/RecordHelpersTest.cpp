#include "server/api/RecordHelpers.h"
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
      [](ResultStatusRecord& r) { r.optionalValue1 = 0; },
      [](ResultStatusRecord& r) { r.optionalValue2 = 1; },
      [](ResultStatusRecord& r) { r.optionalText = ""; },  // present but empty differs from absent
      [](ResultStatusRecord& r) { r.status.statusValue ^= 1; },
      [](ResultStatusRecord& r) { r.status.secondaryValue ^= 1; },
      [](ResultStatusRecord& r) { r.status.info = "x"; },
      [](ResultStatusRecord& r) { r.status.detail = ""; },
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
  AssetRecordStruct target;
  target.contentText4 = "old";
  target.progress1 = 12;
  target.source = 2;
  AssetRecordStruct source;
  source.progress3 = 4;
  source.source = 1;
  target = source;
  EXPECT_FALSE(target.progress1.has_value());  // absent in the source: absent afterwards
  EXPECT_FALSE(target.contentText4.has_value());
  EXPECT_EQ(4u, target.progress3);
  EXPECT_EQ(1, target.source);

  target.path = "C:/x";
  resetAssetRecord(target);
  EXPECT_FALSE(target.progress3.has_value());
  EXPECT_FALSE(target.source.has_value());
  EXPECT_EQ("", target.path);

  std::optional<std::string> text;
  assignOptionalText(text, "");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ("", *text);
}

TEST(RecordHelpers, AssetListConvertsInRangeOrder) {
  const std::list<int> ids = {7, 3, 9};
  std::vector<int> seen;
  auto list = toAssetRecordList(ids.begin(), ids.end(), [&](int id) {
    seen.push_back(id);
    AssetRecordStruct record;
    record.assetId = static_cast<uint32_t>(id);
    return record;
  });
  EXPECT_EQ((std::vector<int>{7, 3, 9}), seen);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(7u, list[0].assetId);
  EXPECT_EQ(9u, list[2].assetId);
  EXPECT_TRUE(
      toAssetRecordList(ids.end(), ids.end(), [](int) { return AssetRecordStruct{}; }).empty());
}
