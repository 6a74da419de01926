#include "QueueTestSupport.h"

#include "platform/ThreadMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sp = sentrava::platform;

namespace {

constexpr unsigned kTest = sp::kUserMessage + 1;

}  // namespace

TEST(ThreadMessages, TheLoopTakesMessagesInOrderUntilQuit) {
  std::promise<sp::ThreadId> idKnown;
  std::vector<sp::ThreadMessage> taken;
  sp::ThreadMessage last;
  std::thread loop([&] {
    idKnown.set_value(sp::currentThreadId());
    sp::ThreadMessage message;
    while (sp::getMessage(message)) taken.push_back(message);
    last = message;
    sp::releaseThreadQueue();
  });
  sp::ThreadId id = idKnown.get_future().get();
  EXPECT_NE(sp::currentThreadId(), id);
  for (unsigned i = 0; i < 50; ++i)
    ASSERT_TRUE(sp::postThreadMessage(id, kTest + i, i, -static_cast<intptr_t>(i)));
  ASSERT_TRUE(sp::postThreadMessage(id, sp::kQuitMessage, 7, 8));
  loop.join();
  ASSERT_EQ(50u, taken.size());
  for (unsigned i = 0; i < 50; ++i) {
    EXPECT_EQ(kTest + i, taken[i].message);
    EXPECT_EQ(i, taken[i].wParam);
    EXPECT_EQ(-static_cast<intptr_t>(i), taken[i].lParam);
  }
  EXPECT_EQ(sp::kQuitMessage, last.message);
  EXPECT_EQ(7u, last.wParam);
  EXPECT_EQ(8, last.lParam);
}

TEST(ThreadMessages, MessagesPostedBeforeTheLoopStartsWaitForIt) {
  std::promise<sp::ThreadId> idKnown;
  std::promise<void> posted;
  std::vector<unsigned> taken;
  std::thread loop([&, postedDone = posted.get_future()]() mutable {
    idKnown.set_value(sp::currentThreadId());
    postedDone.wait();
    sp::ThreadMessage message;
    while (sp::getMessage(message)) taken.push_back(message.message);
    sp::releaseThreadQueue();
  });
  sp::ThreadId id = idKnown.get_future().get();
  EXPECT_TRUE(sp::postThreadMessage(id, kTest));
  EXPECT_TRUE(sp::postThreadMessage(id, kTest + 1));
  EXPECT_TRUE(sp::postThreadMessage(id, sp::kQuitMessage));
  posted.set_value();
  loop.join();
  EXPECT_EQ((std::vector<unsigned>{kTest, kTest + 1}), taken);
}

TEST(ThreadMessages, TheTimedWaitEndsEmptyHanded) {
  queuetest::drainOwnQueue();
  sp::ThreadMessage message{kTest, 1, 2};
  EXPECT_FALSE(sp::getMessageFor(message, 20));
  EXPECT_EQ(0u, message.message);
  EXPECT_EQ(0u, message.wParam);
  EXPECT_EQ(0, message.lParam);

  ASSERT_TRUE(sp::postThreadMessage(sp::currentThreadId(), kTest, 5));
  EXPECT_TRUE(sp::getMessageFor(message, 0));
  EXPECT_EQ(kTest, message.message);
  EXPECT_EQ(5u, message.wParam);
  ASSERT_TRUE(sp::postThreadMessage(sp::currentThreadId(), sp::kQuitMessage));
  EXPECT_FALSE(sp::getMessageFor(message, 1000));
  EXPECT_EQ(sp::kQuitMessage, message.message);
}

TEST(ThreadMessages, PostsToIdsThatNameNoThreadOfOursFail) {
  EXPECT_FALSE(sp::postThreadMessage(0, kTest));
  EXPECT_FALSE(sp::postThreadMessage(-1, kTest));
  EXPECT_FALSE(sp::postThreadMessage(getppid(), kTest));  // a process, but not a thread of ours

  // A thread that has ended and never had a queue.
  sp::ThreadId ended = 0;
  std::thread([&] { ended = sp::currentThreadId(); }).join();
  EXPECT_FALSE(sp::postThreadMessage(ended, kTest));

  // One whose queue went with it.
  sp::ThreadId released = 0;
  std::thread([&] {
    released = sp::currentThreadId();
    sp::ThreadMessage message;
    sp::getMessageFor(message, 0);
    sp::releaseThreadQueue();
  }).join();
  EXPECT_FALSE(sp::postThreadMessage(released, kTest));
}

TEST(ThreadMessages, EachPostersOrderSurvivesConcurrentPosting) {
  queuetest::drainOwnQueue();
  constexpr unsigned kPosters = 4, kEach = 200;
  sp::ThreadId target = sp::currentThreadId();
  std::vector<std::thread> posters;
  for (unsigned p = 0; p < kPosters; ++p)
    posters.emplace_back([=] {
      for (unsigned i = 0; i < kEach; ++i) sp::postThreadMessage(target, kTest + p, i);
    });
  std::vector<uintptr_t> next(kPosters, 0);
  sp::ThreadMessage message;
  for (unsigned n = 0; n < kPosters * kEach; ++n) {
    ASSERT_TRUE(sp::getMessageFor(message, 3000));
    unsigned poster = message.message - kTest;
    ASSERT_LT(poster, kPosters);
    EXPECT_EQ(next[poster]++, message.wParam);
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_FALSE(sp::getMessageFor(message, 0));
}
