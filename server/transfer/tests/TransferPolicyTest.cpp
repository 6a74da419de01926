// The queue's may-run decision: the reasons in their order, each change reported once,
// silence while paused, a transfer failure with monitor B off, and the saved switches as they
// stand in the real main properties file.
#include "server/transfer/TransferPolicy.h"

#include "common/ConfigNames.h"
#include "common/FileUtil.h"
#include "common/MoxConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

using varn::IngestMgrPolicy;
namespace key = varn::policykey;

struct Report {
  int source, state, reason;
  bool operator==(const Report& o) const {
    return std::tie(source, state, reason) == std::tie(o.source, o.state, o.reason);
  }
};
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "(" << r.source << ", " << r.state << ", " << r.reason << ")";
}

// A monitor whose answers the test sets.
class ScriptedMonitor : public varn::ConditionMonitor {
 public:
  int openResult = 0;
  uint8_t state = 1;
  int starts = 0, stops = 0, closes = 0;
  StateCallback callback;
  int open(const std::vector<std::string>&, int& handle) override {
    handle = 7;
    return openResult;
  }
  int configure(int, const std::vector<std::string>&) override { return 0; }
  int registerCallback(int, StateCallback c) override {
    callback = std::move(c);
    return 0;
  }
  int start(int) override { return ++starts, 0; }
  int stop(int) override { return ++stops, 0; }
  int close(int) override { return ++closes, 0; }
  uint8_t query(int) override { return state; }
};

std::string mainConfigFile() {
  return getUserDataRoot() + "/" + *MoxConfig::getProjectName() + "/" +
         sentrava::names::kMainConfigFile;
}

// The value lines of a key in the main file, as the file holds them.
std::vector<std::string> savedValues(const std::string& name) {
  std::ifstream in(mainConfigFile());
  std::vector<std::string> values;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + "=", 0) == 0) values.push_back(line.substr(name.size() + 1));
  return values;
}

class TransferPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {key::kDownloadWhileStreaming, key::kSourceDisabled,
                             key::kUseSavedSwitch, key::kTransfersAllowed, key::kMonitorA,
                             key::kMonitorB})
      MoxConfig::set(name, std::string());
  }

  std::unique_ptr<IngestMgrPolicy> make(std::shared_ptr<ScriptedMonitor> a = nullptr,
                                        std::shared_ptr<ScriptedMonitor> b = nullptr) {
    auto policy = std::make_unique<IngestMgrPolicy>(a, b);
    policy->readSettings();
    policy->setOnChanged([this] { ++changes; });
    policy->setOnQueueStateChanged([this](QuorvinTypes::SourceType s, QuorvinTypes::QueueState q,
                                          QuorvinTypes::SuspendReason r) {
      reports.push_back({int(s), int(q), int(r)});
    });
    return policy;
  }

  std::vector<Report> reports;
  int changes = 0;
};

TEST_F(TransferPolicyTest, FirstDecisionReportsRunningOnce) {
  auto policy = make();
  policy->setAccountId(true, "account");
  EXPECT_TRUE(policy->mayRun(false));
  EXPECT_TRUE(policy->mayRun(true));
  EXPECT_EQ(reports, (std::vector<Report>{{1, 0, -1}}));
}

TEST_F(TransferPolicyTest, PausedAnswersFalseAndReportsNothing) {
  auto policy = make();
  policy->setAccountId(true, "account");
  ASSERT_TRUE(policy->mayRun(false));
  policy->pause();
  EXPECT_FALSE(policy->mayRun(true));
  policy->setAccountId(true, "");
  EXPECT_FALSE(policy->mayRun(true));
  EXPECT_EQ(reports, (std::vector<Report>{{1, 0, -1}}));
  policy->resume();
  EXPECT_FALSE(policy->mayRun(false));
  EXPECT_EQ(reports.back(), (Report{1, 1, 6}));
}

