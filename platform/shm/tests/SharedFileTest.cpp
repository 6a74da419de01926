#include "platform/SharedFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sp = sentrava::platform;

namespace {

std::string scratch(const std::string& name) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/shm-" + name;
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(0, lstat(path.c_str(), &status));
  return status.st_mode & 07777;
}

}  // namespace

TEST(PrivateFolder, CreatesNarrowsAndRefusesLinksAndStrangers) {
  std::string folder = scratch("private") + "/a/b";
  ASSERT_EQ(0, sp::preparePrivateFolder(folder));
  EXPECT_EQ(0700u, modeOf(folder));

  ASSERT_EQ(0, chmod(folder.c_str(), 0777));
  ASSERT_EQ(0, sp::preparePrivateFolder(folder));
  EXPECT_EQ(0700u, modeOf(folder));

  std::string link = scratch("private") + "/link";
  ASSERT_EQ(0, symlink(folder.c_str(), link.c_str()));
  EXPECT_EQ(ENOTDIR, sp::preparePrivateFolder(link));

  if (geteuid() == 0) {
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    std::string foreign = scratch("private") + "/foreign";
    ASSERT_EQ(0, mkdir(foreign.c_str(), 0777));
    ASSERT_EQ(0, chown(foreign.c_str(), nobody->pw_uid, nobody->pw_gid));
    EXPECT_EQ(EPERM, sp::preparePrivateFolder(foreign));
  }
}

TEST(ObjectName, OnlySinglePathComponents) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"queue_bcf_0", true},
               {"a\\b", true},
               {"", false},
               {".", false},
               {"..", false},
               {"a/b", false},
               {"../x", false},
               {std::string(255, 'n'), true},
               {std::string(256, 'n'), false},
               {std::string("a\0b", 3), false}};
  for (const Case& c : cases) EXPECT_EQ(c.valid, sp::isValidObjectName(c.name)) << c.name;
}

TEST(SharedFile, CreatesPrivateFilesAndRefusesLinksAndStrangers) {
  std::string folder = scratch("files");
  ASSERT_EQ(0, sp::preparePrivateFolder(folder));

  sp::SharedFile file;
  EXPECT_EQ(ENOENT, file.open(folder, "one", false));
  bool created = false;
  ASSERT_EQ(0, file.open(folder, "one", true, &created));
  EXPECT_TRUE(created);
  EXPECT_EQ(0600u, modeOf(folder + "/one"));
  sp::SharedFile again;
  ASSERT_EQ(0, again.open(folder, "one", true, &created));
  EXPECT_FALSE(created);

  EXPECT_EQ(EINVAL, file.open(folder, "../one", true));
  ASSERT_EQ(0, symlink((folder + "/one").c_str(), (folder + "/link").c_str()));
  EXPECT_EQ(ELOOP, file.open(folder, "link", true));

  if (geteuid() == 0) {
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    int fd = ::open((folder + "/planted").c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchown(fd, nobody->pw_uid, nobody->pw_gid));
    ::close(fd);
    EXPECT_EQ(EPERM, file.open(folder, "planted", true));
  }
}

TEST(SharedFile, CreateNewMakesOnlyFilesThatDoNotExist) {
  std::string folder = scratch("new");
  ASSERT_EQ(0, sp::preparePrivateFolder(folder));
  sp::SharedFile file;
  ASSERT_EQ(0, file.createNew(folder, "ring"));
  EXPECT_TRUE(file.isOpen());
  EXPECT_EQ(0600u, modeOf(folder + "/ring"));
  sp::SharedFile second;
  EXPECT_EQ(EEXIST, second.createNew(folder, "ring"));
  EXPECT_FALSE(second.isOpen());
  // A link planted under the name is not followed, whatever it points at.
  ASSERT_EQ(0, symlink((folder + "/elsewhere").c_str(), (folder + "/planted").c_str()));
  EXPECT_EQ(EEXIST, second.createNew(folder, "planted"));
  EXPECT_NE(0, access((folder + "/elsewhere").c_str(), F_OK));
  EXPECT_EQ(EINVAL, second.createNew(folder, "../ring"));
}

TEST(SharedFile, GrowsNeverShrinksAndMapsOnlyWhatExists) {
  std::string folder = scratch("grow");
  ASSERT_EQ(0, sp::preparePrivateFolder(folder));
  sp::SharedFile file;
  ASSERT_EQ(0, file.open(folder, "segment", true));
  ASSERT_EQ(0, file.grow(10000));
  EXPECT_EQ(10000u, file.size());
  ASSERT_EQ(0, file.grow(100));
  EXPECT_EQ(10000u, file.size());

  sp::SharedMapping mapping;
  EXPECT_EQ(EINVAL, mapping.map(file, 10001));
  EXPECT_EQ(EINVAL, mapping.map(file, 0));
  ASSERT_EQ(0, mapping.map(file, 10000));
  std::memset(mapping.data(), 0x5A, 10000);

  // A second mapping of the same file, as another process would hold it, sees the bytes.
  sp::SharedFile other;
  ASSERT_EQ(0, other.open(folder, "segment", false));
  sp::SharedMapping view;
  ASSERT_EQ(0, view.map(other, 10000));
  EXPECT_EQ(0x5A, view.data()[9999]);
}
