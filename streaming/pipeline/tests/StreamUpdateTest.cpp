// The stream update operations: what each factory sets, and what an update does to the
// delivery side's statistics when it is applied.

#include <gtest/gtest.h>

#include "pipeline/StreamUpdate.h"
#include "session/DeliveryStatistics.h"

namespace {

using namespace orbel::abr;

class LabelRecorder : public StatisticsObserver {
 public:
  void onStatistics(const DeliveryStatisticsRecord& record) override {
    labels.clear();
    for (const StatisticsLabel* l = record.labels; l != nullptr; l = l->next) {
      labels.push_back(l->text);
    }
  }
  std::vector<std::string> labels;
};

TEST(StreamUpdate, IsAKindTwelveMessageThatApplies) {
  auto u = makeStreamValue(7);
  EXPECT_EQ(u->kind(), StreamOperationKind::kMessage);
  EXPECT_EQ(u->stateValue(), 2);
  EXPECT_TRUE(u->isMessage());
  EXPECT_TRUE(u->isUpdate());
  EXPECT_TRUE(u->applies());
  EXPECT_FALSE(u->hasPosition());
  EXPECT_FALSE(u->hasTrackInfo());
  EXPECT_EQ(u->flagArgument(), 0);
  u->setApplies(false);
  EXPECT_FALSE(u->applies());
}

TEST(StreamUpdate, PositionIsBuiltFromLowAndHighWords) {
  auto u = makePosition(5, 1);
  EXPECT_TRUE(u->hasPosition());
  EXPECT_EQ(u->position(), (uint64_t{1} << 32) + 5);
  DeliveryStatistics receiver;
  EXPECT_FALSE(u->applyTo(receiver, false, false));
  EXPECT_EQ(receiver.record().words[3], 5);  // the low word is the latest position
  EXPECT_EQ(receiver.record().words[4], 5);
  EXPECT_EQ(receiver.record().words[5], 5);
}

TEST(StreamUpdate, EmptyTrackTextClearsOnlyThatTrack) {
  DeliveryStatistics receiver;
  for (int i = 0; i < 3; ++i)
    makeTrackInfo(i, "t" + std::to_string(i), 1)->applyTo(receiver, false, false);
  auto clear = makeTrackInfo(1, "", 0);
  EXPECT_FALSE(clear->applyTo(receiver, false, false));
  LabelRecorder seen;
  receiver.publish(&seen);
  // Slot 1 comes first, empty when absent; then slots 0 and 2.
  EXPECT_EQ(seen.labels, (std::vector<std::string>{"", "t0", "t2"}));
}

TEST(StreamUpdate, NotificationRules) {
  struct Case {
    const char* name;
    std::shared_ptr<StreamUpdate> update;
    bool pending;
    bool due;
    bool notify;
  };
  const Case cases[] = {
      {"reset, nothing pending", makeStreamReset(), false, false, true},
      {"value, nothing pending", makeStreamValue(3), false, false, false},
      {"value, pending but not due", makeStreamValue(3), true, false, false},
      {"value, pending and due", makeStreamValue(3), true, true, true},
      {"byte adjustment, due but nothing pending", makeByteAdjustment(10), false, true, false},
  };
  for (const Case& c : cases) {
    DeliveryStatistics receiver;
    EXPECT_EQ(c.update->applyTo(receiver, c.pending, c.due), c.notify) << c.name;
  }
}

TEST(StreamUpdate, NoPresentValueChangesNothing) {
  DeliveryStatistics receiver;
  receiver.add(40);
  const DeliveryStatisticsRecord before = receiver.record();
  auto bare = std::make_shared<StreamUpdate>();
  EXPECT_FALSE(bare->applyTo(receiver, false, true));
  for (int i = 0; i < 17; ++i) EXPECT_EQ(receiver.record().words[i], before.words[i]) << i;
}

TEST(StreamUpdate, BoundaryChangeNotifiesOnceAndBytesAdd) {
  DeliveryStatistics receiver;
  EXPECT_TRUE(makeBoundary(int64_t{9} << 32 | 77)->applyTo(receiver, false, false));
  EXPECT_EQ(receiver.record().words[10], 77);
  EXPECT_FALSE(makeBoundary(77)->applyTo(receiver, false, false));  // unchanged low word
  makeByteAdjustment(100)->applyTo(receiver, false, false);
  makeByteAdjustment(-30)->applyTo(receiver, false, false);
  EXPECT_EQ(receiver.record().words[0], 70);
  makeStreamReset()->applyTo(receiver, false, false);
  EXPECT_EQ(receiver.record().words[15], 0);
  makeStreamValue(12)->applyTo(receiver, false, false);
  EXPECT_EQ(receiver.record().words[15], 12);
}

}  // namespace
