// The library and its driver as the installation uses them: copies installed side by side in
// an install folder, one action a run.
#include "installer/InstallHelper.h"

#include "ChildProcess.h"
#include "InstallerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>

namespace sp = sentrava::platform;
using namespace installertest;

namespace {

constexpr unsigned kGuardMs = 30000;

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    install = freshFolder("install");
    driver = copyAs(fixture("INSTALLER_DRIVER"), install, "kestrix-install-helper");
    copyAs(fixture("INSTALLER_LIBRARY"), install, kestrixinstall::kLibraryFileName);
    fs::remove(testing::TempDir() + "/component-calls");
  }
  // Runs the driver; its standard output and error together (through a file: a program the
  // driver leaves running keeps them open), and its exit status.
  std::string run(std::vector<std::string> words, int* status = nullptr) {
    const std::string output = testing::TempDir() + "/driver-output";
    words.insert(words.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$OUTPUT\" 2>&1", driver});
    sp::ChildProcess child;
    EXPECT_TRUE(child.start(words, {"OUTPUT=" + output}));
    int exit = child.wait(kGuardMs);
    if (status) *status = exit;
    return readText(output);
  }

  std::string install, driver;
};

}  // namespace

TEST_F(Driver, Is64BitOsPrintsFalseForThisBuild) {
  int status = -1;
  EXPECT_EQ(run({"Is64BitOS", "0"}, &status),
            "message: Is64BitOS\nmessage: FALSE\nWIN64BIT=FALSE\nresult: 0\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run({"Is64BitOS", "1"}), "WIN64BIT=FALSE\nresult: 0\n");
}

TEST_F(Driver, LibraryExportsTheSevenActionsAndNothingElse) {
  sp::ChildProcess nm;
  ASSERT_TRUE(nm.start({"/usr/bin/nm", "-D", "--defined-only", "--format=posix",
                        install + "/" + kestrixinstall::kLibraryFileName}));
  std::istringstream lines(nm.readAll(kGuardMs));
  ASSERT_EQ(nm.wait(kGuardMs), 0);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(0, line.find(' '));
    if (line.find(" T ") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Is64BitOS", "Register", "RegisterServer", "Unregister",
                                             "UnregisterServer", "isProcessRunning",
                                             "killProcess"}));
}

TEST_F(Driver, RegistrationWaitIsTheInstallationsSetting) {
  std::string program = copyAs(fixture("INSTALLER_FIXTURE_PROGRAM"), install, "HangServer.exe");
  std::string output = run({"KESTRIXREGISTRATIONWAIT=100", "RegisterServer", install,
                            "HangServer.exe", "0"});
  EXPECT_NE(output.find("did not end within 100 ms: left running"), std::string::npos) << output;
  EXPECT_NE(output.find("WIN64BIT=FALSE\nresult: 0\n"), std::string::npos) << output;
  // Left running by the driver, which has ended: the install folder's killProcess ends it.
  EXPECT_EQ(run({"isProcessRunning", "HangServer.exe"}), "result: 1\n");
  EXPECT_EQ(run({"killProcess", "HangServer.exe"}), "result: 1\n");
  EXPECT_EQ(run({"isProcessRunning", "HangServer.exe"}), "result: 0\n");
}

TEST_F(Driver, KillProcessKeepsToTheLibrarysFolderAndSparesItself) {
  std::string elsewhere = freshFolder("elsewhere");
  std::vector<std::unique_ptr<sp::ChildProcess>> progs;
  for (const std::string& folder : {install, elsewhere}) {
    copyAs(fixture("INSTALLER_FIXTURE_PROGRAM"), folder, "prog");
    progs.push_back(std::make_unique<sp::ChildProcess>());
    ASSERT_TRUE(progs.back()->start({folder + "/prog"}));
    ASSERT_EQ(progs.back()->readLine(kGuardMs), "ready");
  }
  std::string output = run({"killProcess", "prog"});
  EXPECT_NE(output.find("result: 1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("runs \"" + elsewhere + "/prog\", outside the install folder: left"),
            std::string::npos)
      << output;
  EXPECT_EQ(progs[0]->wait(kGuardMs), 128 + SIGTERM);
  EXPECT_EQ(progs[1]->wait(0), -1);
  // The driver lies in the install folder and matches its own name: it lives to answer.
  int status = -1;
  output = run({"killProcess", "kestrix-install-helper"}, &status);
  EXPECT_NE(output.find("result: 1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("is not ended"), std::string::npos) << output;
  EXPECT_EQ(status, 0);
}

TEST_F(Driver, RegisterShowsItsParameterTextAndCallsTheComponent) {
  std::string component = copyAs(fixture("INSTALLER_FIXTURE_COMPONENT"), install, "Plugin.so");
  EXPECT_EQ(run({"Register", install, "Plugin.so", "0"}),
            "message:  \"" + install + "/Plugin.so\"\nWIN64BIT=FALSE\nresult: 0\n");
  EXPECT_EQ(run({"Unregister", install, "Plugin.so", "1"}), "WIN64BIT=FALSE\nresult: 0\n");
  EXPECT_EQ(readText(testing::TempDir() + "/component-calls"),
            "register " + component + "\nunregister " + component + "\n");
}

TEST_F(Driver, WrongCommandLinesAreRefused) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"main", "0"}, {"Is64BitOS"}, {"Is64BitOS", "x"},
        {"RegisterServer", install, "Server.exe"}, {"=1", "Is64BitOS", "0"}}) {
    int status = -1;
    run(words, &status);
    EXPECT_EQ(status, 2) << (words.empty() ? "" : words[0]);
  }
}
