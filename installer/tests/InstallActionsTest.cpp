// The registration actions and the 64-bit check, run in this process on install folders of
// copies.
#include "installer/InstallActions.h"
#include "installer/InstallHelper.h"

#include "InstallerTestSupport.h"
#include "platform/InstallerSession.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <unistd.h>

namespace ki = kestrixinstall;
namespace sp = sentrava::platform;
using namespace installertest;
using Properties = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

namespace {

Lines linesOf(const std::string& text) {
  Lines lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    log = LogCapture::install();
    install = freshFolder("install");
    fs::remove(calls());
  }
  ki::InstallActions actions(bool is64 = false, unsigned waitMs = 60000) {
    ki::ActionSettings settings;
    settings.installFolder = install;
    settings.is64BitSystem = [is64] { return is64; };
    settings.registrationWaitMs = waitMs;
    return ki::InstallActions(settings);
  }
  static std::string calls() { return testing::TempDir() + "/component-calls"; }

  std::shared_ptr<LogCapture> log;
  std::string install;
  sp::InstallerSession session;
};

}  // namespace

TEST(SixtyFourBitName, InsertsBeforeTheLastDotOrAppends) {
  const std::pair<const char*, const char*> names[] = {
      {"Server.exe", "Server64.exe"}, {"Plugin.dll", "Plugin64.dll"}, {"a.b.dll", "a.b64.dll"},
      {"libPlugin.so", "libPlugin64.so"}, {"tool", "tool64"}, {"sub.d/tool", "sub.d/tool64"},
      {"sub.d/a.b", "sub.d/a64.b"},
  };
  for (const auto& [file, sixtyFour] : names) EXPECT_EQ(ki::sixtyFourBitName(file), sixtyFour) << file;
}

TEST(InstallTexts, NulAndPathMaxAreRefused) {
  EXPECT_TRUE(ki::isAcceptableText("Server.exe"));
  EXPECT_TRUE(ki::isAcceptableText(std::string(PATH_MAX - 1, 'a')));
  EXPECT_FALSE(ki::isAcceptableText(std::string(PATH_MAX, 'a')));
  EXPECT_FALSE(ki::isAcceptableText(std::string("Serv\0er.exe", 11)));
}

TEST_F(Registration, Is64BitOsOfThisBuildAnswersFalse) {
  ki::InstallActions real({install, nullptr, 60000, 2000});  // the system's answer
  EXPECT_FALSE(real.is64BitOs(&session, false));
  EXPECT_EQ(session.messages(), (Lines{"Is64BitOS", "FALSE"}));
  EXPECT_EQ(session.propertiesSet(), (Properties{{"WIN64BIT", "FALSE"}}));

  sp::InstallerSession quiet;
  EXPECT_TRUE(actions(true).is64BitOs(&quiet, true));
  EXPECT_TRUE(quiet.messages().empty());
  EXPECT_EQ(quiet.propertiesSet(), (Properties{{"WIN64BIT", "TRUE"}}));
}

TEST_F(Registration, ServerStartsWithItsSwitchInItsFolder) {
  std::string program = copyAs(fixture("INSTALLER_FIXTURE_PROGRAM"), install, "Server.exe");
  struct Case {
    bool perUser, unregister;
    const char* switchText;
  };
  const Case cases[] = {{false, false, "/RegServer"},
                        {true, false, "/RegServerPerUser"},
                        {false, true, "/unregserver"},
                        {true, true, "/UnregServerPerUser"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switchText);
    fs::remove(program + ".record");
    actions().registerServer(&session, install, "Server.exe", c.perUser, c.unregister);
    // argv {absolute path, switch}; the working folder is the given folder.
    EXPECT_EQ(linesOf(readText(program + ".record")), (Lines{install, program, c.switchText}));
  }
  EXPECT_TRUE(session.messages().empty());
  EXPECT_EQ(session.propertiesSet(), (Properties{{"WIN64BIT", "FALSE"}}));
}

TEST_F(Registration, ServerOnA64BitSystemStartsOnlyThe64BitBuild) {
  std::string plain = copyAs(fixture("INSTALLER_FIXTURE_PROGRAM"), install, "Server.exe");
  std::string wide = copyAs(fixture("INSTALLER_FIXTURE_PROGRAM"), install, "Server64.exe");
  actions(true).registerServer(&session, install, "Server.exe", false, false);
  EXPECT_EQ(linesOf(readText(wide + ".record")), (Lines{install, wide, "/RegServer"}));
  EXPECT_FALSE(fs::exists(plain + ".record"));
  EXPECT_EQ(session.propertiesSet(), (Properties{{"WIN64BIT", "TRUE"}}));
}

