#include "platform/Spawn.h"

#include "ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sp = sentrava::platform;
using namespace processtest;

namespace {

// Starts "peer report <file> [arguments]" and returns what it reported.
Report spawnReport(sp::SpawnRequest request, const std::string& name) {
  std::string file = testRoot() + "/" + name + ".report";
  request.program = peerPath();
  request.arguments.insert(request.arguments.begin(), {"report", file});
  pid_t pid = 0;
  int error = sp::spawnProcess(request, pid);
  EXPECT_EQ(0, error);
  if (error != 0) return {};
  ChildGuard child(pid);
  EXPECT_EQ(0, child.wait(5000));
  return readReport(file);
}

// The bit of `signal` in a SigBlk/SigIgn mask.
bool hasSignal(const std::string& hexMask, int signal) {
  unsigned long long mask = std::strtoull(hexMask.c_str(), nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

std::string realFolder(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? buffer : path;
}

}  // namespace

TEST(Spawn, PassesEveryArgumentUnchanged) {
  std::vector<std::string> arguments = {"two words", "\"quoted\"", "",   "'single'", "back\\slash",
                                        "$HOME",     "*",          "  ", "-x"};
  sp::SpawnRequest request;
  request.arguments = arguments;
  Report report = spawnReport(request, "arguments");
  const std::vector<std::string>& got = report["arg"];
  ASSERT_EQ(arguments.size() + 3, got.size());
  EXPECT_EQ(peerPath(), got[0]);  // argv[0] is the program path
  EXPECT_EQ("report", got[1]);
  for (size_t i = 0; i < arguments.size(); ++i)
    EXPECT_EQ(arguments[i], got[i + 3]) << "argument " << i;
}

TEST(Spawn, SetsTheFolderAndOurProcessId) {
  std::string folder = scratchFolder("spawn-folder");
  // An id we were handed ourselves must not reach the child.
  setenv(sp::kParentProcessVariable, "1", 1);
  sp::SpawnRequest request;
  request.workingFolder = folder;
  Report report = spawnReport(request, "folder");
  unsetenv(sp::kParentProcessVariable);
  EXPECT_EQ(realFolder(folder), value(report, "cwd"));
  EXPECT_EQ(std::to_string(getpid()), value(report, "parent"));
  EXPECT_EQ("1", value(report, "parentEntries"));
  EXPECT_EQ(std::to_string(getpid()), value(report, "parentId"));
}

TEST(Spawn, WithoutParentIdTheVariableIsNotPassedOn) {
  setenv(sp::kParentProcessVariable, "1", 1);
  sp::SpawnRequest request;
  request.passParentId = false;
  Report report = spawnReport(request, "no-parent");
  unsetenv(sp::kParentProcessVariable);
  EXPECT_EQ("-", value(report, "parent"));
  EXPECT_EQ("0", value(report, "parentId"));
}

TEST(Spawn, ExtraEnvironmentIsAddedOrReplacesOurs) {
  sp::SpawnRequest request;
  request.extraEnvironment = {"SENTRAVA_PEER_EXTRA=a b=c", "HOME=/elsewhere"};
  Report report = spawnReport(request, "environment");
  EXPECT_EQ("a b=c", value(report, "extra"));
  EXPECT_EQ("/elsewhere", value(report, "home"));
  EXPECT_EQ(1u, report["home"].size());
}

TEST(Spawn, OnlyTheStandardStreamsAreInherited) {
  int inheritable = open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(inheritable, 3);
  Report report = spawnReport({}, "descriptors");
  close(inheritable);
  EXPECT_EQ("0,1,2", value(report, "fds"));
  EXPECT_EQ("devnull", value(report, "stdin"));
}

TEST(Spawn, TheChildStartsWithDefaultSignals) {
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &blocked, &old));
  struct sigaction ignore {
  }, oldInt{}, oldTerm{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGTERM, &ignore, &oldTerm);
  Report report = spawnReport({}, "signals");
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  std::string mask = value(report, "sigblk"), ignored = value(report, "sigign");
  ASSERT_NE("<missing>", mask);
  ASSERT_NE("<missing>", ignored);
  EXPECT_EQ(0ull, std::strtoull(mask.c_str(), nullptr, 16)) << mask;
  // glibc's own two signals (32, 33) stay ignored in every child it starts; no other may.
  for (int signal = 1; signal < 64; ++signal) {
    if (signal == 32 || signal == 33) continue;
    EXPECT_FALSE(hasSignal(ignored, signal)) << "signal " << signal << " ignored: " << ignored;
  }
}

