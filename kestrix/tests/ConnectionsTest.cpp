#include "common/MoxConfig.h"
#include "kestrix/ConnClosedSync.h"
#include "kestrix/QuorvinAPIImplementation.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace quorvinapi;

namespace {

// Counts the sessions that end, through the cleanup a page connection calls.
class CountingImplementation : public QuorvinAPIImplementation {
 public:
  CountingImplementation() : QuorvinAPIImplementation(nullptr, false, "testbrand", 1) {}
  void closeContentSession(int32_t) override { ++closedSessions; }
  std::atomic<int> closedSessions{0};
};

class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    api = std::make_shared<CountingImplementation>();
    api->startFull();
    sync()->reset();
  }
  static orbel::util::Synchronizer* sync() { return getConnClosedSync(); }

  void openAndInit(int32_t id) {
    api->onConnectionOpened(id);
    Args<InitObjectStruct> args;
    EXPECT_EQ(0, api->init(id, args).header.severity);
    // Every connection holds one content session, so ending it shows as a closed session.
    api->connection(id)->addContentSession(100 + id, 0);
  }

  std::shared_ptr<CountingImplementation> api;
};

}  // namespace

TEST_F(Connections, ShutdownEndsOneSessionAndTheLastCloseSignals) {
  openAndInit(1);
  openAndInit(2);
  EXPECT_EQ(0, api->shutdown(1).header.severity);
  api->onConnectionOpened(3);  // waits for the shutdown worker
  EXPECT_EQ(1, api->closedSessions);
  EXPECT_FALSE(api->connection(1)->initialized());
  EXPECT_FALSE(sync()->timedWait(0));  // connection 2 is still initialized
  api->onConnectionClosed(2);
  EXPECT_EQ(2, api->closedSessions);
  EXPECT_TRUE(sync()->timedWait(0));
  EXPECT_FALSE(api->connection(2));
}

TEST_F(Connections, APageWithoutInitNeitherResetsNorSignals) {
  sync()->signal();
  api->onConnectionOpened(7);
  api->onConnectionClosed(7);
  EXPECT_TRUE(sync()->timedWait(0));  // still signalled: nothing reset it
  sync()->reset();
  api->onConnectionOpened(8);
  api->onConnectionClosed(8);
  EXPECT_FALSE(sync()->timedWait(0));  // and nothing signalled it
}

TEST_F(Connections, ShutdownThenCloseEndsTheSessionOnce) {
  openAndInit(1);
  api->shutdown(1);
  api->onConnectionClosed(1);
  EXPECT_EQ(1, api->closedSessions);
  EXPECT_FALSE(api->connection(1));
  EXPECT_TRUE(sync()->timedWait(0));
}

TEST_F(Connections, CloseOfAllSignalsEvenWithoutInitializedPages) {
  api->onConnectionOpened(1);
  api->onConnectionClosed(-1);
  EXPECT_TRUE(sync()->timedWait(0));
}

TEST_F(Connections, ShutdownOfAnUnknownOrUninitializedPageStartsNothing) {
  EXPECT_EQ(0, api->shutdown(42).header.severity);
  api->onConnectionOpened(5);
  EXPECT_EQ(0, api->shutdown(5).header.severity);
  api->onConnectionClosed(5);
  EXPECT_EQ(0, api->closedSessions);
  Args<InitObjectStruct> args;
  EXPECT_EQ(0, api->init(0, args).header.severity);  // the overlay link marks nothing
  EXPECT_FALSE(api->connection(0));
}

TEST_F(Connections, RepeatedShutdownsAndClosesRaceWithoutDeadlock) {
  // Shutdowns (request thread) and opens/closes (transport thread) at once, many times.
  for (int round = 0; round < 50; ++round) {
    openAndInit(1);
    openAndInit(2);
    std::thread requests([&] {
      for (int i = 0; i < 5; ++i) api->shutdown(1), api->shutdown(2);
    });
    std::thread transport([&] {
      api->onConnectionClosed(1);
      api->onConnectionClosed(2);
    });
    requests.join();
    transport.join();
    api->onConnectionClosed(-1);
  }
  api->stop();
  EXPECT_EQ(100, api->closedSessions);  // each page's session ended exactly once
}

TEST_F(Connections, ContentSessionsFollowTheirConnection) {
  // The catalogue's idle transfer engines start no session, so an open fails when its wait
  // for the session's first result ends: this test's wait is short.
  constexpr const char* kOpenWait = "content.session.open.timeout";
  MoxConfig::set(kOpenWait, 20);
  api = std::make_shared<CountingImplementation>();
  MoxConfig::removeValue(kOpenWait, "20");
  api->startFull();
  api->onConnectionOpened(1);
  Args<ContentSessionIdStruct> status;
  status.params.sessionId = 9;
  api->setInitialized(false);
  EXPECT_EQ(0xFE1001FCu, api->contentSessionStatus(1, status).header.status.statusValue);
  api->setInitialized(true);
  Args<ContentSessionObjectStruct> open;
  // No session starts: the open fails and the page's list stays empty.
  EXPECT_EQ(3, api->contentSession(1, open).header.severity);
  EXPECT_TRUE(api->connection(1)->contentSessions().empty());
  EXPECT_FALSE(api->anyInitialized());
  EXPECT_FALSE(api->anyExclusiveOwner());
  api->forwardToAttachedModeService(3);  // no attached-mode service: nothing happens
  api->storeGatewayState(1, 0, 0, 0);
  EXPECT_TRUE(api->gatewayActive());
}
