// The session logging registry: its null sink makes the scopes do nothing; the registry's
// own operations keep at most one entry per thread.

#include "session/AbrLoggingManager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using orbel::abr::AbrLoggingManager;
using orbel::abr::ThreadEntry;

int kSession;

TEST(LoggingRegistry, WithoutASinkScopesLeaveItEmptyOnEveryThread) {
  AbrLoggingManager& m = AbrLoggingManager::instance();
  EXPECT_FALSE(m.hasSink());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      AbrLoggingManager::ThreadScope scope(&kSession, "Deliverer");
      EXPECT_EQ(m.current().session, nullptr);
      m.log(&kSession, "Deliverer", __FILE__, __LINE__, 8, "no sink: nothing is called");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(m.entryCount(), 0u);
}

TEST(LoggingRegistry, AssignKeepsOneEntryPerThread) {
  AbrLoggingManager& m = AbrLoggingManager::instance();
  m.assign(ThreadEntry{nullptr, ""});  // nothing to remove: no change
  EXPECT_EQ(m.entryCount(), 0u);
  const ThreadEntry before = m.enter(&kSession, "HTTP");
  EXPECT_EQ(before.session, nullptr);
  EXPECT_EQ(m.current().session, &kSession);
  EXPECT_EQ(m.current().name, "HTTP");
  int other;
  const ThreadEntry previous = m.enter(&other);  // keeps the name
  EXPECT_EQ(previous.session, &kSession);
  EXPECT_EQ(m.current().session, &other);
  EXPECT_EQ(m.current().name, "HTTP");
  EXPECT_EQ(m.entryCount(), 1u);
  m.assign(ThreadEntry{nullptr, "named only"});
  EXPECT_EQ(m.current().name, "named only");
  m.assign(ThreadEntry{AbrLoggingManager::kTornDown, "HTTP"});  // torn down: removed
  EXPECT_EQ(m.entryCount(), 0u);
  EXPECT_EQ(m.current().name, "");
}

}  // namespace
