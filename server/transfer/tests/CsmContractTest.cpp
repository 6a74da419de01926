// The same cases against the streaming library and against its double: every answer the
// sessions rely on must be the library's, so that no test passes on a double that accepts
// what the library refuses.
#include "csmfake/CsmFake.h"
#include "server/transfer/CsmApi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using varn::CsmApi;

struct Backend {
  const char* name;
  const CsmApi& (*api)();
};

const CsmApi& fakeApi() {
  csmfake::Fake::instance().reset();
  return csmfake::Fake::instance().api();
}

class CsmContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    api_ = &GetParam().api();
    api_->init();
    EXPECT_EQ(api_->init(), 8);  // already initialised
  }
  void TearDown() override {
    for (int s : sessions_) api_->destroySession(s);
  }
  int create() {
    int s = -1;
    EXPECT_EQ(api_->createSession(&s, 32), 0);
    sessions_.push_back(s);
    return s;
  }
  // A session of the given engine, transfer kind and playlist form with a source on a port
  // where nothing listens.
  int configured(int engine, int kind, int form) {
    int s = create();
    EXPECT_EQ(api_->setOption(s, 0, engine), 0);
    EXPECT_EQ(api_->setOption(s, 9, "http://127.0.0.1:9/box/index.m3u8"), 0);
    EXPECT_EQ(api_->setOption(s, 10, form), 0);
    EXPECT_EQ(api_->setOption(s, 11, "box"), 0);
    EXPECT_EQ(api_->setOption(s, 12, kind), 0);
    EXPECT_EQ(api_->setOption(s, 15, (::testing::TempDir() + "csm-contract").c_str()), 0);
    EXPECT_EQ(api_->setOption(s, 22, static_cast<uint64_t>(7)), 0);
    return s;
  }

  const CsmApi* api_ = nullptr;
  std::vector<int> sessions_;
};

TEST_P(CsmContract, SessionKindsAndHandles) {
  int s = -1;
  EXPECT_EQ(api_->createSession(&s, 10), 11);
  EXPECT_EQ(api_->createSession(&s, 33), 11);
  const int good = create();
  EXPECT_NE(good, -1);
  EXPECT_EQ(api_->setOption(good + 100000, 0, 0), 2);
  EXPECT_EQ(api_->start(good + 100000), 2);
  EXPECT_EQ(api_->suspendSession(good + 100000), 2);
  EXPECT_EQ(api_->setOption(good, 38, 0), 1);  // no such option
  EXPECT_EQ(api_->suspendSession(good), 1);    // nothing started
  EXPECT_EQ(api_->start(good), 1);             // option 0 unset
}

TEST_P(CsmContract, PlaylistForms2And3FailTheStartOfEverySessionThatFetches) {
  // (engine, transfer kind, form) of every session class but local playback (0, 3): home-network
  // playback, source streams, downloads from the PC and from a box, and queries.
  const int cases[][3] = {{0, 0, 2}, {0, 0, 3}, {0, 1, 2}, {0, 2, 3}, {1, 1, 2},
                          {1, 2, 3}, {2, 1, 2}, {2, 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]));
    EXPECT_EQ(api_->start(configured(c[0], c[1], c[2])), 1);
  }
}

TEST_P(CsmContract, ARunningSessionTakesOnlyItsLiveOptions) {
  const int s = configured(0, 0, 1);
  ASSERT_EQ(api_->start(s), 0);
  EXPECT_EQ(api_->start(s), 13);
  EXPECT_EQ(api_->setOption(s, 9, "http://127.0.0.1:9/other.m3u8"), 13);
  EXPECT_EQ(api_->setOption(s, 13, 1), 13);
  EXPECT_EQ(api_->setOption(s, 8, static_cast<void*>(nullptr)), 0);
  const char* url = nullptr;
  EXPECT_EQ(api_->getOption(s, 0, &url), 0);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(std::string(url).rfind("http://", 0), 0u) << url;
  int32_t untouched = 12345;
  EXPECT_EQ(api_->getOption(s, 1, &untouched), 0);  // never published
  EXPECT_EQ(untouched, 12345);
  EXPECT_EQ(api_->destroySession(s), 0);
  EXPECT_EQ(api_->destroySession(s), 2);
  sessions_.clear();
}

INSTANTIATE_TEST_SUITE_P(Backends, CsmContract,
                         ::testing::Values(Backend{"library", varn::libraryCsmApi},
                                           Backend{"fake", fakeApi}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
