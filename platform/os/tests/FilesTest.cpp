#include "platform/Files.h"

#include "OsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sp = sentrava::platform;
using ostest::exists;
using ostest::scratch;
using ostest::touch;

TEST(Files, RemoveTreeDeletesDepthFirstAndNeverFollowsLinks) {
  std::string outside = scratch("outside");
  touch(outside + "/keep");
  std::string tree = scratch("tree");
  ASSERT_EQ(0, sp::createFolders(tree + "/a/b/c"));
  touch(tree + "/a/b/c/file");
  touch(tree + "/a/file");
  ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/a/link").c_str()));
  EXPECT_EQ(0, sp::removeTree(tree));
  EXPECT_FALSE(exists(tree));
  EXPECT_TRUE(exists(outside + "/keep"));
  EXPECT_EQ(ENOENT, sp::removeTree(tree));
}

TEST(Files, ReplaceFileContentsIsWholeAndKeepsMode) {
  std::string file = scratch("replace") + "/f";
  ASSERT_EQ(0, sp::replaceFileContents(file, "first", 5));
  struct stat status {};
  ASSERT_EQ(0, stat(file.c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777);
  chmod(file.c_str(), 0640);
  ASSERT_EQ(0, sp::replaceFileContents(file, "second", 6));
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ("second", content);
  ASSERT_EQ(0, stat(file.c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 0777);
  EXPECT_EQ(ENOENT, sp::replaceFileContents("/nonexistent/dir/f", "x", 1));
}

TEST(Files, ReadAllCollectsShortReads) {
  // A pipe delivers what has been written so far: each read is short.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::string content(300000, 'p');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::thread writer([&] {
    for (size_t at = 0; at < content.size(); at += 1000) {
      sp::writeAll(fds[1], content.data() + at, std::min<size_t>(1000, content.size() - at));
      if (at % 50000 == 0) std::this_thread::yield();
    }
    close(fds[1]);
  });
  std::string buffer(content.size() + 10, '\0');
  size_t done = 0;
  EXPECT_EQ(0, sp::readAll(fds[0], buffer.data(), buffer.size(), done));
  writer.join();
  close(fds[0]);
  EXPECT_EQ(content.size(), done);  // stopped at the end, not at the first short read
  EXPECT_EQ(content, buffer.substr(0, done));
}