TEST(Spawn, OwnProcessGroupOnRequest) {
  Report own = spawnReport({}, "group-own");
  EXPECT_EQ(value(own, "pid"), value(own, "pgid"));

  sp::SpawnRequest request;
  request.ownProcessGroup = false;
  Report shared = spawnReport(request, "group-shared");
  EXPECT_EQ(std::to_string(getpgrp()), value(shared, "pgid"));
}

TEST(Spawn, ARelativeProgramIsFoundFromOurFolder) {
  std::string folder = scratchFolder("spawn-relative");
  std::string elsewhere = scratchFolder("spawn-relative-work");
  copyPeer(folder, "peer");
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(folder.c_str()));
  sp::SpawnRequest request;
  request.program = "./peer";
  request.arguments = {"exit", "7"};
  request.workingFolder = elsewhere;
  pid_t pid = 0;
  int error = sp::spawnProcess(request, pid);
  ASSERT_EQ(0, chdir(cwd));
  ASSERT_EQ(0, error);
  ChildGuard child(pid);
  EXPECT_EQ(7, child.wait(5000));
}

TEST(Spawn, FailuresComeBackAsErrnoWithoutAChildLeft) {
  ASSERT_FALSE(hasUnreapedChild());
  std::string folder = scratchFolder("spawn-failures");
  std::string notExecutable = folder + "/plain";
  int fd = open(notExecutable.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);

  pid_t pid = -5;
  sp::SpawnRequest missing;
  missing.program = folder + "/missing";
  EXPECT_EQ(ENOENT, sp::spawnProcess(missing, pid));
  sp::SpawnRequest plain;
  plain.program = notExecutable;
  EXPECT_EQ(EACCES, sp::spawnProcess(plain, pid));
  sp::SpawnRequest noFolder;
  noFolder.program = peerPath();
  noFolder.arguments = {"exit", "0"};
  noFolder.workingFolder = folder + "/no-such-folder";
  EXPECT_EQ(ENOENT, sp::spawnProcess(noFolder, pid));
  EXPECT_EQ(-5, pid);
  EXPECT_FALSE(hasUnreapedChild());
}

