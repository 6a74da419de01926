#include "platform/FileLock.h"

#include "ChildProcess.h"
#include "ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace sp = sentrava::platform;
using namespace processtest;

namespace {

// What another process gets when it tries the lock (the peer prints acquire's result).
std::string tryFromAnotherProcess(const std::string& path) {
  sp::ChildProcess peer;
  if (!peer.start({peerPath(), "lock", path, "0"})) return "<not started>";
  std::string result = peer.readLine(3000);
  peer.wait(3000);
  return result;
}

}  // namespace

TEST(FileLock, MakesTheFileAndItsFoldersPrivately) {
  std::string folder = testRoot() + "/lock-new/a/b";
  std::string path = folder + "/monitor.lock";
  sp::FileLock lock;
  ASSERT_EQ(0, lock.acquire(path));
  EXPECT_TRUE(lock.held());
  struct stat status {};
  ASSERT_EQ(0, stat(path.c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777);
  ASSERT_EQ(0, stat(folder.c_str(), &status));
  EXPECT_EQ(0700u, status.st_mode & 0777);
  lock.release();
  EXPECT_FALSE(lock.held());
}

TEST(FileLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  std::string path = scratchFolder("lock-second") + "/monitor.lock";
  {
    sp::FileLock lock;
    ASSERT_EQ(0, lock.acquire(path));
    EXPECT_EQ(std::to_string(EWOULDBLOCK), tryFromAnotherProcess(path));
    // A second open of the same file in this process is another holder as well.
    sp::FileLock again;
    EXPECT_EQ(EWOULDBLOCK, again.acquire(path));
    EXPECT_FALSE(again.held());
  }
  EXPECT_EQ("0", tryFromAnotherProcess(path));
}

TEST(FileLock, TheLockGoesWithAHolderThatEnds) {
  std::string path = scratchFolder("lock-ended") + "/monitor.lock";
  sp::ChildProcess holder;
  ASSERT_TRUE(holder.start({peerPath(), "lock", path, "10000"}));
  ASSERT_EQ("0", holder.readLine(3000));
  sp::FileLock lock;
  EXPECT_EQ(EWOULDBLOCK, lock.acquire(path));
  holder.kill(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, holder.wait(3000));
  EXPECT_EQ(0, lock.acquire(path));
}

TEST(FileLock, AStartedProgramDoesNotKeepTheLock) {
  std::string path = scratchFolder("lock-child") + "/monitor.lock";
  sp::FileLock lock;
  ASSERT_EQ(0, lock.acquire(path));
  // This helper inherits every descriptor that is not close-on-exec.
  sp::ChildProcess child;
  ASSERT_TRUE(child.start({peerPath(), "sleep", "10000"}));
  lock.release();
  EXPECT_EQ("0", tryFromAnotherProcess(path));
}

TEST(FileLock, BadPathsGiveAnError) {
  sp::FileLock lock;
  EXPECT_EQ(EINVAL, lock.acquire(""));
  std::string file = scratchFolder("lock-bad") + "/plain";
  ASSERT_EQ(0, lock.acquire(file));
  lock.release();
  EXPECT_EQ(ENOTDIR, lock.acquire(file + "/below/monitor.lock"));
  EXPECT_FALSE(lock.held());
}
