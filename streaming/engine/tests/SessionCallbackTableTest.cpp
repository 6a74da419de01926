// The session's callback tables: which slots each fills, the no-listener answers of every
// slot, and that a slot with a listener reaches the engine's consumer.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/SessionCallbackTable.h"

namespace {

using namespace orbel::abr;

struct ContextWith : SessionListenerSource {
  AbrConsumerImpl* consumer = nullptr;
  AbrConsumerImpl* listener() override { return consumer; }
};

std::vector<int> filledSlots(const SessionCallbackTable& table) {
  void* words[37];
  static_assert(sizeof words == sizeof table);
  std::memcpy(words, &table, sizeof words);
  std::vector<int> filled;
  for (int i = 0; i < 37; ++i) {
    if (words[i] != nullptr) filled.push_back(i);
  }
  return filled;
}

TEST(SessionCallbackTable, TheTwoTablesDifferOnlyInSlots21And22) {
  const std::vector<int> ts = {0,  1,  2,  4,  6,  8,  9,  10, 11, 12,
                               16, 17, 18, 20, 25, 26, 31, 32, 33, 35};
  std::vector<int> fmp4 = ts;
  fmp4.insert(fmp4.begin() + 14, {21, 22});
  EXPECT_EQ(filledSlots(transportStreamCallbacks()), ts);
  EXPECT_EQ(filledSlots(fragmentedMp4Callbacks()), fmp4);
  EXPECT_EQ(&sessionCallbacksFor(2), &fragmentedMp4Callbacks());
  EXPECT_EQ(&sessionCallbacksFor(1), &transportStreamCallbacks());
  EXPECT_EQ(transportStreamCallbacks().transferFailure16,
            transportStreamCallbacks().transferFailure17);
}

TEST(SessionCallbackTable, WithoutAListenerEverySlotAnswersItsNoListenerValue) {
  const SessionCallbackTable& t = fragmentedMp4Callbacks();
  ContextWith none;
  const uint8_t byte = 0;
  int32_t words[18] = {};
  words[3] = 9;
  int32_t out = 5;
  EXPECT_EQ(t.listenerOf(&none, 1, 2, 3), nullptr);
  EXPECT_FALSE(t.endOfData(&none));
  EXPECT_FALSE(t.mainData(&none, &byte, 1, 0));
  EXPECT_EQ(t.statusReport(&none, words), 0);
  EXPECT_EQ(t.readOutputClock(&none), -1);
  EXPECT_FALSE(t.sessionError(&none, 0));
  EXPECT_EQ(t.transferFailure16(&none, 4), 0);
  EXPECT_EQ(t.urlClass(&none, "file:///x", &out), 0);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(t.listenerPresent(&none), nullptr);
  EXPECT_FALSE(t.durationUpdate(&none, nullptr));
  EXPECT_EQ(t.noOperation32(&none), 0);
  EXPECT_FALSE(t.itemStates(&none, nullptr, 0));
  t.sessionEvent(&none, 6);
  t.modeTwoRequest(&none);
}

TEST(SessionCallbackTable, SlotsReachTheEngineThroughTheContextsListener) {
  std::vector<orbel::mox::util::MoxStatus> statuses;
  ElementCallbacks callbacks;
  callbacks.errorStatus = [&](const orbel::mox::util::MoxStatus& s) { statuses.push_back(s); };
  AbrConsumerImpl consumer(callbacks);
  int modeTwo = 0;
  consumer.setModeTwoRequester([&] { ++modeTwo; });
  ContextWith context;
  context.consumer = &consumer;
  const SessionCallbackTable& t = fragmentedMp4Callbacks();
  EXPECT_EQ(t.listenerOf(&context, 0, 0, 0), &consumer);
  EXPECT_EQ(t.listenerPresent(&context), &consumer);
  consumer.setOutputClock(1234);
  EXPECT_EQ(t.readOutputClock(&context), 1234);
  EXPECT_EQ(t.noOperation33(&context), 0);
  PlaylistRecord playlist{6000};
  t.playlistInfo(&context, &playlist, 1);
  EXPECT_EQ(consumer.targetDuration(), 6000);
  t.modeTwoRequest(&context);
  EXPECT_EQ(modeTwo, 2);
  EXPECT_TRUE(t.sessionError(&context, 0));
  t.sessionEvent(&context, 7);
  ASSERT_EQ(statuses.size(), 2u);
  using orbel::mox::util::MoxStatus;
  using orbel::mox::util::MoxStatusVal;
  EXPECT_EQ(statuses[0], MoxStatus(MoxStatusVal(3, 12, 13)));
  EXPECT_EQ(statuses[1], MoxStatus(MoxStatusVal(1, 21, 4)));
  EXPECT_TRUE(t.endOfData(&context));
  MediaBufferPtr out;
  ASSERT_EQ(consumer.pullBlock(0, out), 0);
  EXPECT_EQ(out->endOfStream, 1);
}

}  // namespace
