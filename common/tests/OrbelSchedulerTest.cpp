// The worker's front insertion and selective drop, and the scheduler's machines on it: order,
// events at the front, events for destroyed machines, and drops that spare what must run.
#include "common/OrbelScheduler.h"

#include "common/Synchronizer.h"

#include <boost/statechart/asynchronous_state_machine.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/event.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/transition.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

namespace sc = boost::statechart;
using orbel::util::OrbelScheduler;
using orbel::util::OrbelWorker;
using orbel::util::Synchronizer;

TEST(OrbelWorker, FrontItemRunsBeforeThePendingOnes) {
  OrbelWorker worker(false);
  std::string order;
  worker.queueWorkItem([&] { order += "a"; });
  worker.queueWorkItem([&] { order += "b"; });
  worker.queueWorkItemFirst([&] { order += "c"; });
  EXPECT_EQ(3u, worker.pending());
  EXPECT_EQ(3u, worker(0));
  EXPECT_EQ("cab", order);
}

TEST(OrbelWorker, DiscardDropsOnlySelectedItemsAndKeepsTheOrder) {
  OrbelWorker worker(false);
  std::string order;
  for (int i = 0; i < 6; ++i)
    worker.queueWorkItem([&order, i] { order += char('0' + i); }, i % 2 ? 7 : 0);
  worker.terminate();  // untagged: never selected below
  EXPECT_EQ(3u, worker.discardQueuedIf([](OrbelWorker::Tag tag) { return tag == 7; }));
  EXPECT_EQ(4u, worker.pending());
  worker(0);
  EXPECT_EQ("024", order);
  EXPECT_TRUE(worker.terminated());
}

TEST(OrbelWorker, DiscardWhileAnItemRunsLetsThatItemFinish) {
  OrbelWorker worker(true);
  Synchronizer entered, release;
  std::vector<int> ran;
  worker.queueWorkItem([&] {
    entered.signal();
    release.wait();
    ran.push_back(1);
  }, 7);
  worker.queueWorkItem([&] { ran.push_back(2); }, 7);
  worker.queueWorkItem([&] { ran.push_back(3); });
  worker.terminate();
  std::thread runner([&] { worker.run(); });
  ASSERT_TRUE(entered.timedWait(10000));
  EXPECT_EQ(1u, worker.discardQueuedIf([](OrbelWorker::Tag tag) { return tag == 7; }));
  release.signal();
  runner.join();
  EXPECT_EQ((std::vector<int>{1, 3}), ran);
}

}  // namespace

// A two-state machine that logs what it sees (named namespace: Boost.Statechart's transition
// needs its events to have linkage).
namespace schedulertest {
namespace sc = boost::statechart;
using orbel::util::OrbelScheduler;
struct EvGo : sc::event<EvGo> {};
struct EvNote : sc::event<EvNote> {
  explicit EvNote(char c) : c(c) {}
  char c;
};
struct Resting;
struct Machine : sc::asynchronous_state_machine<Machine, Resting, OrbelScheduler> {
  Machine(my_context context, std::string* log) : my_base(context), log(log) {}
  ~Machine() override { *log += "~"; }
  std::string* log;
};
struct Moving : sc::simple_state<Moving, Machine> {
  using reactions = sc::custom_reaction<EvNote>;
  Moving() = default;
  sc::result react(const EvNote& note) {
    *context<Machine>().log += char(note.c - 'a' + 'A');
    return discard_event();
  }
};
struct Resting : sc::simple_state<Resting, Machine> {
  using reactions = boost::mpl::list<sc::transition<EvGo, Moving>, sc::custom_reaction<EvNote>>;
  sc::result react(const EvNote& note) {
    *context<Machine>().log += note.c;
    return discard_event();
  }
};
}  // namespace schedulertest

namespace {
using namespace schedulertest;

TEST(OrbelScheduler, MachinesReceiveTheirEventsInOrder) {
  OrbelScheduler scheduler(false);
  std::string log;
  auto handle = scheduler.create_processor<Machine>(&log);
  scheduler.initiate_processor(handle);
  scheduler.queue_event(handle, new EvNote('a'));
  scheduler.queue_event(handle, new EvGo);
  scheduler.queue_event(handle, new EvNote('b'));
  scheduler.queue_event_first(handle, new EvNote('c'));  // before the creation even
  scheduler(0);
  // The front event ran before the machine existed and was dropped.
  EXPECT_EQ("aB", log);
  scheduler.destroy_processor(handle);
  scheduler.queue_event(handle, new EvNote('d'));
  scheduler(0);
  EXPECT_EQ("aB~", log);
}

TEST(OrbelScheduler, FrontEventOvertakesPendingEvents) {
  OrbelScheduler scheduler(false);
  std::string log;
  auto handle = scheduler.create_processor<Machine>(&log);
  scheduler.initiate_processor(handle);
  scheduler(0);
  scheduler.queue_event(handle, new EvNote('a'));
  scheduler.queue_event(handle, new EvNote('b'));
  scheduler.queue_event_first(handle, new EvGo);
  scheduler(0);
  EXPECT_EQ("AB", log);
  scheduler.destroy_processor(handle);
  scheduler(0);
}

TEST(OrbelScheduler, DiscardSparesCreationDestructionAndUntaggedEvents) {
  constexpr OrbelScheduler::Tag kDroppable = 1;
  OrbelScheduler scheduler(false);
  std::string log;
  auto handle = scheduler.create_processor<Machine>(&log);
  scheduler.initiate_processor(handle);
  scheduler.queue_event(handle, new EvNote('a'), kDroppable);
  scheduler.queue_event(handle, new EvNote('b'));
  scheduler.queue_event(handle, new EvGo, kDroppable);
  scheduler.queue_work_item([&] { log += "w"; });
  scheduler.destroy_processor(handle);
  EXPECT_EQ(2u, scheduler.discard_queued_if([](auto tag) { return tag == kDroppable; }));
  scheduler(0);
  EXPECT_EQ("bw~", log);  // the machine was made, saw only b, and was destroyed
}

TEST(OrbelScheduler, RunsOnItsOwnThreadUntilTerminated) {
  OrbelScheduler scheduler(true);
  std::string log;
  std::thread runner([&] { scheduler(0); });
  auto handle = scheduler.create_processor<Machine>(&log);
  scheduler.initiate_processor(handle);
  scheduler.queue_event(handle, new EvNote('x'));
  scheduler.destroy_processor(handle);
  scheduler.terminate();
  runner.join();
  EXPECT_EQ("x~", log);
  EXPECT_TRUE(scheduler.terminated());
}

}  // namespace
