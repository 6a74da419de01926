// The download session against the library's double: its options after the wrapper's, the
// storage names it refuses, its events, the retries (with a shortened interval), stop during a
// retry wait, and destruction while the double fires from several threads.
#include "SessionTestSupport.h"

#include "common/MoxConfig.h"
#include "server/transfer/DownloadSession.h"
#include "server/transfer/TransferNames.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace sessiontest;
using varn::DownloadSessionImpl;
using varn::DOWNLOAD_IMPORT_TYPE;
namespace names = varn::xfernames;
using csmfake::CallKind;

class DownloadSession : public FakeLibraryTest {
 protected:
  void SetUp() override {
    FakeLibraryTest::SetUp();
    MoxConfig::set(names::kRetryIntervalKey, std::string("5"));
  }
  void TearDown() override {
    MoxConfig::set(names::kRetryIntervalKey, std::string(names::kRetryIntervalDefault));
    FakeLibraryTest::TearDown();
  }
  static varn::Asset asset(const std::string& query, int32_t sourceType = 0) {
    varn::Asset a = makeAsset(DOWNLOAD_IMPORT_TYPE::getName(), request(query), sourceType);
    a.record()->path = "/downloads/7";
    a.record()->size = 123456789012ull;
    return a;
  }
  // Started on the test's thread (start runs the same on a thread of its own).
  std::unique_ptr<DownloadSessionImpl> started(varn::Asset a, bool noRetry = false) {
    auto s = std::make_unique<DownloadSessionImpl>(a, 0, api());
    if (noRetry) s->disableRetries();
    EXPECT_EQ(s->runStart(recorder_.callbacks()), varn::xferSuccess());
    return s;
  }
  void event(int code) {
    ASSERT_TRUE(fake().fireEvent(fake().lastSession(), 0, code, 0));
  }
  bool waitCount(CallKind kind, int n) {
    return testclock::waitUntil([&] { return fake().count(kind) >= n; });
  }
  Recorder recorder_;
};


TEST_F(DownloadSession, OptionsAfterTheWrappers) {
  struct Case {
    const char* query;
    std::string name;
    int form;
    bool noRetry;
    std::vector<int> order;
    int option;  // 22 or 17
    std::string value;
  };
  const Case cases[] = {
      {"provider=p", "42", 1, false, with({15, 22, 16, 7, 8}), 22, "42"},
      {"provider=p", "4x2", 1, false, with({15, 22, 16, 7, 8}), 22, "0"},
      {"provider=p", "recording", 0, false, with({15, 17, 16, 7, 8}), 17, "recording"},
      {"bitrate=900", "", 0, false, with({15, 22, 16, 7, 8}), 22, "900"},
      {"bitrate=0", "", 0, false, with({15, 16, 7, 8}), -1, ""},
      {"rq16=a,,b&rq15=c", "", 0, false, with({15, 16, 7, 8, 21}), -1, ""},
      {"provider=p", "", 0, true, with({15, 16, 7, 8, 30}), -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.name);
    fake().reset();
    varn::Asset a = asset(c.query);
    a.record()->extraText6 = c.name;
    a.record()->extraNumber = c.form;
    auto s = started(a, c.noRetry);
    const int h = fake().lastSession();
    EXPECT_EQ(fake().optionOrder(h), c.order);
    EXPECT_EQ(fake().lastOption(h, 15)->text, "/downloads/7");
    EXPECT_EQ(fake().lastOption(h, 16)->number, 123456789012);
    EXPECT_EQ(fake().lastOption(h, 12)->number, 1);
    EXPECT_EQ(fake().lastOption(h, 0)->number, 1);
    if (c.option == 22) EXPECT_EQ(std::to_string(fake().lastOption(h, 22)->number), c.value);
    if (c.option == 17) EXPECT_EQ(fake().lastOption(h, 17)->text, c.value);
    if (c.noRetry) EXPECT_EQ(fake().lastOption(h, 30)->number, 1);
    if (auto lists = fake().lastOption(h, 21))
      EXPECT_EQ(lists->items, (std::vector<std::pair<int, std::string>>{
                                  {0, "a"}, {0, ""}, {0, "b"}, {2, "c"}}));
    // The download location is the library's published URL, without a suffix.
    EXPECT_EQ(s->asset().getExtraText4(),
              "http://127.0.0.1/fake/" + std::to_string(h) + "/main.m3u8");
  }
}

TEST_F(DownloadSession, StorageNamesThatLeaveTheFolderAreRefused) {
  const std::vector<std::string> refused = {"/etc", "a/b",       "a\\b",           "..",
                                           "x..y", "a\nb", std::string("a\0b", 3), "\x7f"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    fake().reset();
    Recorder recorder;
    varn::Asset a = asset("provider=p");
    a.record()->extraText6 = name;
    auto s = std::make_unique<DownloadSessionImpl>(a, 0, api());
    EXPECT_EQ(s->runStart(recorder.callbacks()), varn::xferFailure());
    EXPECT_EQ(fake().lastOption(fake().lastSession(), 17), nullptr);
    EXPECT_EQ(fake().count(CallKind::kStart), 0);
    EXPECT_EQ(recorder.reports(), std::vector<MoxStatus>{varn::xferFailure()});
  }
  EXPECT_NO_THROW(varn::checkStorageName("recording.1"));
}

