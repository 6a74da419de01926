// The second variant's policy: the mode table (modes 0, 1 and 2 with allowModeTwo, ignoreMode
// and alwaysEnabled), the account state, its reports under source type 0 and its own saved
// settings in the real main properties file.
#include "server/transfer/OttTransferPolicy.h"

#include "common/ConfigNames.h"
#include "common/FileUtil.h"
#include "common/MoxConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>
#include <vector>

namespace otttest {

using varn::IngestMgrOttPolicy;
namespace key = varn::ottpolicykey;

struct Report {
  int source, state, reason;
  bool operator==(const Report& o) const {
    return std::tie(source, state, reason) == std::tie(o.source, o.state, o.reason);
  }
};
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "(" << r.source << ", " << r.state << ", " << r.reason << ")";
}

std::vector<std::string> savedValues(const std::string& name) {
  std::ifstream in(getUserDataRoot() + "/" + *MoxConfig::getProjectName() + "/" +
                   sentrava::names::kMainConfigFile);
  std::vector<std::string> values;
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + "=", 0) == 0) values.push_back(line.substr(name.size() + 1));
  return values;
}

class OttTransferPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {key::kDownloadWhileStreaming, key::kAllowModeTwo, key::kAlwaysEnabled, key::kIgnoreMode,
          key::kSourceDisabled, key::kUseSavedSwitch, key::kTransfersAllowed, key::kMonitorA,
          key::kMonitorB})
      MoxConfig::set(name, std::string());
    reports.clear();
    changes = enabledChanges = 0;
  }
  std::unique_ptr<IngestMgrOttPolicy> make() {
    auto policy = std::make_unique<IngestMgrOttPolicy>();
    policy->readSettings();
    policy->setOnChanged([this] { ++changes; });
    policy->setOnEnabledChanged([this] { ++enabledChanges; });
    policy->setOnQueueStateChanged([this](QuorvinTypes::SourceType s, QuorvinTypes::QueueState q,
                                          QuorvinTypes::SuspendReason r) {
      reports.push_back({int(s), int(q), int(r)});
    });
    return policy;
  }
  std::vector<Report> reports;
  int changes = 0, enabledChanges = 0;
};

TEST_F(OttTransferPolicyTest, TheModeTable) {
  struct Case {
    int mode;
    const char* allowModeTwo;
    const char* ignoreMode;
    const char* alwaysEnabled;
    bool runs;
    int reason;  // of the suspension
    bool enabled;
  };
  const std::vector<Case> cases = {
      {0, "", "", "", false, 2, true},        // defaults: suspended in mode 0, still enabled
      {1, "", "", "", true, -1, true},
      {2, "", "", "", true, -1, true},        // mode 2 allowed by default
      {2, "0", "", "", false, 3, true},
      {0, "", "1", "", true, -1, true},       // the mode never holds the queue back
      {2, "0", "1", "", true, -1, true},
      {0, "", "", "0", false, 2, false},      // not always enabled: only modes 1 and 2
      {1, "", "", "0", true, -1, true},
      {2, "", "", "0", true, -1, true},
      {5, "", "", "0", true, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " allow " << c.allowModeTwo
                                    << " ignore " << c.ignoreMode << " always "
                                    << c.alwaysEnabled);
    SetUp();
    MoxConfig::set(key::kAllowModeTwo, std::string(c.allowModeTwo));
    MoxConfig::set(key::kIgnoreMode, std::string(c.ignoreMode));
    MoxConfig::set(key::kAlwaysEnabled, std::string(c.alwaysEnabled));
    auto policy = make();
    policy->setAccountState(true, "account");
    policy->setMode(c.mode);
    EXPECT_EQ(c.runs, policy->mayRun(false));
    EXPECT_EQ(c.enabled, policy->isEnabled());
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ((Report{0, c.runs ? 0 : 1, c.reason}), reports[0]);
  }
}

TEST_F(OttTransferPolicyTest, AllowingModeTwoLetsTheQueueRunAtTheNextDecisionAndIsSaved) {
  MoxConfig::set(key::kAllowModeTwo, std::string("0"));
  auto policy = make();
  policy->setAccountState(true, "account");
  policy->setMode(2);
  EXPECT_EQ(1, enabledChanges);
  EXPECT_FALSE(policy->mayRun(false));
  const int before = changes;
  policy->setAllowModeTwo(true);
  EXPECT_EQ(before + 1, changes);
  EXPECT_TRUE(policy->mayRun(false));
  EXPECT_EQ(reports, (std::vector<Report>{{0, 1, 3}, {0, 0, -1}}));
  EXPECT_EQ(savedValues(key::kAllowModeTwo), (std::vector<std::string>{"1"}));
  policy->setAllowModeTwo(false);
  EXPECT_EQ(savedValues(key::kAllowModeTwo), (std::vector<std::string>{"0"}));
  EXPECT_FALSE(make()->allowModeTwo());
}

TEST_F(OttTransferPolicyTest, NoAccountUntilTheStateSaysSignedIn) {
  auto policy = make();
  policy->setMode(1);
  policy->setAccountId(true, "account");
  EXPECT_TRUE(policy->hasNoAccount());
  EXPECT_FALSE(policy->mayRun(false));
  EXPECT_EQ(reports, (std::vector<Report>{{0, 1, 6}}));
  const int before = changes;
  policy->setAccountState(true, "other");
  EXPECT_EQ(before + 1, changes);
  EXPECT_EQ("other", policy->accountId());
  EXPECT_FALSE(policy->hasNoAccount());
  EXPECT_TRUE(policy->mayRun(false));
}

TEST_F(OttTransferPolicyTest, OwnKeysAndDefaults) {
  auto policy = make();
  EXPECT_FALSE(policy->downloadWhileStreaming());  // the base's default is true
  EXPECT_TRUE(policy->transfersAllowed());
  policy->setDownloadWhileStreaming(true);
  policy->setTransfersAllowed(false);
  EXPECT_EQ(savedValues(key::kDownloadWhileStreaming), (std::vector<std::string>{"1"}));
  EXPECT_EQ(savedValues(key::kTransfersAllowed), (std::vector<std::string>{"0"}));
  EXPECT_TRUE(savedValues(varn::policykey::kTransfersAllowed).size() <= 1);
  auto next = make();
  EXPECT_TRUE(next->downloadWhileStreaming());
  EXPECT_FALSE(next->transfersAllowed());
}

}  // namespace otttest