TEST_F(Registration, AServerThatNeverEndsIsLeftAfterTheBound) {
  std::string program = copyAs(fixture("INSTALLER_FIXTURE_PROGRAM"), install, "HangServer.exe");
  auto installActions = actions(false, 100);
  installActions.registerServer(&session, install, "HangServer.exe", false, false);
  EXPECT_TRUE(log->has("\"" + program + "\" /RegServer")) << log->all();
  EXPECT_TRUE(log->has("did not end within 100 ms: left running")) << log->all();
  // It still runs (it wrote its record), and it is ours to end: it lies in the install folder.
  EXPECT_TRUE(fs::exists(program + ".record"));
  EXPECT_TRUE(installActions.isProcessRunning("HangServer.exe"));
  EXPECT_EQ(installActions.killProcess("HangServer.exe"), 1);
}

TEST_F(Registration, TargetsOutsideTheFolderOrWritableByOthersAreRefused) {
  std::string elsewhere = freshFolder("elsewhere");
  const std::string program = fixture("INSTALLER_FIXTURE_PROGRAM");
  copyAs(program, elsewhere, "Outside.exe");
  copyAs(program, install, "Shared.exe", fs::perms(0775));
  copyAs(program, install, "Open.exe", fs::perms(0757));
  fs::create_symlink(elsewhere + "/Outside.exe", install + "/Link.exe");
  fs::create_directories(install + "/Folder.exe");
  fs::create_directories(install + "/sub");
  struct Case {
    std::string folder, file, logged;
  };
  const Case cases[] = {
      {elsewhere, "Outside.exe", "lies outside the install folder"},
      {install, "Link.exe", "lies outside the install folder"},
      {install + "/sub", "../../elsewhere/Outside.exe", "lies outside the install folder"},
      {install, "Shared.exe", "may be written by group or others (mode 775)"},
      {install, "Open.exe", "may be written by group or others (mode 757)"},
      {install, "Folder.exe", "is not a regular file"},
      {install, "Missing.exe", "cannot be resolved"},
      {install, "", "is empty, too long or holds a NUL"},
      {install, std::string(PATH_MAX, 'x'), "is empty, too long or holds a NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40));
    actions().registerServer(&session, c.folder, c.file, false, false);
    EXPECT_TRUE(log->has(c.logged)) << log->all();
  }
  for (const char* name : {"Outside.exe", "Shared.exe", "Open.exe"}) {
    EXPECT_FALSE(fs::exists(elsewhere + "/" + name + ".record")) << name;
    EXPECT_FALSE(fs::exists(install + "/" + name + ".record")) << name;
  }
}

TEST_F(Registration, ComponentEntriesAreCalledAndShownUnlessSilent) {
  std::string component = copyAs(fixture("INSTALLER_FIXTURE_COMPONENT"), install, "Plugin.so");
  actions().registerComponent(&session, install, "Plugin.so", false, false);
  actions().registerComponent(&session, install, "Plugin.so", true, true);
  actions().registerComponent(&session, install, "Plugin.so", false, true);
  EXPECT_EQ(linesOf(readText(calls())), (Lines{"register " + component, "unregister " + component,
                                               "unregister " + component}));
  // Silent runs post nothing; the 32-bit system has no second run.
  EXPECT_EQ(session.messages(),
            (Lines{" \"" + install + "/Plugin.so\"", " /u \"" + install + "/Plugin.so\""}));
  EXPECT_EQ(session.propertiesSet(), (Properties{{"WIN64BIT", "FALSE"}}));
}

TEST_F(Registration, ComponentOnA64BitSystemRunsBothBuildsWhenTheSecondExists) {
  std::string component = copyAs(fixture("INSTALLER_FIXTURE_COMPONENT"), install, "Plugin.so");
  std::string wide = copyAs(fixture("INSTALLER_FIXTURE_COMPONENT"), install, "win64/Plugin64.so");
  actions(true).registerComponent(&session, install, "Plugin.so", false, true);
  EXPECT_EQ(linesOf(readText(calls())), (Lines{"unregister " + component, "unregister " + wide}));
  EXPECT_EQ(session.messages(), (Lines{" /u \"" + install + "/Plugin.so\"",
                                       " /u \"" + install + "/win64/Plugin64.so\""}));

  fs::remove(wide);
  fs::remove(calls());
  sp::InstallerSession second;
  actions(true).registerComponent(&second, install, "Plugin.so", true, false);
  EXPECT_EQ(linesOf(readText(calls())), (Lines{"register " + component}));
  EXPECT_TRUE(log->has("no 64-bit build \"" + install + "/win64/Plugin64.so\"")) << log->all();
  EXPECT_TRUE(second.messages().empty());
}

TEST_F(Registration, ComponentWithoutTheEntryIsSkippedAndLogged) {
  std::string plain = copyAs(fixture("INSTALLER_FIXTURE_PLAIN"), install, "Plain.so");
  actions().registerComponent(&session, install, "Plain.so", true, false);
  EXPECT_TRUE(log->has("\"" + plain + "\" has no KestrixRegisterComponent: skipped")) << log->all();
  EXPECT_FALSE(fs::exists(calls()));
}
