#include "platform/ProcessList.h"

#include "ChildProcess.h"
#include "ProcessTestSupport.h"
#include "platform/Spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace sp = sentrava::platform;
using namespace processtest;

namespace {

// Longer than the 15 characters the kernel keeps as a process's comm name.
const std::string kLongName = "SentravaListPeerWithALongName";
const std::string kShortName = kLongName.substr(0, 15);

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

pid_t spawnSleeping(const std::string& program) {
  sp::SpawnRequest request;
  request.program = program;
  request.arguments = {"sleep", "10000"};
  pid_t pid = 0;
  EXPECT_EQ(0, sp::spawnProcess(request, pid));
  return pid;
}

std::string commOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

TEST(ProcessList, FindsAProgramByItsFullNameNotByItsCutName) {
  std::string program = copyPeer(scratchFolder("list-long"), kLongName);
  // A program of the cut name too, so the cut name names something that exists.
  std::string shortProgram = copyPeer(scratchFolder("list-short"), kShortName);
  ChildGuard child(spawnSleeping(program));
  ChildGuard shortChild(spawnSleeping(shortProgram));
  ASSERT_GT(child.pid, 0);
  ASSERT_GT(shortChild.pid, 0);
  ASSERT_EQ(kShortName, commOf(child.pid));  // what a comm-based search would have matched

  std::vector<pid_t> full = sp::findUserProcesses(kLongName, geteuid());
  EXPECT_TRUE(contains(full, child.pid));
  EXPECT_FALSE(contains(full, shortChild.pid));
  std::vector<pid_t> cut = sp::findUserProcesses(kShortName, geteuid());
  EXPECT_FALSE(contains(cut, child.pid));
  EXPECT_TRUE(contains(cut, shortChild.pid));
  EXPECT_TRUE(sp::findUserProcesses(kLongName.substr(0, 20), geteuid()).empty());
  EXPECT_TRUE(sp::findUserProcesses("sentravalistpeerwithalongname", geteuid()).empty());

  std::vector<sp::ProcessEntry> all = sp::listProcesses();
  auto entry = std::find_if(all.begin(), all.end(),
                            [&](const sp::ProcessEntry& e) { return e.pid == child.pid; });
  ASSERT_NE(all.end(), entry);
  EXPECT_EQ(kLongName, entry->executableName);
  EXPECT_EQ(program, entry->executablePath);
  EXPECT_EQ(geteuid(), entry->owner);
}

// The name in /proc/<pid>/stat may hold blanks and parentheses: the parent is read after it.
TEST(ProcessList, EachProcessNamesItsParent) {
  std::string program = copyPeer(scratchFolder("list-parent"), "peer) 7 (x");
  ChildGuard child(spawnSleeping(program));
  ASSERT_GT(child.pid, 0);
  std::vector<sp::ProcessEntry> all = sp::listProcesses();
  auto entry = std::find_if(all.begin(), all.end(),
                            [&](const sp::ProcessEntry& e) { return e.pid == child.pid; });
  ASSERT_NE(all.end(), entry);
  EXPECT_EQ(getpid(), entry->parent);
  auto self = std::find_if(all.begin(), all.end(),
                           [&](const sp::ProcessEntry& e) { return e.pid == getpid(); });
  ASSERT_NE(all.end(), self);
  EXPECT_EQ(getppid(), self->parent);
  EXPECT_EQ(self->executablePath, sp::ownExecutablePath());
}

TEST(ProcessList, ADeletedProgramFileStillGivesItsName) {
  std::string program = copyPeer(scratchFolder("list-deleted"), kLongName);
  ChildGuard child(spawnSleeping(program));
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(0, unlink(program.c_str()));
  EXPECT_TRUE(contains(sp::findUserProcesses(kLongName, geteuid()), child.pid));
  EXPECT_TRUE(sp::findUserProcesses(kLongName + " (deleted)", geteuid()).empty());
  std::vector<sp::ProcessEntry> all = sp::listProcesses();
  auto entry = std::find_if(all.begin(), all.end(),
                            [&](const sp::ProcessEntry& e) { return e.pid == child.pid; });
  ASSERT_NE(all.end(), entry);
  EXPECT_EQ(program, entry->executablePath);
}

TEST(ProcessList, OnlyTheGivenUsersProcessesMatch) {
  std::string program = copyPeer(scratchFolder("list-user"), kLongName);
  ChildGuard child(spawnSleeping(program));
  ASSERT_GT(child.pid, 0);
  EXPECT_FALSE(contains(sp::findUserProcesses(kLongName, geteuid() + 1), child.pid));
  if (geteuid() != 0) GTEST_SKIP() << "a process of another user needs root to start";

  // Only its effective user changes (the real one stays root), which also leaves it
  // undumpable; it is the other user's process all the same.
  constexpr uid_t kOther = 65534;
  sp::ChildProcess other;
  ASSERT_TRUE(other.start({program, "seteuid", std::to_string(kOther), "10000"}));
  ASSERT_EQ("ready", other.readLine(3000));
  EXPECT_FALSE(contains(sp::findUserProcesses(kLongName, geteuid()), other.pid()));
  EXPECT_TRUE(contains(sp::findUserProcesses(kLongName, kOther), other.pid()));
  EXPECT_TRUE(contains(sp::findUserProcesses(kLongName, geteuid()), child.pid));
}

TEST(ProcessList, OurOwnProcessIsExcludedOnRequest) {
  std::string own = sp::ownExecutableName();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(std::string::npos, own.find('/'));
  EXPECT_FALSE(contains(sp::findUserProcesses(own, geteuid()), getpid()));
  EXPECT_TRUE(contains(sp::findUserProcesses(own, geteuid(), false), getpid()));
  EXPECT_TRUE(sp::findUserProcesses("", geteuid(), false).empty());
}

TEST(ProcessList, ExecutablePathOfAProcessIsItsWholePath) {
  char own[4096];
  ssize_t length = readlink("/proc/self/exe", own, sizeof own);
  ASSERT_GT(length, 0);
  EXPECT_EQ(sp::executablePathOf(getpid()), std::string(own, static_cast<size_t>(length)));
  EXPECT_EQ(sp::executablePathOf(0), "");
  EXPECT_EQ(sp::executablePathOf(-1), "");
}

TEST(ProcessList, KillEndsTheProcess) {
  ChildGuard child(spawnSleeping(peerPath()));
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(0, sp::killProcess(child.pid));
  EXPECT_EQ(128 + SIGKILL, child.wait(3000));
}

TEST(ProcessList, KillRefusesGroupIdsAndMissingProcesses) {
  // 0 and negative ids would reach whole process groups; -1 (every process) is not tried
  // here, a broken check would end more than this test.
  EXPECT_EQ(EINVAL, sp::killProcess(0));
  EXPECT_EQ(EINVAL, sp::killProcess(-getpgrp()));
  int pidMax = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  ASSERT_GT(pidMax, 0);
  EXPECT_EQ(ESRCH, sp::killProcess(pidMax + 1));
}