TEST_F(DownloadSession, EventsOfTheDownload) {
  auto s = started(asset("provider=p"));
  for (int code : {7, 8, 9, 10, 16}) event(code);
  ASSERT_TRUE(testclock::waitUntil([&] { return recorder_.reportCount() == 4; }));
  auto reports = recorder_.reports();
  std::sort(reports.begin(), reports.end(),
            [](const MoxStatus& a, const MoxStatus& b) { return a.first < b.first; });
  EXPECT_EQ(reports, (std::vector<MoxStatus>{varn::xferStatus(0, 786576),
                                             varn::xferStatus(1, 100), varn::xferStatus(1, 133),
                                             varn::xferStatus(1, 133)}));
  EXPECT_TRUE(s->completed());
}

TEST_F(DownloadSession, FiveInterruptionsGiveFourPausesThenOneReport) {
  auto s = started(asset("provider=p"));
  for (int n = 1; n <= 4; ++n) {
    event(15);
    ASSERT_TRUE(waitCount(CallKind::kResume, n));
  }
  EXPECT_EQ(recorder_.reportCount(), 0u);
  event(15);
  ASSERT_TRUE(testclock::waitUntil([&] { return recorder_.reportCount() == 1; }));
  EXPECT_EQ(recorder_.reports()[0].first, MoxStatusVal(3, 12, 107));
  EXPECT_EQ(fake().count(CallKind::kSuspend), 4);
  EXPECT_EQ(fake().count(CallKind::kResume), 4);
}

TEST_F(DownloadSession, ProgressRestartsTheCount) {
  auto s = started(asset("provider=p"));
  for (int n = 1; n <= 2; ++n) {
    event(15);
    ASSERT_TRUE(waitCount(CallKind::kResume, n));
  }
  ASSERT_TRUE(fake().fireProgress(fake().lastSession(), {5000, 0, 10, 20}));
  for (int n = 3; n <= 6; ++n) {
    event(15);
    ASSERT_TRUE(waitCount(CallKind::kResume, n));
  }
  EXPECT_EQ(recorder_.reportCount(), 0u);
  EXPECT_EQ(recorder_.progress, std::vector<uint64_t>{5000});
}

TEST_F(DownloadSession, NoRetriesWhenDisabledOrFromABox) {
  for (bool fromBox : {false, true}) {
    fake().reset();
    Recorder recorder;
    auto s = std::make_unique<DownloadSessionImpl>(asset("provider=p", fromBox ? 1 : 0), 0, api());
    if (!fromBox) s->disableRetries();
    ASSERT_EQ(s->runStart(recorder.callbacks()), varn::xferSuccess());
    event(15);
    event(22);
    ASSERT_TRUE(testclock::waitUntil([&] { return recorder.reportCount() == 2; }));
    EXPECT_EQ(fake().count(CallKind::kSuspend), 0);
    s.reset();
    EXPECT_EQ(fake().count(CallKind::kSuspend), 0);
  }
}

TEST_F(DownloadSession, StopDuringARetryWaitReturnsAtOnce) {
  MoxConfig::set(names::kRetryIntervalKey, std::string("600000"));  // ten minutes
  auto s = started(asset("provider=p"));
  event(15);
  ASSERT_TRUE(waitCount(CallKind::kSuspend, 1));
  auto stopped = std::async(std::launch::async, [&] { return s->stop(); });
  // A hang guard only: the wait ends when stop counts the latch down.
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), varn::xferSuccess());
  EXPECT_EQ(fake().count(CallKind::kResume), 0);
  EXPECT_EQ(fake().count(CallKind::kDestroySession), 1);
}

class NoThreadDownload : public DownloadSessionImpl {
 public:
  using DownloadSessionImpl::DownloadSessionImpl;
  bool launchStart(std::function<void()>) override { return false; }
};

TEST_F(DownloadSession, StartRunsOnAThreadOfItsOwn) {
  auto s = std::make_unique<DownloadSessionImpl>(asset("provider=p"), 0, api());
  EXPECT_EQ(s->start(recorder_.callbacks()), varn::xferSuccess());
  ASSERT_TRUE(waitCount(CallKind::kStart, 1));
  EXPECT_EQ(s->stop(), varn::xferSuccess());  // joins the start thread first
  EXPECT_EQ(fake().count(CallKind::kDestroySession), 1);
  EXPECT_NE(s->asset().getExtraText4(), "");
  // A stop at once: the library session, when the thread made one before the stop, is gone.
  auto early = std::make_unique<DownloadSessionImpl>(asset("provider=p"), 1, api());
  EXPECT_EQ(early->start(recorder_.callbacks()), varn::xferSuccess());
  EXPECT_EQ(early->stop(), varn::xferSuccess());
  EXPECT_EQ(fake().count(CallKind::kCreate), fake().count(CallKind::kDestroySession));
}

TEST_F(DownloadSession, AStartWithoutAThreadFails) {
  NoThreadDownload s(asset("provider=p"), 0, api());
  EXPECT_EQ(s.start(recorder_.callbacks()), varn::xferFailure());
  EXPECT_EQ(fake().count(CallKind::kCreate), 0);
}

TEST_F(DownloadSession, DestroyedWhileTheLibraryFiresFromSeveralThreads) {
  MoxConfig::set(names::kRetryIntervalKey, std::string("1"));
  for (int round = 0; round < 20; ++round) {
    auto s = started(asset("provider=p"));
    const int h = fake().lastSession();
    for (int i = 0; i < 6; ++i) {
      fake().fireEventAsync(h, 0, i % 2 ? 15 : 9, 0);
      fake().fireProgressAsync(h, {uint64_t(i), 0, 0, 0});
      fake().fireEventAsync(h, 3, 4, 0);
    }
    s.reset();
    fake().joinFiring();
    const size_t reports = recorder_.reportCount();
    fake().reset();
    EXPECT_EQ(recorder_.reportCount(), reports);  // nothing after destruction
  }
}

}  // namespace