// "device:inode" of one of our descriptors, as the peer reports its own.
std::string identityOf(int fd) {
  struct stat info {};
  EXPECT_EQ(0, fstat(fd, &info));
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST(Spawn, HandedDescriptorsArriveAtTheirNumbersAndNothingElse) {
  int first[2];
  int second[2];
  ASSERT_EQ(0, pipe(first));
  ASSERT_EQ(0, pipe(second));
  int stray = open("/dev/null", O_RDONLY);  // inheritable, and not handed over
  sp::SpawnRequest request;
  // Crossed on purpose: the child's 4 is our lower descriptor, its 3 the higher one.
  request.handOver = {{second[1], 3}, {first[0], 4}};
  Report report = spawnReport(request, "handover");
  EXPECT_EQ("0,1,2,3,4", value(report, "fds"));
  EXPECT_EQ(identityOf(second[1]), value(report, "fd3"));
  EXPECT_EQ(identityOf(first[0]), value(report, "fd4"));
  // Ours stay open.
  EXPECT_NE(-1, fcntl(second[1], F_GETFD));
  EXPECT_NE(-1, fcntl(first[0], F_GETFD));
  for (int fd : {first[0], first[1], second[0], second[1], stray}) close(fd);
}

TEST(Spawn, TheControlChannelIsNamedOnlyByTheStarterThatHandsOne) {
  // A channel number we were handed ourselves must not reach the child.
  setenv(sp::kControlChannelVariable, "3", 1);
  Report inherited = spawnReport({}, "no-channel");
  EXPECT_EQ("-", value(inherited, "channel"));
  EXPECT_EQ("-1", value(inherited, "channelFd"));

  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  sp::SpawnRequest request;
  request.handOver = {{pair[1], 3}, {pipeEnds[0], 4}};
  request.extraEnvironment = {std::string(sp::kControlChannelVariable) + "=3"};
  Report handed = spawnReport(request, "channel");
  EXPECT_EQ("3", value(handed, "channel"));
  EXPECT_EQ("3", value(handed, "channelFd"));
  // A number that names no socket (the pipe) is no channel.
  request.extraEnvironment = {std::string(sp::kControlChannelVariable) + "=4"};
  EXPECT_EQ("-1", value(spawnReport(request, "pipe-channel"), "channelFd"));
  unsetenv(sp::kControlChannelVariable);
  for (int fd : {pair[0], pair[1], pipeEnds[0], pipeEnds[1]}) close(fd);
}

TEST(Spawn, AHandOverWithGapsRepeatsOrClosedDescriptorsIsRefused) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  int closed = dup(ends[0]);
  close(closed);
  struct Case {
    std::vector<sp::HandedDescriptor> handOver;
    int error;
  } cases[] = {
      {{{ends[0], 4}}, EINVAL},              // 3 missing
      {{{ends[0], 3}, {ends[1], 3}}, EINVAL},  // 3 twice
      {{{ends[0], 2}}, EINVAL},              // a standard stream's number
      {{{closed, 3}}, EBADF},
      {{{-1, 3}}, EBADF},
  };
  for (const Case& c : cases) {
    sp::SpawnRequest request;
    request.program = peerPath();
    request.handOver = c.handOver;
    pid_t pid = -5;
    EXPECT_EQ(c.error, sp::spawnProcess(request, pid));
    EXPECT_EQ(-5, pid);
  }
  close(ends[0]);
  close(ends[1]);
}

TEST(Spawn, BadRequestsAreRefused) {
  pid_t pid = -5;
  sp::SpawnRequest empty;
  EXPECT_EQ(EINVAL, sp::spawnProcess(empty, pid));
  sp::SpawnRequest nulInArgument;
  nulInArgument.program = peerPath();
  nulInArgument.arguments = {std::string("a\0b", 3)};
  EXPECT_EQ(EINVAL, sp::spawnProcess(nulInArgument, pid));
  sp::SpawnRequest noEquals;
  noEquals.program = peerPath();
  noEquals.extraEnvironment = {"JUSTANAME"};
  EXPECT_EQ(EINVAL, sp::spawnProcess(noEquals, pid));
  noEquals.extraEnvironment = {"=value"};
  EXPECT_EQ(EINVAL, sp::spawnProcess(noEquals, pid));
  EXPECT_EQ(-5, pid);
}

TEST(Spawn, ParentIdIsReadStrictly) {
  struct Case {
    const char* text;
    pid_t expected;
  };
  const Case cases[] = {{"123", 123},
                        {"2147483647", 2147483647},
                        {"0", 0},
                        {"-5", 0},
                        {"+5", 0},
                        {" 5", 0},
                        {"5 ", 0},
                        {"5x", 0},
                        {"", 0},
                        {"2147483648", 0},
                        {"99999999999999999999", 0},
                        {"0x10", 0}};
  for (const Case& c : cases) {
    setenv(sp::kParentProcessVariable, c.text, 1);
    EXPECT_EQ(c.expected, sp::parentProcessIdFromEnvironment()) << "'" << c.text << "'";
  }
  unsetenv(sp::kParentProcessVariable);
  EXPECT_EQ(0, sp::parentProcessIdFromEnvironment());

  // The channel variable by the same rule, and only above the standard streams.
  for (const char* text : {"2", "0", "-3", "3x", ""}) {
    setenv(sp::kControlChannelVariable, text, 1);
    EXPECT_EQ(-1, sp::controlChannelFromEnvironment()) << "'" << text << "'";
  }
  unsetenv(sp::kControlChannelVariable);
}
