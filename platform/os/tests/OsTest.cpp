#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/UserInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sp = sentrava::platform;

namespace {

std::string scratch(const std::string& name) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  std::string folder = std::string(root ? root : "/tmp") + "/" + name;
  EXPECT_EQ(0, sp::createFolders(folder));
  return folder;
}

bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Restores an environment variable when the test ends.
struct EnvGuard {
  std::string name;
  std::string saved;
  bool had;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    const char* value = std::getenv(name.c_str());
    had = value != nullptr;
    if (had) saved = value;
  }
  ~EnvGuard() {
    if (had)
      setenv(name.c_str(), saved.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

}  // namespace

TEST(UserName, PrefersUsernameThenUserThenPasswordDatabase) {
  EnvGuard a("USERNAME"), b("USER");
  setenv("USERNAME", "ann", 1);
  setenv("USER", "bob", 1);
  EXPECT_EQ("ann", sp::userName());
  unsetenv("USERNAME");
  EXPECT_EQ("bob", sp::userName());
  unsetenv("USER");
  passwd* entry = getpwuid(geteuid());
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(entry->pw_name, sp::userName());
}

TEST(Folders, FollowXdgAndHome) {
  EnvGuard a("XDG_DATA_HOME"), b("HOME"), c("XDG_VIDEOS_DIR");
  setenv("HOME", "/home/ann", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ("/data/sentrava/Local", sp::localAppDataFolder());
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ("/home/ann/.local/share/sentrava/Local", sp::localAppDataFolder());
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as XDG says
  EXPECT_EQ("/home/ann/.local/share/sentrava/Local", sp::localAppDataFolder());
  unsetenv("XDG_VIDEOS_DIR");
  EXPECT_EQ("/home/ann/Videos", sp::videosFolder());
  setenv("XDG_VIDEOS_DIR", "/media/v", 1);
  EXPECT_EQ("/media/v", sp::videosFolder());
}

TEST(Folders, ProgramFolderIsTheExecutablesFolder) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(length, 0);
  std::string exe(path, static_cast<size_t>(length));
  EXPECT_EQ(exe.substr(0, exe.rfind('/')), sp::programFolder());
  sp::overrideProgramFolder("/opt/x");
  EXPECT_EQ("/opt/x", sp::programFolder());
  sp::overrideProgramFolder("");
  EXPECT_EQ(exe.substr(0, exe.rfind('/')), sp::programFolder());
}

TEST(Module, FolderOfAnAddressAndSymbolLookup) {
  // An address inside libc: its folder is where the C library lives.
  std::string folder = sp::moduleFolderOf(reinterpret_cast<const void*>(&::getpid));
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(exists(folder));
  EXPECT_NE('/', folder.back());
  void* libc = sp::openLibrary("libc.so.6");
  ASSERT_NE(nullptr, libc);
  EXPECT_NE(nullptr, sp::findSymbol(libc, "getpid"));
  EXPECT_EQ(nullptr, sp::findSymbol(libc, "no_such_symbol_here"));
  EXPECT_EQ(nullptr, sp::openLibrary("/nonexistent/libNothing.so"));
  EXPECT_FALSE(sp::lastLibraryError().empty());
}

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
