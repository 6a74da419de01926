// Finding and ending processes by program name, among the processes of this test's own
// process-id namespace (see TestMain.cpp).
#include "installer/InstallActions.h"

#include "ChildProcess.h"
#include "InstallerTestSupport.h"
#include "platform/ProcessList.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <map>
#include <unistd.h>

namespace ki = kestrixinstall;
namespace sp = sentrava::platform;
using namespace installertest;

namespace {

constexpr unsigned kGuardMs = 30000;  // hang guard of every wait, never a bound asserted

class ProcessActions : public ::testing::Test {
 protected:
  void SetUp() override {
    log = LogCapture::install();
    install = freshFolder("install");
    elsewhere = freshFolder("elsewhere");
  }
  ki::InstallActions actions(unsigned graceMs = 2000) {
    return ki::InstallActions({install, nullptr, 60000, graceMs});
  }
  // Starts a copy of the fixture program named `name` in `folder` and waits until it runs.
  std::unique_ptr<sp::ChildProcess> start(const std::string& folder, const std::string& name,
                                          std::vector<std::string> arguments = {}) {
    std::string path = folder + "/" + name;
    if (!fs::exists(path)) copyAs(fixture("INSTALLER_FIXTURE_PROGRAM"), folder, name);
    arguments.insert(arguments.begin(), path);
    auto child = std::make_unique<sp::ChildProcess>();
    EXPECT_TRUE(child->start(arguments)) << path;
    EXPECT_EQ(child->readLine(kGuardMs), "ready") << path;
    return child;
  }

  std::shared_ptr<LogCapture> log;
  std::string install, elsewhere;
};

}  // namespace

TEST_F(ProcessActions, OnlyOurProcessesAreVisible) {
  // The namespace's first process is this test program.
  EXPECT_EQ(getpid(), 1);
  auto prog = start(install, "prog");
  std::vector<pid_t> pids;
  for (const sp::ProcessEntry& entry : sp::listProcesses()) pids.push_back(entry.pid);
  EXPECT_EQ(pids, (std::vector<pid_t>{1, prog->pid()}));
}

TEST_F(ProcessActions, RunningMatchesTheNameAfterASlashIgnoringCase) {
  struct Case {
    std::vector<std::string> running;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {{"prog"}, "prog", true},     {{"PROG"}, "prog", true},    {{"prog"}, "PROG", true},
      {{"myprog"}, "prog", false},  {{"myprog"}, "MyProg", true}, {{"prog"}, "rog", false},
      {{"a.b"}, "a.b", true},       {{"a.b"}, "A.B", true},      {{"a.b"}, "b", false},
      {{"a.b"}, "a", false},        {{}, "prog", false},         {{"prog"}, "install/prog", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<sp::ChildProcess>> children;
    for (const std::string& name : c.running) children.push_back(start(install, name));
    EXPECT_EQ(actions().isProcessRunning(c.name), c.matches);
  }
  // Outside the install folder too: the question is about the whole machine.
  auto outside = start(elsewhere, "prog");
  EXPECT_TRUE(actions().isProcessRunning("PROG"));
}

TEST_F(ProcessActions, KillEndsTheExactNameWithSigterm) {
  std::map<std::string, std::unique_ptr<sp::ChildProcess>> children;
  for (const char* name : {"prog", "PROG", "myprog", "a.b"}) children[name] = start(install, name);
  auto installActions = actions();
  const std::pair<const char*, int> kills[] = {
      {"Prog", 0}, {"rog", 0}, {"nothing", 0}, {"prog", 1}, {"a.b", 1}};
  for (const auto& [name, ended] : kills) EXPECT_EQ(installActions.killProcess(name), ended) << name;
  // waitpid shows how each ended; the others still run.
  EXPECT_EQ(children["prog"]->wait(kGuardMs), 128 + SIGTERM);
  EXPECT_EQ(children["a.b"]->wait(kGuardMs), 128 + SIGTERM);
  EXPECT_EQ(children["PROG"]->wait(0), -1);
  EXPECT_EQ(children["myprog"]->wait(0), -1);
}

TEST_F(ProcessActions, KillLeavesProcessesOutsideTheInstallFolder) {
  auto inside = start(install, "prog");
  auto outside = start(elsewhere, "prog");
  // Started through a link inside the folder, the program file still lies outside.
  fs::create_symlink(elsewhere + "/prog", install + "/linked");
  auto linked = std::make_unique<sp::ChildProcess>();
  ASSERT_TRUE(linked->start({install + "/linked"}));
  ASSERT_EQ(linked->readLine(kGuardMs), "ready");

  EXPECT_EQ(actions().killProcess("prog"), 1);
  EXPECT_EQ(inside->wait(kGuardMs), 128 + SIGTERM);
  EXPECT_EQ(outside->wait(0), -1);
  EXPECT_EQ(linked->wait(0), -1);
  EXPECT_TRUE(log->has("runs \"" + elsewhere + "/prog\", outside the install folder: left"))
      << log->all();
}

TEST_F(ProcessActions, KillFollowsAnIgnoredSigtermWithSigkill) {
  auto stubborn = start(install, "prog", {"--ignore-term"});
  EXPECT_EQ(actions(50).killProcess("prog"), 1);
  EXPECT_EQ(stubborn->wait(kGuardMs), 128 + SIGKILL);
  EXPECT_TRUE(log->has("outlived SIGTERM by 50 ms: SIGKILL")) << log->all();
}

TEST_F(ProcessActions, KillNeverEndsOurOwnProcess) {
  // With this program's own folder as the install folder, its own name matches.
  ki::InstallActions own({fs::path(sp::executablePathOf(getpid())).parent_path().string(), nullptr,
                          60000, 50});
  EXPECT_EQ(own.killProcess(sp::ownExecutableName()), 0);
  EXPECT_TRUE(log->has("is not ended")) << log->all();
}

TEST_F(ProcessActions, NamesWithNulOrTooLongAreRefused) {
  auto prog = start(install, "prog");
  auto installActions = actions();
  EXPECT_FALSE(installActions.isProcessRunning(std::string("prog\0", 5)));
  EXPECT_EQ(installActions.killProcess(std::string("prog\0x", 6)), 0);
  EXPECT_FALSE(installActions.isProcessRunning(std::string(PATH_MAX, 'p')));
  EXPECT_EQ(installActions.killProcess(""), 0);
  EXPECT_EQ(prog->wait(0), -1);
  EXPECT_TRUE(log->has("refused a name that is empty, too long or holds a NUL")) << log->all();
}