TEST_F(TransferPolicyTest, EachReasonAloneIsTheOneReported) {
  struct Case {
    const char* name;
    std::function<void(IngestMgrPolicy&, ScriptedMonitor&, ScriptedMonitor&)> arrange;
    int reason;
  };
  const std::vector<Case> cases = {
      {"switch off", [](IngestMgrPolicy& p, auto&, auto&) { p.setTransfersAllowed(false); }, 0},
      {"source disabled", [](IngestMgrPolicy& p, auto&, auto&) { p.setEnabled(false); }, 0},
      {"no account", [](IngestMgrPolicy& p, auto&, auto&) { p.setAccountId(true, ""); }, 6},
      {"streaming",
       [](IngestMgrPolicy& p, auto&, auto&) {
         p.setDownloadWhileStreaming(false);
         p.sessionOpened();
       },
       5},
      {"monitor A", [](IngestMgrPolicy&, ScriptedMonitor& a, auto&) { a.state = 0; }, 4},
      {"monitor B", [](IngestMgrPolicy&, auto&, ScriptedMonitor& b) { b.state = 0; }, 1},
      {"A before B",
       [](IngestMgrPolicy&, ScriptedMonitor& a, ScriptedMonitor& b) { a.state = b.state = 0; },
       4},
      {"account before streaming",
       [](IngestMgrPolicy& p, auto&, auto&) {
         p.setAccountId(true, "");
         p.setDownloadWhileStreaming(false);
         p.sessionOpened();
       },
       6},
      {"switch before account",
       [](IngestMgrPolicy& p, auto&, auto&) {
         p.setAccountId(true, "");
         p.setTransfersAllowed(false);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MoxConfig::set(key::kMonitorA, std::string("1"));
    MoxConfig::set(key::kMonitorB, std::string("1"));
    auto a = std::make_shared<ScriptedMonitor>();
    auto b = std::make_shared<ScriptedMonitor>();
    reports.clear();
    auto policy = make(a, b);
    policy->setAccountId(true, "account");
    c.arrange(*policy, *a, *b);
    EXPECT_FALSE(policy->mayRun(false));
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ((Report{1, 1, c.reason}), reports[0]);
  }
}

TEST_F(TransferPolicyTest, StreamingSessionsSuspendAndResume) {
  auto policy = make();
  policy->setAccountId(true, "account");
  policy->setDownloadWhileStreaming(false);
  policy->sessionOpened();
  EXPECT_FALSE(policy->mayRun(false));
  policy->sessionClosed();
  EXPECT_TRUE(policy->mayRun(false));
  EXPECT_EQ(reports, (std::vector<Report>{{1, 1, 5}, {1, 0, -1}}));
}

TEST_F(TransferPolicyTest, TransferFailureSuspendsWithMonitorBOff) {
  auto policy = make();
  policy->setAccountId(true, "account");
  ASSERT_TRUE(policy->mayRun(true));
  const int before = changes;
  policy->markTransferFailure();
  EXPECT_EQ(before + 1, changes);
  EXPECT_FALSE(policy->mayRun(true));
  EXPECT_FALSE(policy->mayRun(false));  // stays, and is reported once
  EXPECT_EQ(reports, (std::vector<Report>{{1, 0, -1}, {1, 1, 1}}));
}

TEST_F(TransferPolicyTest, MonitorBCallbackClearsATransferFailure) {
  MoxConfig::set(key::kMonitorB, std::string("1"));
  auto b = std::make_shared<ScriptedMonitor>();
  auto policy = make(nullptr, b);
  policy->setAccountId(true, "account");
  ASSERT_TRUE(policy->mayRun(true));  // starts the monitors
  EXPECT_EQ(1, b->starts);
  policy->markTransferFailure();
  EXPECT_FALSE(policy->mayRun(true));
  ASSERT_TRUE(b->callback);
  b->callback(1);
  EXPECT_TRUE(policy->mayRun(true));
  policy->shutdownMonitors();
  EXPECT_EQ(1, b->stops);
  EXPECT_EQ(1, b->closes);
  // Closed: an enabled monitor now counts as unsatisfied.
  EXPECT_FALSE(policy->mayRun(true));
  EXPECT_EQ(reports.back(), (Report{1, 1, 1}));
}

TEST_F(TransferPolicyTest, MonitorThatCannotOpenHoldsTheQueue) {
  MoxConfig::set(key::kMonitorA, std::string("1"));
  auto a = std::make_shared<ScriptedMonitor>();
  a->openResult = 5;
  auto policy = make(a, nullptr);
  policy->setAccountId(true, "account");
  EXPECT_FALSE(policy->mayRun(true));
  EXPECT_EQ(reports, (std::vector<Report>{{1, 1, 4}}));
}

TEST_F(TransferPolicyTest, SavedSwitchOffKeepsTransfersOff) {
  MoxConfig::set(key::kUseSavedSwitch, std::string("0"));
  MoxConfig::set(key::kTransfersAllowed, std::string("1"));
  auto policy = make();
  policy->setAccountId(true, "account");
  EXPECT_FALSE(policy->transfersAllowed());
  EXPECT_FALSE(policy->mayRun(false));
  EXPECT_FALSE(policy->mayRun(false));
  policy->setTransfersAllowed(true);
  EXPECT_TRUE(policy->mayRun(false));
  EXPECT_EQ(reports, (std::vector<Report>{{1, 1, 0}, {1, 0, -1}}));
}

TEST_F(TransferPolicyTest, SwitchesAreSavedAsOneAndZero) {
  auto policy = make();
  policy->setTransfersAllowed(false);
  EXPECT_EQ(savedValues(key::kTransfersAllowed), (std::vector<std::string>{"0"}));
  policy->setTransfersAllowed(true);
  EXPECT_EQ(savedValues(key::kTransfersAllowed), (std::vector<std::string>{"1"}));
  policy->setDownloadWhileStreaming(false);
  EXPECT_EQ(savedValues(key::kDownloadWhileStreaming), (std::vector<std::string>{"0"}));
  policy->saveTransfersAllowed(false);
  EXPECT_TRUE(policy->transfersAllowed());
  EXPECT_EQ(savedValues(key::kTransfersAllowed), (std::vector<std::string>{"0"}));
  // What was saved reads back into a new policy.
  auto next = make();
  EXPECT_FALSE(next->transfersAllowed());
  EXPECT_FALSE(next->downloadWhileStreaming());
}

}  // namespace
